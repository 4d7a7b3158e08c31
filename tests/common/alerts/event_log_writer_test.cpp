/*
 * Checks how event ids are put together from severity and code, and that each reported event
 * becomes one line in the diagnostic log.
 */
#include "common/alerts/event_log_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/cp932.h"
#include "support/temp_root.h"

namespace {

TEST(EventLogWriterTest, IdsCarrySeverityCustomerBitAndCode) {
  // Severity 2 in the top two bits gives 0x80000000, the customer bit adds 0x20000000, and 357 is
  // 0x165.
  EXPECT_EQ(CHx5mEventLogWriter::MakeEventId(2, 357), 0xA0000165u);
  EXPECT_EQ(CHx5mEventLogWriter::MakeEventId(1, 6), 0x60000006u);
  EXPECT_EQ(CHx5mEventLogWriter::MakeEventId(3, 0xFFFF), 0xE000FFFFu);
  // Only the low 16 bits of the code are kept, so 0x12345 becomes 0x2345.
  EXPECT_EQ(CHx5mEventLogWriter::MakeEventId(0, 0x12345), 0x20002345u);
}

TEST(EventLogWriterTest, OneLinePerEventWithTypeStringsAndText) {
  const struct {
    int type;
    const char* severity;
    const char* word;
  } cases[] = {
      {CHx5mEventLogWriter::kSuccess, "INFO", "success"},
      {CHx5mEventLogWriter::kInformation, "INFO", "information"},
      {CHx5mEventLogWriter::kWarning, "WARNING", "warning"},
      {CHx5mEventLogWriter::kError, "ERROR", "error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    hx5test::TempRoot root;
    CHx5mEventLogWriter writer;
    EXPECT_EQ(writer.SourceName(), "HX5UC");
    const std::vector<std::string> strings{"PC01", "10", "全体"};
    EXPECT_EQ(writer.Report(0xA0000165u, strings, c.type, 0, nullptr, "停電が\n発生"), 1);
    // The file sink takes UTF-8; a line break in the text stays on one line.
    EXPECT_EQ(hx5::cp932::FromUtf8(root.DiagLogText().substr(20)),
              std::string(c.severity) + " event 0xA0000165 " + c.word + " [PC01] [10] [全体] 停電が 発生\n");
  }
}

}  // namespace

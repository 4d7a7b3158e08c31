// The power-log telegrams hand their payload to the control's power log
// and answer with its result.
#include "agent/bodies/power_log_bodies.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "agent/alerts/control_power_log.h"
#include "agent/alerts/power_log.h"
#include "agent/alerts/power_log_texts.h"
#include "agent/bodies/service_bodies.h"
#include "agent/routing/telegram_of_id.h"
#include "agent/sequences/seq_base.h"
#include "common/system_info.h"
#include "common/telegram_header.h"
#include "support/temp_root.h"

namespace {

namespace tg = hx5::telegram;

// Supplies a text for every event code, with the code in it, so that no event is left out for want
// of a text. Level and kind are the same for all codes, since these tests do not look at them.
class OneTextPerCode : public CHx5mPowerLogTexts {
 public:
  std::optional<std::string> GetMessageText(std::uint16_t eventCode) const override {
    return "event " + std::to_string(eventCode);
  }
  std::uint8_t GetEventLevel(std::uint16_t) const override { return 1; }
  std::uint8_t GetEventKind(std::uint16_t) const override { return 1; }
  std::string GetEventLevelText(std::uint16_t) const override { return "Major"; }
  std::string GetEventKindText(std::uint16_t) const override { return "Outbreak"; }
};

// The telegrams find the power log through SetControlPowerLog, so each test registers its own log
// there. The log works on files below the temporary root.
class PowerLogBodiesTest : public testing::Test {
 protected:
  void SetUp() override {
    ResetSystemInfoCache();  // the program folder is this test's
    hx5m::RegisterServiceTelegramBodies();
    CHx5mPowerLog::Services services;
    services.texts = &texts_;
    services.machineName = [](int) { return std::string("PC1"); };
    // A fixed clock keeps the records in one month. The moment falls near the middle of December,
    // so no time zone moves it out of 202612.
    services.clock = [] { return std::time_t{1797000000}; };  // December 2026
    log_ = std::make_unique<CHx5mPowerLog>(services);
    hx5m::SetControlPowerLog(log_.get());
  }
  void TearDown() override {
    // The registered pointer is withdrawn before log_ is destroyed, so no telegram can reach a log
    // that is gone.
    hx5m::SetControlPowerLog(nullptr);
    ResetSystemInfoCache();
  }

  // A console's request with a month text at +4 (and byte +16, the number
  // of records a range wants), executed as the control does; the reply.
  std::unique_ptr<CHx5mTelegramOfId> AskForMonth(std::uint8_t id, std::size_t size, const char* month,
                                                 std::uint8_t wanted = 0) {
    CHx5mTelegramGeneric received(id);
    received.SetDataLength(static_cast<std::uint32_t>(tg::kHeaderSize + size));
    // Zeroing comes before the month is copied in, because the copy brings no NUL of its own.
    std::memset(received.Data() + tg::kHeaderSize, 0, size);
    std::memcpy(received.Data() + tg::kHeaderSize + CHx5mPowerLog::kMonthField, month, std::strlen(month));
    // A payload of 16 bytes or less has no byte 16, so the wanted number is left out there.
    if (size > 16) received.Data()[tg::kHeaderSize + 16] = wanted;
    tg::WriteU16(received.Data(), tg::kPayloadLengthOffset, static_cast<std::uint16_t>(size));
    received.SetSource("127.0.0.1", 4000, "127.0.0.1");
    received.SetSourceId(id);
    received.SetPeerKind(0x12);
    auto telegram = CHx5mTelegramOfId::FromReceived(received);
    // The reply is prepared with result 0 only when Execute succeeds. Otherwise the telegram keeps
    // the result it set itself, and that is what the tests read.
    if (telegram->Execute(thread_)) telegram->PrepareReply(0);
    return telegram;
  }

  // The order of these members matters: they are destroyed from the last to the first, so the log
  // goes before the texts it points to and before the temporary folder.
  hx5test::TempRoot temp_;
  OneTextPerCode texts_;
  std::unique_ptr<CHx5mPowerLog> log_;
  CHx5mSeqBase thread_;
};

TEST_F(PowerLogBodiesTest, TheConsoleCountsReadsExportsAndClearsAMonth) {
  PowerLogEvent event;
  event.eventCode = 357;
  // This is the same moment as the fixed clock, so the events and the request for 202612 meet in
  // one month.
  event.time = 1797000000;
  ASSERT_EQ(log_->AppendPowerLog(event), CHx5mPowerLog::kDone);
  ASSERT_EQ(log_->AppendPowerLog(event), CHx5mPowerLog::kDone);

  auto count = AskForMonth(153, CHx5mPowerLog::kCountPayload, "202612");
  EXPECT_EQ(count->GetResult(), 0);
  EXPECT_EQ(count->GetPayloadU16(12), 2);

  // The month is accepted with a slash as well as without. Byte 16 carries 20 records wanted in
  // and the two records found out.
  auto range = AskForMonth(154, CHx5mPowerLog::kRangePayload, "2026/12", 20);
  EXPECT_EQ(range->GetResult(), 0);
  EXPECT_EQ(range->Payload()[16], 2) << "records read";
  EXPECT_EQ(range->GetPayloadU16(CHx5mPowerLog::kRangeEntriesOffset + 6), 357) << "the first entry's code";

  EXPECT_EQ(AskForMonth(194, CHx5mPowerLog::kMonthPayload, "202612")->GetResult(), 0);
  EXPECT_TRUE(std::filesystem::exists(temp_.home() + "PWRLOG/202612.txt"));

  EXPECT_EQ(AskForMonth(195, CHx5mPowerLog::kMonthPayload, "202612")->GetResult(), 0);
  // The two events are gone, and clearing left one record of its own. It falls in the same month
  // because the clock stands still.
  EXPECT_EQ(AskForMonth(153, CHx5mPowerLog::kCountPayload, "202612")->GetPayloadU16(12), 1)
      << "the cleared record";
}

TEST_F(PowerLogBodiesTest, AMonthThatIsNoFileNameTouchesNothing) {
  // The first text would lead out of the folder, the second has a month of one digit and the third
  // a letter.
  for (const char* month : {"../../x", "2026/1", "20261a"}) {
    SCOPED_TRACE(month);
    EXPECT_EQ(AskForMonth(195, CHx5mPowerLog::kMonthPayload, month)->GetResult(), CHx5mPowerLog::kNoSuchMonth);
  }
  // Not even the folder is made, so the month is checked before any file is touched.
  EXPECT_FALSE(std::filesystem::exists(temp_.home() + "PWRLOG"));
}

TEST_F(PowerLogBodiesTest, WithoutTheControlsPowerLogNothingIsServed) {
  // The log object still exists; only its registration is taken away, and that alone decides the
  // answer.
  hx5m::SetControlPowerLog(nullptr);
  for (std::uint8_t id : {18, 64, 153, 154, 194, 195}) {
    SCOPED_TRACE(static_cast<int>(id));
    EXPECT_EQ(AskForMonth(id, 20, "202612")->GetResult(), 1);
  }
}

}  // namespace

#include "platform/write_failures.h"

#include <string>

#include <gtest/gtest.h>

#include "support/temp_root.h"

namespace {

using hx5::filestore::NoteWriteOutcome;
using hx5::filestore::Status;

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

class WriteFailuresTest : public testing::Test {
 protected:
  WriteFailuresTest() { hx5::filestore::ForgetWriteFailures(); }
  ~WriteFailuresTest() override { hx5::filestore::ForgetWriteFailures(); }
  hx5test::TempRoot temp_;
};

// One line when a file's writes start failing, one when the cause changes,
// one when it is written again; none for the failures in between, and
// none for a file that never failed.
TEST_F(WriteFailuresTest, AFileIsLoggedWhenItStartsFailingWhenTheCauseChangesAndWhenItIsWrittenAgain) {
  const std::string file = temp_.base() + "HX5OBJ.DAT";
  const std::string other = temp_.base() + "HX5SEG.DAT";
  const std::pair<Status, bool> outcomes[] = {
      {Status::kOk, true},       {Status::kNoSpace, false}, {Status::kNoSpace, false},
      {Status::kNoSpace, false}, {Status::kIoError, false}, {Status::kOk, true},
      {Status::kOk, true},       {Status::kNoSpace, false},
  };
  for (const auto& [status, written] : outcomes) EXPECT_EQ(NoteWriteOutcome(file, status), written);
  EXPECT_TRUE(NoteWriteOutcome(other, Status::kOk));

  const std::string log = temp_.DiagLogText();
  EXPECT_EQ(Count(log, "\n"), 4u) << log;
  EXPECT_EQ(Count(log, "ERROR " + file + ": cannot be written: no space left on device"), 2u) << log;
  EXPECT_EQ(Count(log, "ERROR " + file + ": still cannot be written, now: input/output error"), 1u) << log;
  EXPECT_EQ(Count(log, "INFO " + file + ": written again after 4 failed writes"), 1u) << log;
  EXPECT_EQ(Count(log, other), 0u) << log;
}

// Beyond the files it keeps, each failure is logged: nothing is lost and
// nothing grows.
TEST_F(WriteFailuresTest, FailingFilesBeyondTheKeptOnesAreLoggedEachTime) {
  for (std::size_t i = 0; i < hx5::filestore::kFailingFilesKept; ++i) {
    NoteWriteOutcome(temp_.base() + "f" + std::to_string(i), Status::kNoSpace);
  }
  const std::string extra = temp_.base() + "extra";
  NoteWriteOutcome(extra, Status::kNoSpace);
  NoteWriteOutcome(extra, Status::kNoSpace);
  EXPECT_EQ(Count(temp_.DiagLogText(), extra + ": cannot be written"), 2u);
}

}  // namespace

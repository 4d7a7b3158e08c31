/*
 * Exercises two brakes on the diagnostic log: one lets a sender's complaint through once an
 * interval, the other tells of a subject once until it is forgotten. Each test logs into a fresh
 * temporary root and compares the texts read back, with stamp and severity cut off. Time comes
 * from a fake clock, so an interval passes only when a test advances it. The limiter's state is
 * not part of the fixture, which therefore resets it before and after each test.
 */
#include "platform/diag_log_limit.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "platform/diag_log_once.h"
#include "platform/time_source.h"
#include "support/temp_root.h"

namespace {

using hx5::Severity;

std::vector<std::string> Texts(const std::string& log) {
  std::vector<std::string> texts;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    // The stamp takes indexes 0 to 18 and a space 19, so the severity starts at 20 and the next
    // space ends it, whatever its length.
    const auto at = line.find(' ', 20);  // after the stamp and the severity
    texts.push_back(at == std::string::npos ? line : line.substr(at + 1));
  }
  return texts;
}

class DiagLogLimitTest : public testing::Test {
 protected:
  void SetUp() override {
    hx5::ResetDiagLogLimits();
    hx5::SetTimeSource(&clock_);
  }
  void TearDown() override {
    // The clock is a member of the fixture and dies with it, so the time source has to let go of
    // its address first.
    hx5::SetTimeSource(nullptr);
    hx5::ResetDiagLogLimits();
  }

  hx5test::TempRoot temp_;
  hx5::FakeTimeSource clock_{1000};
};

TEST_F(DiagLogLimitTest, ASenderIsHeardOnceAMinuteWithTheCountLeftOut) {
  for (int i = 0; i < 500; ++i) hx5::DiagLogLimited(Severity::kWarning, "127.0.0.1:4000", "bad datagram", "bad");
  clock_.Advance(hx5::kDiagLimitIntervalMs - 1);
  hx5::DiagLogLimited(Severity::kWarning, "127.0.0.1:4000", "bad datagram", "bad");
  // This step makes the wait exactly one interval. Held back so far are 499 of the first 500 calls
  // and the one a millisecond too early, hence the 500 in the text. The last line carries no count
  // because nothing was dropped before it.
  clock_.Advance(1);
  hx5::DiagLogLimited(Severity::kWarning, "127.0.0.1:4000", "bad datagram", "bad again");
  clock_.Advance(hx5::kDiagLimitIntervalMs);
  hx5::DiagLogLimited(Severity::kWarning, "127.0.0.1:4000", "bad datagram", "bad at last");

  const std::vector<std::string> expected = {
      "bad", "bad again (500 more like it from this sender were not logged)", "bad at last"};
  EXPECT_EQ(Texts(temp_.DiagLogText()), expected);
}

TEST_F(DiagLogLimitTest, SendersAndReasonsAreCountedApart) {
  hx5::DiagLogLimitedf(Severity::kWarning, "a", "short", "a short %d", 1);
  hx5::DiagLogLimitedf(Severity::kWarning, "a", "short", "a short %d", 2);
  hx5::DiagLogLimitedf(Severity::kWarning, "b", "short", "b short %d", 1);
  hx5::DiagLogLimitedf(Severity::kWarning, "a", "refused", "a refused %d", 1);

  const std::vector<std::string> expected = {"a short 1", "b short 1", "a refused 1"};
  EXPECT_EQ(Texts(temp_.DiagLogText()), expected);
}

TEST_F(DiagLogLimitTest, ManySendersCannotGrowTheTableOrTheLogWithoutBound) {
  const std::size_t senders = hx5::kDiagLimitEntries * 3;
  for (std::size_t i = 0; i < senders; ++i) {
    for (int repeat = 0; repeat < 3; ++repeat) {
      hx5::DiagLogLimited(Severity::kWarning, "host" + std::to_string(i), "bad datagram", "bad");
    }
  }
  // One line for each remembered sender and one for all the others.
  EXPECT_EQ(Texts(temp_.DiagLogText()).size(), hx5::kDiagLimitEntries + 1);
}

// A damaged file is told once until it is found whole again.
TEST_F(DiagLogLimitTest, ADamagedFileIsToldOnceUntilItIsFoundWholeAgain) {
  EXPECT_TRUE(hx5::DiagLogOncef(Severity::kWarning, "/a", "a is damaged (%d)", 1));
  // The subject alone decides: a new text for /a is still silent.
  EXPECT_FALSE(hx5::DiagLogOnce(Severity::kWarning, "/a", "a is damaged (2)"));
  EXPECT_TRUE(hx5::DiagLogOnce(Severity::kError, "/b", "b is damaged"));
  hx5::ForgetDiagLogOnce("/a");
  EXPECT_TRUE(hx5::DiagLogOnce(Severity::kWarning, "/a", "a is damaged (3)"));
  const std::vector<std::string> expected = {"a is damaged (1)", "b is damaged", "a is damaged (3)"};
  EXPECT_EQ(Texts(temp_.DiagLogText()), expected);
}

TEST_F(DiagLogLimitTest, DamagedFilesRememberedStayBounded) {
  const std::size_t files = hx5::kDiagLogOnceSubjects + 10;
  for (std::size_t i = 0; i < files; ++i) {
    hx5::DiagLogOnce(Severity::kWarning, "/f" + std::to_string(i), "damaged " + std::to_string(i));
  }
  // The newest are remembered; the oldest were forgotten to make room.
  EXPECT_FALSE(hx5::DiagLogOnce(Severity::kWarning, "/f" + std::to_string(files - 1), "again"));
  EXPECT_FALSE(hx5::DiagLogOnce(Severity::kWarning, "/f10", "again"));
  // Ten subjects more than fit push out /f0 to /f9. This check comes last because logging /f9 anew
  // takes a place and may push out another.
  EXPECT_TRUE(hx5::DiagLogOnce(Severity::kWarning, "/f9", "again"));
  EXPECT_EQ(Texts(temp_.DiagLogText()).size(), files + 1);
}

}  // namespace

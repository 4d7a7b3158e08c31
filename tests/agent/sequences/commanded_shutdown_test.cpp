// The commanded shutdown sequences (reboot, timer start, shutdown) on a fake
// clock: what they tell the control and the UPS link, with which block,
// and when.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/sequences/seq_commanded_shutdown.h"
#include "agent/state/service_state.h"
#include "shutdown_sequence_fixture.h"

namespace {

using shutdowntest::Seq;
using shutdowntest::Timing;

// Bytes none of which is 0, so a dropped byte shows.
std::vector<std::uint8_t> Pattern(std::size_t n) {
  // The values stay within 1 to 250, so the cast cannot wrap to 0; a payload of 54 bytes holds 1
  // to 54.
  std::vector<std::uint8_t> bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(1 + i % 250);
  return bytes;
}

class CommandedShutdownTest : public shutdowntest::ShutdownSequenceFixture {
 protected:
  // The timing is set up first because the services it returns go into the sequence. The id picks
  // the class, 31 by way of the default. The fixture keeps the sequence, since its thread runs on
  // after this returns.
  void Start(std::uint8_t id, const std::vector<std::uint8_t>& payload, const Timing& t, int index = 0) {
    const CHx5mShutdownServices services = UseTiming(t, index);
    switch (id) {
      case 29:
        sequence_ = std::make_unique<CHx5mSeqUmcUmmShortShutdown>(0, payload, index, services);
        break;
      case 30:
        sequence_ = std::make_unique<CHx5mSeqUmcUmmLongShutdown>(0, payload, index, services);
        break;
      default:
        sequence_ = std::make_unique<CHx5mSeqUmcUmmPermShutdown>(0, payload, index, services);
        break;
    }
    ASSERT_TRUE(sequence_->CreateThread());
  }
};

TEST_F(CommandedShutdownTest, EachCommandAsksTheUpsWithItsBlockAndShutsThePcDown) {
  struct Case {
    std::uint8_t id;
    std::size_t payloadSize;
    std::string request;
    std::size_t wordKept;  // bytes of the payload the block keeps
  };
  const Case cases[] = {
      {29, 54, "message 1039", 54},
      {30, 54, "message 1040", 54},
      {31, 52, "message 1041", 52},
      {31, 54, "message 1041", 52},  // a word after a shutdown's block is not its
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.id) << " with " << c.payloadSize << " bytes");
    // The framework sets a fixture up once per test, so each case renews it by hand; the log is
    // compared whole and must hold this case's entries alone.
    TearDown();
    SetUp();
    const auto payload = Pattern(c.payloadSize);
    Start(c.id, payload, {0, 0, 2, 10});
    ASSERT_TRUE(DriveUntilLogged("message 1045")) << testing::PrintToString(Log());
    // The UPS is asked right after event 3/0, before the application-end wait; the control is told
    // last, once event 208/0 has come.
    EXPECT_EQ(Log(), (std::vector<std::string>{"event 3/0", c.request, "event 208/0", "message 2348 0",
                                               "message 1045"}));
    // For id 31 with 54 bytes, the block holds the values 1 to 52 and the trailing 53 and 54 must
    // not appear in it. What is left up to kParametersSize is zero.
    std::vector<std::uint8_t> block(payload.begin(), payload.begin() + static_cast<long>(c.wordKept));
    block.resize(CHx5mSeqCommandedShutdown::kParametersSize, 0);
    EXPECT_EQ(recorder_->StopBlock(), block);
    EXPECT_EQ(sequence_->GetPhase(), Seq::kPcShutdown);
    EXPECT_EQ(hx5m::GetServicePhase(), hx5m::kPhaseShutdown);
    EXPECT_FALSE(hx5m::IsShutdownStarted()) << "the control decides, not the sequence";
  }
}

TEST_F(CommandedShutdownTest, ThePcGoesDownAfterTheApplicationEndTime) {
  struct Case {
    std::uint16_t appEnd;
    std::uint16_t systemDown;
  };
  for (const Case c : {Case{0, 10}, Case{7, 0}, Case{7, 30}}) {
    SCOPED_TRACE(testing::Message() << "application end " << c.appEnd << ", system down " << c.systemDown);
    TearDown();
    SetUp();
    Start(31, Pattern(52), {0, 0, c.appEnd, c.systemDown, "/opt/app/stop"});
    ASSERT_TRUE(DriveUntilLogged("message 1045"));
    // The span between these two events is the application-end wait alone: {7, 30} must give about
    // 7 seconds, not 37.
    const auto waited = static_cast<int>(recorder_->TimeOf("event 208/0")) -
                        static_cast<int>(recorder_->TimeOf("event 3/0"));
    EXPECT_NEAR(waited, c.appEnd, 1) << "no wink, no countdown, the system-down time is the UPS's";
    EXPECT_EQ(commands_, (std::vector<std::string>{"/opt/app/stop"}));
  }
}

TEST_F(CommandedShutdownTest, AMemberHandsItsShutdownToItsControl) {
  hx5m::SetOwnNodeKind(hx5::telegram::kNodeKindMemberService);
  hx5m::SetKnownThreadId(hx5m::KnownThread::kProtocol, 0);  // a member has no UPS link
  // Without a UPS link, message 1041 is missing from the log, and 2142 takes the place of 1045 as
  // the last step. The steps between stay the same.
  Start(31, Pattern(52), {0, 0, 0, 0}, 2);
  ASSERT_TRUE(DriveUntilLogged("message 2142"));
  EXPECT_EQ(Log(), (std::vector<std::string>{"event 3/0", "event 208/0", "message 2348 0", "message 2142"}));
}

TEST_F(CommandedShutdownTest, PowerFailureCausesChangeNothing) {
  Start(30, Pattern(54), {0, 0, 20, 0});
  ASSERT_TRUE(DriveUntilLogged("event 3/0"));
  // The application-end wait of 20 seconds leaves time for both messages to arrive while the run
  // is going. In the power-failure sequence the end of a cause can call the run off; here the log
  // must look as if neither had been posted.
  sequence_->PostMessageWithRetry(Seq::kCauseStarted, 1, 0, 100);
  sequence_->PostMessageWithRetry(Seq::kCauseEnded, 1, 0, 100);
  ASSERT_TRUE(DriveUntilLogged("message 1045"));
  EXPECT_EQ(Log(), (std::vector<std::string>{"event 3/0", "message 1040", "event 208/0", "message 2348 0",
                                             "message 1045"}));
  EXPECT_FALSE(Ended()) << "the run ends with the process, not on a recovery";
}

}  // namespace

// The power-failure shutdown sequence on a fake clock: what it tells the
// control and the UPS link, in order, from the failure to the PC's
// shutdown or to the recovery.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/sequences/seq_powerfail_shutdown.h"
#include "agent/state/control_flags.h"
#include "agent/state/event_record.h"
#include "agent/state/segment_state.h"
#include "agent/state/service_state.h"
#include "agent/state/shutdown_sequence_table.h"
#include "agent/state/thread_ids.h"
#include "common/hx5a_thread.h"
#include "common/records/load_object.h"
#include "common/telegram_header.h"
#include "platform/time_source.h"
#include "support/device_table_image.h"
#include "support/eventually.h"
#include "support/messages_taken.h"
#include "support/temp_root.h"
#include "fed_by_other_upss.h"
#include "shutdown_sequence_fixture.h"

namespace {

using shutdowntest::Seq;

class PowerfailShutdownTest : public shutdowntest::ShutdownSequenceFixture {
 protected:
  // The mask holds the causes as bits: 1 logs event 357/0, 2 logs event 14/0, 3 logs both. The
  // elapsed time is how many seconds the failure has already lasted. A timing lists wink seconds,
  // countdown minutes, application-end seconds and the system-down time, in that order.
  void Start(const shutdowntest::Timing& t, int mask, int elapsed, int index = 0) {
    const CHx5mShutdownServices services = UseTiming(t, index);
    // The constructor takes the UPS's slot in the sequence table, which these tests also read
    // under this lock, so the lock covers the whole construction. It is released before the thread
    // starts.
    hx5m::LockSegmentStateD();
    auto sequence = std::make_unique<CHx5mSeqUmcUmmPowerfailShutdown>(0, mask, index, elapsed, services);
    hx5m::UnlockSegmentStateD();
    ASSERT_TRUE(sequence->Entered());
    sequence_ = std::move(sequence);
    ASSERT_TRUE(sequence_->CreateThread());
  }
  // Ends a cause and waits, the clock standing, for the sequence's answer:
  // a busy machine must not let the next minute's event come first.
  void CauseEndedBeforeTheClockMoves(std::uint64_t mask) {
    // Counted before posting: afterwards the answer might already be included, and the wait would
    // be for a further entry.
    const std::size_t before = Log().size();
    ASSERT_TRUE(sequence_->PostMessageWithRetry(Seq::kCauseEnded, mask, 0, 100));
    ASSERT_TRUE(hx5test::Eventually([&] { return Log().size() > before; }));
  }
  // The machine sleeps for seconds of the clock: the sequence is told
  // before (its timers stop, so nothing of it waits on the clock any more)
  // and after, with the time it slept.
  void SleepFor(int seconds) {
    ASSERT_TRUE(sequence_->PostMessageWithRetry(Seq::kSuspend, 0, 0, 100));
    ASSERT_TRUE(hx5test::WaitUntilMessagesTaken(sequence_->GetThreadId()));
    // A timer still waiting would fire when the clock jumps, and the run would move on as if it
    // had been awake.
    ASSERT_EQ(clock_.Sleepers(), 0u) << "timers still run";
    clock_.Advance(static_cast<std::uint32_t>(seconds) * 1000);
    ASSERT_TRUE(sequence_->PostMessageWithRetry(Seq::kResume, static_cast<std::uint64_t>(seconds), 0, 100));
    ASSERT_TRUE(hx5test::WaitUntilMessagesTaken(sequence_->GetThreadId()));
  }
};

// A failure 400 seconds old is past the 5 + 2 * 60 = 125 seconds of wink and countdown, so that
// run names its cause and goes straight to event 3/0. In the countdown the minutes are reported as
// 0/3 and 0/2, but the last one has an event of its own, 1/1.
TEST_F(PowerfailShutdownTest, RunsToTheOwnShutdownInOrder) {
  struct Case {
    const char* name;
    shutdowntest::Timing timing;
    int mask;
    int elapsed;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"wink then at once", {5, 0, 3, 10}, 1, 0,
       {"event 357/0 wink", "event 357/0", "event 3/0", "message 1043", "event 208/0", "message 2348 1",
        "message 1045"}},
      {"no wink: occurrence once", {0, 0, 0, 0}, 1, 0,
       {"event 357/0", "event 3/0", "message 1043", "event 208/0", "message 2348 1", "message 1045"}},
      {"both causes", {0, 0, 0, 0}, 3, 0,
       {"event 357/0", "event 14/0", "event 3/0", "message 1043", "event 208/0", "message 2348 1",
        "message 1045"}},
      {"failure older than the timing", {5, 2, 0, 0}, 2, 400,
       {"event 14/0", "event 3/0", "message 1043", "event 208/0", "message 2348 1", "message 1045"}},
      {"three minutes counted down", {0, 3, 0, 0}, 1, 0,
       {"event 357/0", "event 0/3", "event 0/2", "event 1/1", "event 3/0", "message 1043", "event 208/0",
        "message 2348 1", "message 1045"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    Start(c.timing, c.mask, c.elapsed);
    ASSERT_TRUE(DriveUntilLogged("message 1045")) << testing::PrintToString(Log());
    EXPECT_EQ(Log(), c.expected);
    // Unlike in a commanded shutdown, the started flag is set by the time the control gets message
    // 1045.
    EXPECT_TRUE(hx5m::IsShutdownStarted());
    EXPECT_EQ(sequence_->GetPhase(), Seq::kPcShutdown);
  }
}

TEST_F(PowerfailShutdownTest, CountdownEventsFallOnTheMinutes) {
  Start({10, 3, 0, 0}, 1, 0);
  ASSERT_TRUE(DriveUntilLogged("event 3/0"));
  const auto at = [&](const char* entry) {
    return static_cast<int>(recorder_->TimeOf(entry)) - static_cast<int>(recorder_->TimeOf("event 357/0 wink"));
  };
  // The minutes count from the end of the 10-second wink: 10, 10 + 60 and 10 + 120, with event 3/0
  // at 10 + 180 = 190.
  EXPECT_NEAR(at("event 0/3"), 10, 3);
  EXPECT_NEAR(at("event 0/2"), 70, 3);
  EXPECT_NEAR(at("event 1/1"), 130, 3);
  EXPECT_NEAR(at("event 3/0"), 190, 4);
}

// What was logged before the recovery decides what follows it. Past the wink, the end of the
// failure, 657/0, comes with the call-off, 2/0. During the wink only the wink's form of 657/0 is
// logged, with no call-off.
TEST_F(PowerfailShutdownTest, RecoveryCallsTheShutdownOff) {
  struct Case {
    const char* name;
    shutdowntest::Timing timing;
    std::string waitFor;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"during the countdown", {0, 3, 0, 0}, "event 0/3", {"event 357/0", "event 0/3", "event 657/0", "event 2/0"}},
      {"in the last minute", {0, 1, 0, 0}, "event 1/1", {"event 357/0", "event 1/1", "event 657/0", "event 2/0"}},
      {"during the wink", {30, 1, 0, 0}, "event 357/0 wink", {"event 357/0 wink", "event 657/0 wink"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    Start(c.timing, 1, 0);
    // Each awaited event comes at the start: the clock stands meanwhile,
    // so a slow recorder cannot let the run move past it.
    ASSERT_TRUE(hx5test::Eventually([&] { return recorder_->Has(c.waitFor); }));
    CauseEndedBeforeTheClockMoves(1);
    ASSERT_TRUE(DriveUntil([&] { return Ended(); }));
    // The condition cannot be met, so this just lets the clock run on after the end: a stray late
    // event would then show in the log.
    DriveUntil([] { return false; }, 2);
    EXPECT_EQ(Log(), c.expected);
    EXPECT_FALSE(hx5m::IsShutdownStarted());
  }
}

TEST_F(PowerfailShutdownTest, OneOfTwoCausesEndingLeavesTheCountdownRunning) {
  Start({0, 2, 0, 0}, 3, 0);
  ASSERT_TRUE(hx5test::Eventually([&] { return recorder_->Has("event 0/2"); }));
  // The end of cause 2 is reported with event 15/0, but cause 1 still holds the countdown, so 1/1
  // follows and no call-off 2/0.
  CauseEndedBeforeTheClockMoves(2);
  ASSERT_TRUE(DriveUntilLogged("message 1045"));
  EXPECT_EQ(Log(), (std::vector<std::string>{"event 357/0", "event 14/0", "event 0/2", "event 15/0", "event 1/1",
                                             "event 3/0", "message 1043", "event 208/0", "message 2348 1",
                                             "message 1045"}));
}

TEST_F(PowerfailShutdownTest, AShutdownStartedElsewhereOnlyWaits) {
  // Set before the start, so the run finds a shutdown under way. It still names its cause and
  // reaches the application-end phase, but logs no event 3/0 and sends nothing to the UPS link or
  // the control.
  hx5m::SetShutdownStarted(true);
  Start({0, 0, 0, 0}, 1, 0);
  ASSERT_TRUE(DriveUntilLogged("event 357/0"));
  DriveUntil([] { return false; }, 10);
  EXPECT_EQ(Log(), (std::vector<std::string>{"event 357/0"}));
  EXPECT_EQ(sequence_->GetPhase(), Seq::kApplicationEnd);
}

TEST_F(PowerfailShutdownTest, ARefusedRunWaitsItsTimeAndEndsOnRecovery) {
  // A member of two controllers that feeds on from the other UPS.
  hx5m::SetOwnNodeKind(hx5::telegram::kNodeKindMemberService);
  // The refusal depends on this power state, so it has to stand before the sequence starts.
  shutdowntest::FeedFromTheOtherUpss();
  Start({0, 0, 3, 10}, 1, 0, 0);
  ASSERT_TRUE(DriveUntilLogged("event 218/0"));
  const std::vector<std::string> expected = {"event 357/0", "event 217/0", "event 218/0"};
  EXPECT_EQ(Log(), expected);
  // A refused run leaves the started flag alone and has segment 0 under watch. It stays alive to
  // take the end of the cause posted below, and once it has ended the segment must not count as
  // decided.
  EXPECT_FALSE(hx5m::IsShutdownStarted());
  EXPECT_EQ(hx5m::GetSegmentWatch(0), 1);
  sequence_->PostMessageWithRetry(Seq::kCauseEnded, 1, 0, 100);
  ASSERT_TRUE(DriveUntil([&] { return Ended(); }));
  EXPECT_FALSE(hx5m::IsSegmentDecided(0));
}

// Time asleep counts as time of the run: the run goes on where the time
// has brought it, the minutes slept through are not reported, and what
// was due while asleep happens on waking.
TEST_F(PowerfailShutdownTest, TimeAsleepCountsAsTimeOfTheRun) {
  struct Case {
    const char* name;
    shutdowntest::Timing timing;
    std::string sleepAfter;  // comes at the start, the clock standing
    int asleep;
    std::vector<std::string> expected;
    std::string timed;  // this entry ...
    int at;             // ... this many seconds after the failure
  };
  const std::vector<Case> cases = {
      {"in the wink wait", {30, 2, 0, 0}, "event 357/0 wink", 20,
       {"event 357/0 wink", "event 357/0", "event 0/2", "event 1/1", "event 3/0", "message 1043", "event 208/0",
        "message 2348 1", "message 1045"},
       "event 357/0", 30},
      {"through the wink into the countdown", {30, 2, 0, 0}, "event 357/0 wink", 100,
       {"event 357/0 wink", "event 357/0", "event 3/0", "message 1043", "event 208/0", "message 2348 1",
        "message 1045"},
       "event 3/0", 150},
      {"a minute of the countdown", {0, 3, 0, 0}, "event 0/3", 70,
       {"event 357/0", "event 0/3", "event 1/1", "event 3/0", "message 1043", "event 208/0", "message 2348 1",
        "message 1045"},
       "event 3/0", 180},
      {"through the countdown", {0, 3, 0, 0}, "event 0/3", 400,
       {"event 357/0", "event 0/3", "event 3/0", "message 1043", "event 208/0", "message 2348 1", "message 1045"},
       "event 3/0", 400},
      {"in the last minute", {0, 1, 0, 0}, "event 1/1", 20,
       {"event 357/0", "event 1/1", "event 3/0", "message 1043", "event 208/0", "message 2348 1", "message 1045"},
       "event 3/0", 60},
      {"in the application-end wait", {0, 0, 100, 0}, "event 3/0", 30,
       {"event 357/0", "event 3/0", "message 1043", "event 208/0", "message 2348 1", "message 1045"},
       "event 208/0", 100},
      {"through the application-end wait", {0, 0, 100, 0}, "event 3/0", 200,
       {"event 357/0", "event 3/0", "message 1043", "event 208/0", "message 2348 1", "message 1045"},
       "event 208/0", 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    const std::time_t failed = clock_.Now();
    Start(c.timing, 1, 0);
    // Waiting without moving the clock lets the sleep begin at second 0, on which the expected
    // times of the cases rest.
    ASSERT_TRUE(hx5test::Eventually([&] { return recorder_->Has(c.sleepAfter); }));
    SleepFor(c.asleep);
    ASSERT_TRUE(DriveUntilLogged("message 1045")) << testing::PrintToString(Log());
    EXPECT_EQ(Log(), c.expected);
    EXPECT_NEAR(static_cast<double>(recorder_->TimeOf(c.timed)) - static_cast<double>(failed), c.at, 3);
  }
}

// A recovery while the machine slept is told on waking: the run is
// called off as it would have been awake.
TEST_F(PowerfailShutdownTest, ARecoveryAfterASleepCallsTheShutdownOff) {
  Start({0, 3, 0, 0}, 1, 0);
  ASSERT_TRUE(hx5test::Eventually([&] { return recorder_->Has("event 0/3"); }));
  SleepFor(70);
  // The clock stands at 70: event 0/2, due at 60, was slept through, and 1/1 is not due until 120,
  // so the answer to the recovery is the next entry.
  CauseEndedBeforeTheClockMoves(1);
  ASSERT_TRUE(DriveUntil([&] { return Ended(); }));
  // The call-off's event may reach the recorder just after the end.
  EXPECT_TRUE(hx5test::Eventually([&] { return recorder_->Has("event 2/0"); }));
  EXPECT_EQ(Log(), (std::vector<std::string>{"event 357/0", "event 0/3", "event 657/0", "event 2/0"}));
  EXPECT_FALSE(hx5m::IsShutdownStarted());
}

TEST_F(PowerfailShutdownTest, TheApplicationEndCommandRunsOnceWhenSwitchedOn) {
  Start({0, 0, 2, 0, "/opt/app/stop \"all now\""}, 1, 0);
  ASSERT_TRUE(DriveUntilLogged("message 1045"));
  // The command must arrive as one string, its quotes kept.
  EXPECT_EQ(commands_, (std::vector<std::string>{"/opt/app/stop \"all now\""}));
  TearDown();
  SetUp();
  // This timing names no command, so none may run; the renewed fixture keeps the first run's entry
  // out of the check.
  Start({0, 0, 2, 0}, 1, 0);
  ASSERT_TRUE(DriveUntilLogged("message 1045"));
  EXPECT_TRUE(commands_.empty());
}

TEST_F(PowerfailShutdownTest, TheSlotOfTheUpsIsTakenWhileTheSequenceLives) {
  for (int index : {0, 3}) {
    SCOPED_TRACE(index);
    TearDown();
    SetUp();
    // The wink and the minute of countdown keep the sequence alive through the checks, as the
    // clock is not driven before the quit.
    Start({30, 1, 0, 0}, 1, 0, index);
    hx5m::LockSegmentStateD();
    EXPECT_EQ(hx5m::FindShutdownSequence(index), sequence_.get());
    // The constructor completes even when the slot is taken, so Entered has to be asked before a
    // thread is started, as Start does. This object lives to the end of the pass, yet the slot
    // must read empty below, because it did not get it.
    CHx5mSeqUmcUmmPowerfailShutdown second(0, 1, index, 0);
    EXPECT_FALSE(second.Entered()) << "one sequence per UPS";
    hx5m::UnlockSegmentStateD();
    sequence_->PostQuit(0);
    // The clock is driven until the thread's message queue is gone, and WaitForEnd then sees the
    // thread out. Only after that may the object be destroyed, since its thread uses it until the
    // end.
    ASSERT_TRUE(DriveUntil([&] { return !hx5::HasMessageQueue(sequence_->GetThreadId()); }));
    sequence_->WaitForEnd();
    sequence_.reset();
    hx5m::LockSegmentStateD();
    EXPECT_EQ(hx5m::FindShutdownSequence(index), nullptr);
    hx5m::UnlockSegmentStateD();
  }
}

}  // namespace

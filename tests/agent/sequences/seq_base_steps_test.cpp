// Steps, the step timer and the periodic timer of the sequence base.
#include <gtest/gtest.h>

#include "agent/sequences/seq_base.h"
#include "platform/time_source.h"
#include "support/seq_test_support.h"

namespace {

using namespace std::chrono_literals;
using seqtest::ProbeSequence;

// Keeps the entries that start with "step ", blank included, in log order. "step timeout" would
// pass the filter too, so this suits logs of sequences that run no step timer.
std::vector<std::string> StepsOf(const std::vector<std::string>& log) {
  std::vector<std::string> steps;
  for (const std::string& entry : log) {
    if (entry.rfind("step ", 0) == 0) steps.push_back(entry);
  }
  return steps;
}

// A sequence that moves on by itself after each step.
class SelfAdvancingSequence : public ProbeSequence {
 public:
  using ProbeSequence::ProbeSequence;

 protected:
  // The base handler goes first, so the step is in the log before the sequence moves on. The range
  // check lets just step messages, kStep up to kStep + 99, trigger an advance; other messages must
  // not push the sequence forward.
  void OnThreadMessage(hx5::ThreadMessage& message) override {
    ProbeSequence::OnThreadMessage(message);
    if (message.message >= kStep && message.message < kStep + 100) AdvanceAndPost(0, 0, 1);
  }
};

TEST(SeqBaseSteps, StepsRunInOrderThenTheThreadQuitsWithZero) {
  // Nobody posts a quit here, so WaitForEnd returns only if the sequence ends itself. The count 0
  // checks that an empty step list also ends the thread, with no step logged.
  for (int stepCount : {0, 1, 4}) {
    SCOPED_TRACE(stepCount);
    SelfAdvancingSequence sequence(stepCount, false);
    ASSERT_TRUE(sequence.CreateThread());
    sequence.WaitForEnd();
    EXPECT_EQ(sequence.GetExitCode(), 0);
    std::vector<std::string> expected;
    for (int i = 0; i < stepCount; ++i) expected.push_back("step " + std::to_string(i));
    EXPECT_EQ(StepsOf(sequence.Log()), expected);
  }
}

TEST(SeqBaseSteps, StepIndexOperationsStayWithinTheList) {
  ProbeSequence sequence(3, false);  // steps 1100, 1101, 1102; not started
  // FindStep takes a message number and returns its index in the list: 1101 is the second of
  // three, so 1. A number outside the list gives -1.
  EXPECT_EQ(sequence.FindStep(1101), 1);
  EXPECT_EQ(sequence.FindStep(1200), -1);

  struct Case {
    int index;
    bool accepted;
  };
  for (const Case& c : {Case{0, true}, Case{2, true}, Case{3, false}, Case{-1, false}}) {
    // Each case starts again from index 1, so a refused index must leave 1 in place: after
    // SetCurrentStep(3) the current step is still 1, not 3 or a clamped 2.
    ASSERT_TRUE(sequence.SetCurrentStep(1));
    EXPECT_EQ(sequence.SetCurrentStep(c.index), c.accepted) << c.index;
    EXPECT_EQ(sequence.GetCurrentStep(), c.accepted ? c.index : 1);
  }

  // From index 0, two steps forward land on 2, the last of the three. One more would be 3 and is
  // refused.
  ASSERT_TRUE(sequence.SetCurrentStep(0));
  EXPECT_TRUE(sequence.AdvanceStep(2));
  EXPECT_FALSE(sequence.AdvanceStep(1)) << "past the last step";
}

TEST(SeqBaseSteps, RoutedSequenceIsInTheRoutingMapWhileItRuns) {
  for (bool routed : {true, false}) {
    SCOPED_TRACE(routed);
    ProbeSequence sequence(1, routed);
    EXPECT_FALSE(sequence.IsInRoutingMap()) << "enters when it starts";
    ASSERT_TRUE(sequence.CreateThread());
    // Once step 0 is logged the thread is past its start, so the map checks below do not race with
    // it.
    ASSERT_TRUE(sequence.WaitFor("step 0"));
    EXPECT_EQ(sequence.IsInRoutingMap(), routed);
    EXPECT_EQ(CHx5mSeqBase::IsRoutedThreadId(sequence.GetThreadId()), routed);
    ASSERT_TRUE(sequence.PostQuit(0));
    // Checked before WaitForEnd on purpose: the sequence has to be out of the map when PostQuit
    // returns, not only when its thread has ended, so no reply is routed to a thread that is
    // leaving.
    EXPECT_FALSE(sequence.IsInRoutingMap()) << "leaves with the quit request";
    sequence.WaitForEnd();
  }
}

// Timers on a fake clock, advanced only while the threads wait.
class SeqBaseTimers : public testing::Test {
 protected:
  void SetUp() override { hx5::SetTimeSource(&clock_); }
  // A thread asleep on the fake clock wakes only when the clock moves, so the clock is driven
  // until the thread has gone; WaitForEnd alone could block forever. The time source is reset
  // last, since the thread uses it until then.
  void TearDown() override {
    if (sequence_) {
      sequence_->PostQuit(0);
      EXPECT_TRUE(DriveClockUntil([&] { return Finished(*sequence_); }));
      sequence_->WaitForEnd();
      sequence_.reset();
    }
    hx5::SetTimeSource(nullptr);
  }

  // The thread has gone (its queue closes last).
  static bool Finished(const CHx5mSeqBase& sequence) {
    return !hx5::HasMessageQueue(sequence.GetThreadId());
  }

  // The returned reference stays valid until TearDown resets sequence_. A running sequence has to
  // be torn down before the next Start, which replaces the pointer.
  ProbeSequence& Start() {
    sequence_ = std::make_unique<ProbeSequence>(1, false);
    EXPECT_TRUE(sequence_->CreateThread());
    EXPECT_TRUE(sequence_->WaitFor("step 0"));
    return *sequence_;
  }

  // Moves the clock on by stepMs whenever some thread waits on it, until
  // done() holds. The tests count ticks, so a step taken while a tick is
  // still being handled only shifts the next one.
  template <class Pred>
  bool DriveClockUntil(Pred done, std::uint32_t stepMs = 1000) {
    // The round limit turns a condition that never holds into a false result instead of a hang.
    // The clock stands still in rounds where no thread sleeps on it.
    for (int i = 0; i < 4000; ++i) {
      if (done()) return true;
      if (clock_.WaitForSleepers(1, 5)) clock_.Advance(stepMs);
    }
    return done();
  }

  // Ticks (2030) logged after the entry at position from, until the first
  // "periodic" entry; -1 without one.
  static int TicksUntilPeriodic(const std::vector<std::string>& log, std::size_t from,
                                std::string* periodic) {
    int ticks = 0;
    for (std::size_t i = from; i < log.size(); ++i) {
      // The tick that sets off the periodic call is logged before it and so is counted: a limit of
      // 10 s in steps of 2 s gives 5.
      if (log[i] == "message 2030") ++ticks;
      if (log[i].rfind("periodic ", 0) == 0) {
        *periodic = log[i];
        return ticks;
      }
    }
    return -1;
  }

  hx5::FakeTimeSource clock_;
  std::unique_ptr<ProbeSequence> sequence_;
};

TEST_F(SeqBaseTimers, StepTimerEndsTheStepOnceAfterItsSeconds) {
  ProbeSequence& sequence = Start();
  ASSERT_TRUE(sequence.Call([&] { sequence.StartStepTimer(5); }));
  // The timer must already be sleeping when the clock moves. An earlier advance would not count
  // towards its 5 s.
  ASSERT_TRUE(clock_.WaitForSleepers(1));
  // One millisecond short of 5000. The real pause after it gives a timer that fires too early the
  // chance to show up in the log.
  clock_.Advance(4999);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(sequence.Count("step timeout"), 0);
  clock_.Advance(1);
  ASSERT_TRUE(sequence.WaitFor("step timeout"));
  // The default hook quits the thread; the timer does not fire again.
  ASSERT_TRUE(DriveClockUntil([&] { return Finished(sequence); }, 500));
  sequence.WaitForEnd();
  EXPECT_EQ(sequence.Count("step timeout"), 1);
  EXPECT_EQ(sequence.GetExitCode(), 0);
}

TEST_F(SeqBaseTimers, PeriodicHookRunsEveryLimitSecondsWhateverTheStep) {
  struct Case {
    int limit, value, step;
    int ticksPerCall;
  };
  const Case cases[] = {
      {10, 7, 0, 10},  // step 0 counts as 1 s
      {10, 8, 2, 5},
      {3, 9, 5, 1},  // a step beyond the limit calls on every tick
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    ProbeSequence& sequence = Start();
    // Taken before the timer starts, so that no tick of the first interval is missed.
    const std::size_t from = sequence.Log().size();
    ASSERT_TRUE(sequence.Call([&] { sequence.StartPeriodic(c.limit, c.value, c.step); }));
    const std::string expected = "periodic " + std::to_string(c.value);
    // Two calls show that the hook repeats; the tick count below covers the first interval.
    ASSERT_TRUE(DriveClockUntil([&] { return sequence.Count(expected) >= 2; }))
        << testing::PrintToString(sequence.Log()) << " pending "
        << hx5::PendingMessageCount(sequence.GetThreadId());
    const std::vector<std::string> log = sequence.Log();
    std::string periodic;
    EXPECT_EQ(TicksUntilPeriodic(log, from, &periodic), c.ticksPerCall);
    EXPECT_EQ(periodic, expected);
    ASSERT_TRUE(sequence.Call([&] {
      EXPECT_TRUE(sequence.IsPeriodicRunning());
      sequence.StopPeriodic();
      EXPECT_FALSE(sequence.IsPeriodicRunning());
    }));
    // Each case needs a fresh sequence, so the fixture is cycled by hand. The framework's own
    // TearDown afterwards finds sequence_ empty or ends the last one.
    TearDown();
    SetUp();
  }
}

TEST_F(SeqBaseTimers, RestartWithStepMinusOneKeepsTheRunningStep) {
  ProbeSequence& sequence = Start();
  ASSERT_TRUE(sequence.Call([&] { sequence.StartPeriodic(100, 1, 2); }));
  // One tick of 2 s has passed before the restart. Were that time carried over, the new limit of
  // 30 s would be reached after 14 ticks instead of 15.
  ASSERT_TRUE(DriveClockUntil([&] { return sequence.Count("message 2030") >= 1; }));
  std::size_t from = 0;
  ASSERT_TRUE(sequence.Call([&] {
    sequence.RestartPeriodic(30, 5, -1);
    // Read in the same call as the restart, on the sequence's thread, so no tick can be logged
    // between the two.
    from = sequence.Log().size();
  }));
  ASSERT_TRUE(DriveClockUntil([&] { return sequence.Count("periodic 5") >= 1; }));
  std::string periodic;
  EXPECT_EQ(TicksUntilPeriodic(sequence.Log(), from, &periodic), 15) << "30 s in steps of 2 s";
}

TEST_F(SeqBaseTimers, RestartOfAStoppedTimerStartsItWithTheLimitAsStep) {
  ProbeSequence& sequence = Start();
  // No step is running that -1 could keep, so the limit of 30 s becomes the step: nothing at 29999
  // ms, then one tick that is also the periodic call.
  ASSERT_TRUE(sequence.Call([&] { sequence.RestartPeriodic(30, 4, -1); }));
  ASSERT_TRUE(clock_.WaitForSleepers(1));
  clock_.Advance(29999);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(sequence.Count("message 2030"), 0);
  clock_.Advance(1);
  ASSERT_TRUE(sequence.WaitFor("periodic 4"));
  EXPECT_EQ(sequence.Count("message 2030"), 1) << "one tick of 30 s";
}

}  // namespace

#include "agent/service/priority_watchdog.h"

#include <initializer_list>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "platform/time_source.h"
#include "support/eventually.h"
#include "support/thread_wakeups.h"

namespace {

class RecordingSwitch : public PriorityClassSwitch {
 public:
  void Switch(std::uint32_t priorityClass, int probeThread) override {
    std::lock_guard guard(mutex_);
    classes_.push_back(priorityClass);
    probeKnown_ = probeKnown_ && probeThread != 0;
  }
  std::vector<std::uint32_t> classes() {
    std::lock_guard guard(mutex_);
    return classes_;
  }
  void Reset() {
    std::lock_guard guard(mutex_);
    classes_.clear();
    probeKnown_ = true;
  }
  bool probeKnown() {
    std::lock_guard guard(mutex_);
    return probeKnown_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::uint32_t> classes_;
  bool probeKnown_ = true;
};

using Waits = std::vector<std::uint32_t>;

Waits Repeat(std::uint32_t ms, int times) { return Waits(static_cast<std::size_t>(times), ms); }
Waits Join(std::initializer_list<Waits> parts) {
  Waits all;
  for (const Waits& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The watchdog and its probe on a fake clock: each step lets both threads'
// current waits last the given time, and returns once both wait again.
class PriorityWatchdogTest : public testing::Test {
 protected:
  explicit PriorityWatchdogTest(std::uint32_t startTick = 5000) : clock_(startTick) {
    hx5::SetTimeSource(&clock_);
  }
  ~PriorityWatchdogTest() override {
    watchdog_.reset();
    hx5::SetTimeSource(nullptr);
  }

  // Starts and lets the 10-s start-up delay pass.
  void Start() {
    watchdog_ = std::make_unique<CHx5mPriorityWatchdog>(switch_);
    ASSERT_TRUE(watchdog_->Start());
    Step(CHx5mPriorityWatchdog::kInitialDelayMs);
  }
  void Step(std::uint32_t ms) {
    ASSERT_TRUE(clock_.WaitForSleepers(2)) << "the watchdog or its probe is not waiting";
    clock_.Advance(ms);
    ASSERT_TRUE(clock_.WaitForSleepers(2)) << "the watchdog or its probe did not wait again";
  }
  void Steps(const Waits& waits) {
    for (std::uint32_t ms : waits) Step(ms);
  }

  hx5::FakeTimeSource clock_;
  RecordingSwitch switch_;
  std::unique_ptr<CHx5mPriorityWatchdog> watchdog_;
};

TEST_F(PriorityWatchdogTest, LateWaitsRaiseTheClass) {
  struct Case {
    const char* what;
    Waits waits;
    std::uint32_t expected;
  };
  const Case cases[] = {
      {"one stall of 1300 ms", {1300}, kHighPriorityClass},
      {"one stall of 1200 ms", {1200}, kHighPriorityClass},
      {"two late waits in a row", {700, 700}, kHighPriorityClass},
      {"one late wait", {700}, kNormalPriorityClass},
      {"one late wait under 1200 ms", {1199}, kNormalPriorityClass},
      {"a timely wait between two late ones", {700, 500, 700}, kNormalPriorityClass},
      {"600 ms is on time", {600, 600, 600}, kNormalPriorityClass},
      {"timely waits", Repeat(500, 30), kNormalPriorityClass},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    switch_.Reset();
    Start();
    Steps(c.waits);
    EXPECT_EQ(watchdog_->CurrentClass(), c.expected);
    const std::vector<std::uint32_t> switched =
        c.expected == kHighPriorityClass ? std::vector<std::uint32_t>{kHighPriorityClass}
                                         : std::vector<std::uint32_t>{};
    EXPECT_EQ(switch_.classes(), switched);
    watchdog_.reset();
  }
}

TEST_F(PriorityWatchdogTest, WaitsOutTheStartUp) {
  watchdog_ = std::make_unique<CHx5mPriorityWatchdog>(switch_);
  ASSERT_TRUE(watchdog_->Start());
  Step(CHx5mPriorityWatchdog::kInitialDelayMs - 1);  // the probe's long wait: the watchdog still waits
  Step(1);
  EXPECT_EQ(switch_.classes(), std::vector<std::uint32_t>{});
  Step(1300);
  EXPECT_EQ(switch_.classes(), std::vector<std::uint32_t>{kHighPriorityClass});
  EXPECT_TRUE(switch_.probeKnown());
}

TEST_F(PriorityWatchdogTest, ReturnsToNormalOnlyAfterTheProbeCountedMoreThanTwentyTimelyWaits) {
  struct Case {
    const char* what;
    Waits stillHigh;  // after the stall
  };
  const Case cases[] = {
      {"twenty timely waits", Repeat(500, 20)},
      {"a late wait restarts the count", Join({Repeat(500, 15), {700}, Repeat(500, 20)})},
      {"a stall restarts the count", Join({Repeat(500, 19), {2000}, Repeat(500, 20)})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    switch_.Reset();
    Start();
    Step(1300);
    Steps(c.stillHigh);
    EXPECT_FALSE(watchdog_->IsCalm());
    EXPECT_EQ(watchdog_->CurrentClass(), kHighPriorityClass);
    Step(500);  // the probe's 21st timely wait in a row
    EXPECT_TRUE(watchdog_->IsCalm());
    // The watchdog's wait of the same step, or else its next one, switches back.
    Step(500);
    EXPECT_EQ(watchdog_->CurrentClass(), kNormalPriorityClass);
    EXPECT_EQ(switch_.classes(),
              (std::vector<std::uint32_t>{kHighPriorityClass, kNormalPriorityClass}));
    watchdog_.reset();
  }
}

TEST_F(PriorityWatchdogTest, EachStallRaisesTheClassAgainAndTheProbeCountsAnew) {
  Start();
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    Step(1300);
    ASSERT_EQ(watchdog_->CurrentClass(), kHighPriorityClass);
    // A late wait just before the calm one: the probe starts its count again.
    Steps(Repeat(500, 10));
    Step(700);
    Steps(Repeat(500, 20));
    EXPECT_FALSE(watchdog_->IsCalm());
    Step(500);
    EXPECT_TRUE(watchdog_->IsCalm());
    Step(500);
    ASSERT_EQ(watchdog_->CurrentClass(), kNormalPriorityClass);
    // Timely waits in normal class change nothing.
    Steps(Repeat(500, 5));
  }
  EXPECT_EQ(switch_.classes().size(), 6u);
  EXPECT_TRUE(switch_.probeKnown());
}

TEST_F(PriorityWatchdogTest, StopsAtOnce) {
  Start();
  watchdog_->Stop();  // no clock movement needed
  EXPECT_EQ(switch_.classes(), std::vector<std::uint32_t>{});
}

// The tick counter wraps 500 ms after the start-up delay.
class PriorityWatchdogWrapTest : public PriorityWatchdogTest {
 protected:
  PriorityWatchdogWrapTest()
      : PriorityWatchdogTest(0u - CHx5mPriorityWatchdog::kInitialDelayMs - 500) {}
};

TEST_F(PriorityWatchdogWrapTest, AWaitAcrossTheWrapIsNotMeasured) {
  Start();
  Step(1300);  // ends past the wrap: not a stall
  Step(700);   // so this is the first late wait, not the second
  EXPECT_EQ(watchdog_->CurrentClass(), kNormalPriorityClass);
  Step(700);
  EXPECT_EQ(watchdog_->CurrentClass(), kHighPriorityClass);
}

// On the real clocks: in normal class the probe has nothing to count and
// does not wake; the watchdog waits out its start-up without waking.
TEST(PriorityWatchdogIdleTest, TheProbeSleepsInNormalClass) {
  RecordingSwitch recording;
  CHx5mPriorityWatchdog watchdog(recording);
  ASSERT_TRUE(watchdog.Start());
  ASSERT_TRUE(hx5test::Eventually([] { return hx5test::ThreadsNamed("priority-probe").size() == 1; }));
  const long long switches = hx5test::SwitchesOfThreadsNamed("priority-probe", 1500);
  EXPECT_GE(switches, 0);
  EXPECT_LE(switches, 1) << "the probe woke in normal class";
  watchdog.Stop();
  EXPECT_TRUE(hx5test::ThreadsNamed("priority-probe").empty());
  EXPECT_EQ(watchdog.CurrentClass(), kNormalPriorityClass);
}

}  // namespace

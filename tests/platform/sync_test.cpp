/*
 * Checks the event and the critical section under real threads. Events are tried in both reset
 * modes, for their lifetime, and with timed waits that run mostly on a fake clock moved by hand;
 * locks are probed from a second thread, because the holder itself could always enter again.
 */
#include "platform/sync.h"

#include <atomic>
#include <future>
#include <thread>  // also the clocks: <chrono> itself does not compile for CP932
#include <vector>

#include <gtest/gtest.h>

#include "support/lock_probe.h"
#include "support/eventually.h"

namespace {

using namespace std::chrono_literals;
using hx5::Event;

using hx5test::Eventually;

TEST(EventTest, ManualResetReleasesEveryWaiterAndStaysSet) {
  Event event(Event::Mode::kManualReset);
  std::atomic<int> released{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&] {
      if (event.Wait()) ++released;
    });
  }
  // Some waiters may not have reached Wait yet; they still get through because the event stays
  // set.
  event.Set();
  for (auto& waiter : waiters) waiter.join();
  EXPECT_EQ(released, 3);
  EXPECT_TRUE(event.Wait(0));
  event.Reset();
  EXPECT_FALSE(event.Wait(0));
}

TEST(EventTest, AutoResetReleasesOneWaiterPerSet) {
  Event event(Event::Mode::kAutoReset);
  std::atomic<int> released{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 2; ++i) {
    waiters.emplace_back([&] {
      if (event.Wait()) ++released;
    });
  }
  event.Set();
  ASSERT_TRUE(Eventually([&] { return released == 1; }));
  // Gives the second waiter time to slip through, should one Set release both.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(released, 1);
  event.Set();
  for (auto& waiter : waiters) waiter.join();
  EXPECT_EQ(released, 2);
  EXPECT_FALSE(event.Wait(0)) << "the second Set was consumed";
}

TEST(EventTest, InitiallySetEventIsSignalled) {
  Event manual(Event::Mode::kManualReset, true);
  EXPECT_TRUE(manual.Wait(0));
  EXPECT_TRUE(manual.Wait(0));
  Event automatic(Event::Mode::kAutoReset, true);
  EXPECT_TRUE(automatic.Wait(0));
  // The wait before this one used up the initial signal.
  EXPECT_FALSE(automatic.Wait(0));
}

// An owner that waits for a helper's "done" and then frees the event must
// be safe: Set may not touch the event once a waiter can see it set. A
// fault shows as a race report under ThreadSanitizer, rarely as a crash.
TEST(EventTest, WaiterMayDestroyTheEventAsSoonAsItsWaitReturns) {
  for (int round = 0; round < 200; ++round) {
    for (Event::Mode mode : {Event::Mode::kManualReset, Event::Mode::kAutoReset}) {
      auto* event = new Event(mode);
      // Half the waiters are parked in the wait, half still on their way in.
      std::thread waiter([event, parked = round % 2 == 0] {
        // A parked waiter is woken by Set, while a polling one can see the event set at the first
        // possible moment, perhaps with Set still running.
        if (parked) {
          event->Wait();
        } else {
          while (!event->Wait(0)) {
          }
        }
        delete event;
      });
      // From here the waiter owns the event and may already have deleted it, so this thread must
      // not touch it again.
      event->Set();
      waiter.join();
    }
  }
}

class EventFakeTimeTest : public testing::Test {
 protected:
  void SetUp() override { hx5::SetTimeSource(&fake_); }
  // Detaches the clock before the fixture, which owns it, is destroyed.
  void TearDown() override { hx5::SetTimeSource(nullptr); }
  hx5::FakeTimeSource fake_;
};

TEST_F(EventFakeTimeTest, TimedWaitEndsWhenItsTimeHasPassed) {
  Event event;
  auto result = std::async(std::launch::async, [&] { return event.Wait(60000); });
  // The wait must have begun before the clock moves; if it began after the advances, its 60000 ms
  // would start late and get would block.
  ASSERT_TRUE(fake_.WaitForSleepers(1));
  fake_.Advance(59999);
  EXPECT_EQ(result.wait_for(20ms), std::future_status::timeout);
  fake_.Advance(1);
  EXPECT_FALSE(result.get());
}

TEST_F(EventFakeTimeTest, SetEndsATimedWaitEarly) {
  Event event;
  auto result = std::async(std::launch::async, [&] { return event.Wait(60000); });
  ASSERT_TRUE(fake_.WaitForSleepers(1));
  event.Set();
  EXPECT_TRUE(result.get());
  // No fake time passed, so Set ended the wait and not the timeout.
  EXPECT_EQ(fake_.Elapsed(), 0u);
}

TEST(EventTest, RealTimedWaitTimesOut) {
  Event event;
  const std::uint32_t start = hx5::GetTickCount();
  EXPECT_FALSE(event.Wait(30));
  // Five milliseconds below the wait, as slack for the tick count's granularity.
  EXPECT_GE(hx5::GetTickCount() - start, 25u);
}

TEST(CriticalSectionTest, HolderMayReenterOthersWaitForTheLastUnlock) {
  hx5::CriticalSection section;
  auto otherCanTake = [&] { return hx5test::OtherThreadCanTake(section); };
  section.Lock();
  section.Lock();
  EXPECT_FALSE(otherCanTake());
  section.Unlock();
  // Two locks need two unlocks; after one, the section is still held.
  EXPECT_FALSE(otherCanTake());
  section.Unlock();
  EXPECT_TRUE(otherCanTake());
}

TEST(CriticalSectionTest, SingleLockReleasesAtScopeEnd) {
  hx5::CriticalSection section;
  auto otherCanTake = [&] { return hx5test::OtherThreadCanTake(section); };
  {
    hx5::SingleLock lock(section);
    EXPECT_FALSE(lock.IsLocked());
    EXPECT_TRUE(otherCanTake());
    lock.Lock();
    lock.Lock();  // held already: not taken twice
    EXPECT_TRUE(lock.IsLocked());
    EXPECT_FALSE(otherCanTake());
  }
  // One release at scope end frees the section, which shows that the second Lock call added no
  // level.
  EXPECT_TRUE(otherCanTake());
}

}  // namespace

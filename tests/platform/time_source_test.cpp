/*
 * Checks that the fake clock keeps a 32-bit tick count and a time of day in seconds which Advance
 * moves together, and that an installed source answers for the free functions. Sleeping tests run
 * the sleep on a second thread and move the clock from the first, and the last test uses the real
 * clock.
 */
#include "platform/time_source.h"

#include <atomic>
#include <thread>  // also the clocks: <chrono> itself does not compile for CP932

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

TEST(TimeSourceTest, FakeTickCountWrapsAndDifferencesStayRight) {
  // The start lies 256 ticks below the wrap, so 0x200 more gives 0x100, and unsigned subtraction
  // still yields 0x200.
  hx5::FakeTimeSource fake(0xFFFFFF00u, 1000);
  const std::uint32_t before = fake.TickCount();
  fake.Advance(0x200);
  EXPECT_EQ(fake.TickCount(), 0x100u);
  EXPECT_EQ(static_cast<std::uint32_t>(fake.TickCount() - before), 0x200u);
  EXPECT_EQ(fake.Elapsed(), 0x200u);
  fake.Advance(2500);
  EXPECT_EQ(fake.Now(), 1000 + 3);  // 0x200 + 2500 ms
}

TEST(TimeSourceTest, FakeSleepEndsOnlyWhenTheClockHasMovedPastIt) {
  hx5::FakeTimeSource fake(0xFFFFFF00u);  // the sleep spans the wrap
  std::atomic<bool> woke{false};
  std::thread sleeper([&] {
    fake.Sleep(1000);
    woke = true;
  });
  // Advancing before the sleep has begun would leave it short of its end, and join would hang.
  ASSERT_TRUE(fake.WaitForSleepers(1));
  fake.Advance(999);
  EXPECT_TRUE(fake.WaitForSleepers(1, 0)) << "woke a millisecond early";
  fake.Advance(1);
  sleeper.join();
  EXPECT_TRUE(woke);
  EXPECT_FALSE(fake.WaitForSleepers(1, 0));
}

TEST(TimeSourceTest, AFakeMachineSleepMovesTheTimeOfDayAloneAndEndsNoSleep) {
  hx5::FakeTimeSource fake(100, 1000);
  std::atomic<bool> woke{false};
  std::thread sleeper([&] {
    fake.Sleep(1000);
    woke = true;
  });
  ASSERT_TRUE(fake.WaitForSleepers(1));
  fake.AdvanceTimeOfDay(600);
  EXPECT_EQ(fake.Now(), 1000 + 600);
  EXPECT_EQ(fake.TickCount(), 100u);
  EXPECT_TRUE(fake.WaitForSleepers(1, 0)) << "the sleep ended";
  fake.Advance(1000);
  sleeper.join();
  EXPECT_TRUE(woke);
  // The 600 come from the time-of-day jump, the 1 from Advance(1000).
  EXPECT_EQ(fake.Now(), 1000 + 601);
}

TEST(TimeSourceTest, InstalledSourceServesTheShorthandsUntilRemoved) {
  hx5::FakeTimeSource fake(500, 1234);
  hx5::SetTimeSource(&fake);
  fake.Advance(40);
  EXPECT_EQ(hx5::GetTickCount(), 540u);
  EXPECT_EQ(hx5::CurrentTime(), 1234);
  hx5::SetTimeSource(nullptr);
  EXPECT_NE(hx5::CurrentTime(), 1234);
}

TEST(TimeSourceTest, RealTickCountFollowsTheMonotonicClock) {
  const std::uint32_t start = hx5::GetTickCount();
  hx5::Sleep(50);
  const std::uint32_t elapsed = hx5::GetTickCount() - start;
  EXPECT_GE(elapsed, 45u);
  EXPECT_LT(elapsed, 5000u);
}

}  // namespace

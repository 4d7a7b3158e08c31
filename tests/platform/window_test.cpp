/*
 * Checks how messages posted or sent to a window reach it through its thread's queue. The test's
 * own thread owns the windows and runs their messages only while it calls Pump, so a test decides
 * when a queued message may arrive. Other threads post and send, and RecordingWindow keeps what
 * came for the test to compare. The timer tests add a fake clock, which they move only once the
 * timer threads are asleep on it.
 */
#include "platform/window.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>  // also the clocks: <chrono> itself does not compile for CP932
#include <vector>

#include <gtest/gtest.h>

#include "support/own_queue_test.h"

#include "platform/time_source.h"

namespace {

using namespace std::chrono_literals;

using hx5test::Counted;

// Notes each message it gets, with the thread it ran on.
class RecordingWindow : public hx5::Window {
 public:
  struct Seen {
    std::uint32_t message;
    std::uint64_t wParam;
    int objectValue;  // -1 without a Counted object
    hx5::ThreadId thread;
  };

  // Hands out a copy made under the lock, so the caller can walk through it while further messages
  // are noted.
  std::vector<Seen> Taken() {
    std::lock_guard guard(mutex_);
    return seen_;
  }
  // Added to wParam in the answer: with 100 here, a message with wParam 5 answers 105, so the
  // answer depends on both window and message.
  std::int64_t result = 0;

 protected:
  std::int64_t WindowProc(hx5::WindowMessage& m) override {
    const Counted* object = m.object.Get<Counted>();
    std::lock_guard guard(mutex_);
    seen_.push_back({m.message, m.wParam, object ? object->value : -1, hx5::CurrentThreadId()});
    return result + static_cast<std::int64_t>(m.wParam);
  }

 private:
  std::mutex mutex_;
  std::vector<Seen> seen_;
};

class WindowTest : public hx5test::OwnQueueTest {
 protected:
  // Runs this thread's loop for about realMs; answers the thread messages
  // that came (window messages are run, never answered).
  std::vector<std::uint32_t> Pump(int realMs) {
    std::vector<std::uint32_t> others;
    // Drains the queue on every pass, so even Pump(0) runs what is already waiting; Pump(5) makes
    // six passes.
    for (int waited = 0; waited <= realMs; ++waited) {
      hx5::ThreadMessage m;
      while (hx5::PeekMessage(m, 0)) others.push_back(m.message);
      // A real sleep, not one on the installed time source: under the fake clock it would wait for
      // an Advance that only this thread makes.
      std::this_thread::sleep_for(1ms);
    }
    return others;
  }
};

TEST_F(WindowTest, PostedMessagesRunOnTheWindowsThreadInQueueOrder) {
  RecordingWindow window;
  EXPECT_TRUE(hx5::IsWindow(window.Handle()));
  std::thread poster([&] {
    EXPECT_TRUE(hx5::PostWindowMessage(window.Handle(), 2001, 1, 0, std::make_unique<Counted>(7)));
    EXPECT_TRUE(hx5::PostThreadMessage(me_, 3000));
    EXPECT_TRUE(hx5::PostWindowMessage(window.Handle(), 2002, 2));
  });
  // Joining first puts all three messages in the queue before the loop runs, so the order seen is
  // the order posted.
  poster.join();
  EXPECT_TRUE(window.Taken().empty()) << "ran before the loop came to it";

  // The loop answers only the plain thread message; the window got both of its own.
  EXPECT_EQ(Pump(20), std::vector<std::uint32_t>{3000});
  const auto seen = window.Taken();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].message, 2001u);
  EXPECT_EQ(seen[0].objectValue, 7);
  EXPECT_EQ(seen[1].message, 2002u);
  EXPECT_EQ(seen[1].thread, me_);
}

TEST_F(WindowTest, MessagesToAWindowThatIsGoneAreDroppedWithTheirObject) {
  hx5::WindowHandle handle;
  {
    RecordingWindow window;
    handle = window.Handle();
    ASSERT_TRUE(hx5::PostWindowMessage(handle, 2001, 0, 0, std::make_unique<Counted>(1)));
  }
  EXPECT_FALSE(hx5::IsWindow(handle));
  EXPECT_FALSE(hx5::PostWindowMessage(handle, 2002, 0, 0, std::make_unique<Counted>(2)));
  // The result is an optional, so false means no answer at all; a delivered answer of 0 would
  // still count as true.
  EXPECT_FALSE(hx5::SendWindowMessageTimeout(handle, 2003, 0, 0, 100));
  Pump(10);  // the message queued before the end finds no window
  // Covers both objects: the one queued while the window lived and the one whose post was refused.
  EXPECT_EQ(Counted::live, 0);

  RecordingWindow next;
  EXPECT_NE(next.Handle(), handle) << "a handle was handed out twice";
}

TEST_F(WindowTest, SendRunsOnTheWindowsThreadAndAnswersItsResult) {
  RecordingWindow window;
  window.result = 100;
  // From the window's own thread: at once.
  EXPECT_EQ(hx5::SendWindowMessageTimeout(window.Handle(), 2001, 5, 0, 0), 105);

  std::optional<std::int64_t> answer;
  std::thread sender([&] {
    answer = hx5::SendWindowMessageTimeout(window.Handle(), 2002, 7, 0, 5000,
                                           std::make_unique<Counted>(3));
  });
  // The sender is blocked until this thread pumps, so the loop comes before the join. Two entries
  // are awaited because the direct send above already left one; the bound keeps a lost message
  // from looping forever.
  for (int i = 0; i < 2000 && window.Taken().size() < 2; ++i) Pump(1);
  sender.join();
  EXPECT_EQ(answer, 107);
  const auto seen = window.Taken();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].thread, me_);
  EXPECT_EQ(seen[1].objectValue, 3);
}

TEST_F(WindowTest, SendThatTimesOutIsNeverDeliveredLater) {
  RecordingWindow window;
  // Starts with a value, so that nullopt afterwards proves the sender's call came back empty.
  std::optional<std::int64_t> answer = 1;
  std::thread sender([&] {
    answer = hx5::SendWindowMessageTimeout(window.Handle(), 2002, 0, 0, 50,
                                           std::make_unique<Counted>(4));
  });
  // The join returns only after the 50 ms ran out, so the Pump below would deliver the message if
  // it were still queued.
  sender.join();  // this thread did not pump meanwhile
  EXPECT_EQ(answer, std::nullopt);
  Pump(10);
  EXPECT_TRUE(window.Taken().empty());
  EXPECT_EQ(Counted::live, 0);
}

// Runs the window tests on a fake clock. The installed pointer refers to a member of the fixture,
// so it is taken out again before the fixture goes.
class WindowTimerTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    hx5::SetTimeSource(&clock_);
  }
  void TearDown() override {
    hx5::SetTimeSource(nullptr);
    WindowTest::TearDown();
  }
  // Counts the recorded ticks of one timer; a tick carries its timer's id in wParam.
  std::size_t Ticks(RecordingWindow& window, std::uint64_t id) {
    std::size_t n = 0;
    for (const auto& seen : window.Taken()) n += seen.message == hx5::WM_TIMER && seen.wParam == id;
    return n;
  }
  // The timer's thread has posted its tick (and waits again).
  void AdvanceOnePeriod(std::uint32_t ms) {
    // Moving the clock before the timer's thread sleeps would lose the step, since the sleep would
    // then count from the later time.
    ASSERT_TRUE(clock_.WaitForSleepers(1));
    clock_.Advance(ms);
    ASSERT_TRUE(clock_.WaitForSleepers(1));
  }

  hx5::FakeTimeSource clock_;
};

TEST_F(WindowTimerTest, TicksEveryPeriodAndABusyThreadGetsOneTickNotAPile) {
  RecordingWindow window;
  ASSERT_TRUE(window.SetTimer(9, 500));
  AdvanceOnePeriod(499);
  Pump(5);
  EXPECT_EQ(Ticks(window, 9), 0u) << "ticked early";
  AdvanceOnePeriod(1);
  Pump(5);
  EXPECT_EQ(Ticks(window, 9), 1u);

  // Three periods while the thread does not pump: one tick waits.
  for (int i = 0; i < 3; ++i) AdvanceOnePeriod(500);
  // Three periods came due, but a tick still in the queue stands for the later ones too.
  EXPECT_EQ(hx5::PendingMessageCount(me_), 1u);
  Pump(5);
  EXPECT_EQ(Ticks(window, 9), 2u);
}

TEST_F(WindowTimerTest, KilledTimerStopsAndItsQueuedTickIsDropped) {
  RecordingWindow window;
  ASSERT_TRUE(window.SetTimer(1, 500));
  ASSERT_TRUE(window.SetTimer(2, 500));
  // Each timer sleeps on a thread of its own, so two timers mean two sleepers.
  ASSERT_TRUE(clock_.WaitForSleepers(2));
  clock_.Advance(500);
  ASSERT_TRUE(clock_.WaitForSleepers(2));  // both ticks are queued
  // Killed after its tick was queued, so the count of 0 below shows the queued tick is dropped,
  // not merely that no new ones come.
  EXPECT_TRUE(window.KillTimer(1));
  EXPECT_FALSE(window.KillTimer(1));
  Pump(5);
  EXPECT_EQ(Ticks(window, 1), 0u) << "a killed timer's tick arrived";
  EXPECT_EQ(Ticks(window, 2), 1u);

  ASSERT_TRUE(clock_.WaitForSleepers(1));
  // Three periods in one step add a single tick, taking timer 2 from one to two.
  clock_.Advance(1500);
  ASSERT_TRUE(clock_.WaitForSleepers(1));
  Pump(5);
  EXPECT_EQ(Ticks(window, 1), 0u);
  EXPECT_EQ(Ticks(window, 2), 2u);
}

}  // namespace

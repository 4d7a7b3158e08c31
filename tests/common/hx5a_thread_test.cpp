/*
 * Tests message-driven threads with timers, children and an orderly end, mostly on a fake clock.
 * Test code posts a function or a message to a probe thread, which runs or records it on its own
 * thread; results come back through futures, locked records or the test thread's own queue. Fake
 * time moves only when a test advances it, usually after a thread is known to be sleeping, so
 * elapsed times can be compared exactly. Short real sleeps give an unwanted extra message the
 * chance to show itself.
 */
#include "common/hx5a_thread.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>  // also the clocks: <chrono> itself does not compile for CP932
#include <vector>

#include <gtest/gtest.h>

#include "support/lock_probe.h"

#include "common/system_info.h"
#include "platform/registry.h"
#include "platform/time_source.h"
#include "support/temp_root.h"
#include "support/eventually.h"
#include "support/thread_wakeups.h"

namespace {

using namespace std::chrono_literals;
using hx5::ThreadId;
using hx5::ThreadMessage;

// Travels as the object of a message. The count of live instances shows whether the object is
// still held by a message or has been freed.
struct Counted {
  // Atomic because a posting thread may free the object while the test reads the count.
  static inline std::atomic<int> live{0};
  Counted() { ++live; }
  ~Counted() { --live; }
};

using hx5test::Eventually;

// Keeps the plain numbers of a message; the object a message may carry is not recorded.
struct Seen {
  std::uint32_t message;
  std::uint64_t wParam;
  std::int64_t lParam;
};

// A thread the test drives: Call runs a function on it, every other message
// is recorded, and so is every timer end notice.
class ProbeThread : public CHx5aThread {
 public:
  static constexpr std::uint32_t kCall = hx5::WM_USER + 100;

  using CHx5aThread::CHx5aThread;

  // Runs f on the thread; false when it did not run within five seconds.
  bool Call(std::function<void()> f) {
    // The message owns the task, so a post that fails frees it. The future has to be taken before
    // the task is moved away.
    auto task = std::make_unique<std::packaged_task<void()>>(std::move(f));
    std::future<void> done = task->get_future();
    if (!PostMessageWithRetry(kCall, 0, 0, 100, std::move(task))) return false;
    // Waits in real time, not on the fake clock. A call from the probe thread itself would wait
    // for its own queue and time out.
    return done.wait_for(5s) == std::future_status::ready;
  }

  // Returns a copy made under the lock, because the probe thread may add records at the same
  // moment.
  std::vector<Seen> SeenOf(std::uint32_t message) {
    std::lock_guard guard(mutex_);
    std::vector<Seen> result;
    for (const Seen& s : seen_) {
      if (s.message == message) result.push_back(s);
    }
    return result;
  }
  std::size_t CountSeen(std::uint32_t message) { return SeenOf(message).size(); }
  int TimerEndings(std::uint32_t id) {
    std::lock_guard guard(mutex_);
    // An id that never ended gets a new entry with 0, so asking about an unknown timer is fine.
    return timerEndings_[id];
  }

 protected:
  void OnThreadMessage(ThreadMessage& m) override {
    if (m.message == kCall) {
      // Runs before the mutex is taken, so the function may use the recording helpers without a
      // deadlock. Calls themselves are not recorded.
      if (auto task = m.object.Take<std::packaged_task<void()>>()) (*task)();
      return;
    }
    std::lock_guard guard(mutex_);
    seen_.push_back({m.message, m.wParam, m.lParam});
  }
  void OnTimerEnded(std::uint32_t id) override {
    {
      // The inner block releases the mutex before the base class handler runs, so no base code
      // executes with it held.
      std::lock_guard guard(mutex_);
      ++timerEndings_[id];
    }
    CHx5aThread::OnTimerEnded(id);
  }

 private:
  std::mutex mutex_;
  std::vector<Seen> seen_;
  std::map<std::uint32_t, int> timerEndings_;
};

// Leaves the quit hook empty, so a polite request has no effect and only WM_QUIT ends the thread.
class IgnoresQuitThread : public ProbeThread {
 public:
  using ProbeThread::ProbeThread;

 protected:
  void OnQuitRequest(int) override {}
};

// Refuses its own start, to show that the owner still hears of its end.
class FailsInitThread : public ProbeThread {
 public:
  using ProbeThread::ProbeThread;

 protected:
  bool InitInstance() override { return false; }
};

// Runs on a fake clock; the test's own thread has a queue and may own threads.
class Hx5aThreadTest : public testing::Test {
 protected:
  // The fake clock must be in place before any thread starts, or a thread could sleep on real
  // time. The queue lets the test thread receive end notices as an owner.
  void SetUp() override {
    Counted::live = 0;
    hx5::SetTimeSource(&clock_);
    me_ = hx5::CurrentThreadId();
    ASSERT_TRUE(hx5::OpenMessageQueue(me_));
  }

  // Threads go first, while the clock and the queue they may still use exist. The time source is
  // reset last, because it points to a member of this fixture.
  void TearDown() override {
    for (auto& thread : started_) {
      // WM_QUIT is posted directly instead of a quit request, so that a thread which ignores
      // requests ends as well.
      hx5::PostThreadMessage(thread->GetThreadId(), hx5::WM_QUIT);
      thread->WaitForEnd();
    }
    started_.clear();
    hx5::CloseMessageQueue(me_);
    hx5::SetTimeSource(nullptr);
  }

  template <class T>
  T& Start(std::unique_ptr<T> thread) {
    // The reference is taken before the move. It stays valid because started_ owns the same object
    // until TearDown.
    T& started = *thread;
    EXPECT_TRUE(thread->CreateThread());
    started_.push_back(std::move(thread));
    return started;
  }

  // Moves the fake clock on by stepMs whenever some thread sleeps, until
  // done() holds; false after about ten seconds of real time.
  template <class Pred>
  bool DriveClockUntil(Pred done, std::uint32_t stepMs = 200) {
    // Up to 2,000 waits of 5 ms make the ten seconds.
    for (int i = 0; i < 2000; ++i) {
      if (done()) return true;
      // Time moves only when a thread really sleeps; otherwise the total elapsed would depend on
      // scheduling, and the exact comparisons in the quit tests would fail.
      if (clock_.WaitForSleepers(1, 5)) clock_.Advance(stepMs);
    }
    return done();
  }

  // Takes what has reached the test's own queue.
  void Collect() {
    // PeekMessage reads the queue of the calling thread, so this has to run on the test's own
    // thread.
    ThreadMessage m;
    while (hx5::PeekMessage(m)) received_.push_back({m.message, m.wParam, m.lParam});
  }
  // received_ is never emptied during a test, so each call answers all the notices since the start
  // and a repeated call shows a second notice.
  std::vector<Seen> ChildEndNotices() {
    Collect();
    std::vector<Seen> result;
    for (const Seen& s : received_) {
      if (s.message == CHx5aThread::kChildEnded) result.push_back(s);
    }
    return result;
  }

  hx5::FakeTimeSource clock_;
  ThreadId me_ = 0;
  std::vector<std::unique_ptr<CHx5aThread>> started_;
  std::vector<Seen> received_;
};

TEST_F(Hx5aThreadTest, QuietModeDropsOrdinaryMessagesButNotTheEndProtocol) {
  // The flag is never cleared, so it is set in a child process only.
  auto body = [this] {
    CHx5aThread::Quiet();
    struct Case {
      std::uint32_t message;
      bool delivered;
    };
    // The limit itself is delivered, so the boundary counts as part of the end protocol.
    const Case cases[] = {{2030, false},
                          {0x7EFF, false},
                          {CHx5aThread::kQuietLimit, true},
                          {CHx5aThread::kQuitRequest, true},
                          {CHx5aThread::kChildEnded, true},
                          {hx5::WM_QUIT, true}};
    for (const Case& c : cases) {
      // A dropped message still reports success: posted must be true in every row, whether it
      // arrives or not.
      const bool posted = CHx5aThread::PostThreadMessageWithRetry(me_, c.message, 0, 0, 0,
                                                                 std::make_unique<Counted>());
      ThreadMessage m;
      const bool arrived = hx5::PeekMessage(m) && m.message == c.message;
      // Lets go of the object of a delivered message. After that the live count must be 0 in both
      // cases, as a dropped message has to free its object too.
      m = {};
      if (!posted || arrived != c.delivered || Counted::live != 0) {
        std::fprintf(stderr, "message %#x: posted %d arrived %d live %d\n", c.message, posted,
                     arrived, Counted::live.load());
        // _Exit ends the child process at once, without running destructors for the state it
        // shares with the fixture.
        std::_Exit(1);
      }
    }
    std::_Exit(0);
  };
  // Runs the body in a child process, so the flag of this process stays clear, as the next line
  // checks.
  EXPECT_EXIT(body(), testing::ExitedWithCode(0), "");
  EXPECT_FALSE(CHx5aThread::IsQuiet());
}

TEST_F(Hx5aThreadTest, RetriesReachAQueueThatOpensLaterAndGiveUpOnEndedTargets) {
  constexpr std::uint32_t kSpacing = 50;
  struct Case {
    const char* name;
    std::uint32_t spacing;
    int opensAfterRounds;  // -1: never
    bool gone;             // the id has ended before the post
    bool posted;
    std::uint64_t elapsed;
  };
  // With a spacing of 50, the first attempt at 0 and the retries at 50, 100 and 150 fail; the
  // queue opens in the fourth wait and the attempt at 200 succeeds. When it never opens, eleven
  // attempts have ten waits between them, 500 in all.
  const Case cases[] = {
      {"opens after three failed retries", kSpacing, 3, false, true, 4 * kSpacing},
      {"never opens: eleven attempts", kSpacing, -1, false, false, 10 * kSpacing},
      {"no spacing: one attempt", 0, -1, false, false, 0},
      {"ended target: no retry", kSpacing, -1, true, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ThreadId target = hx5::NewThreadId();
    if (c.gone) hx5::ReleaseThreadId(target);
    const std::uint64_t start = clock_.Elapsed();
    // The poster sleeps on the fake clock, so it needs a thread of its own while this one moves
    // the time.
    auto result = std::async(std::launch::async, [&] {
      return CHx5aThread::PostThreadMessageWithRetry(target, 2030, 1, 2, c.spacing,
                                                     std::make_unique<Counted>());
    });
    for (int round = 0;; ++round) {
      if (!clock_.WaitForSleepers(1, 200)) break;  // the poster has finished
      // Opened while the poster sleeps, so the next attempt is the first that can find the queue.
      // A value of -1 never equals a round.
      if (round == c.opensAfterRounds) hx5::OpenMessageQueue(target);
      clock_.Advance(kSpacing);
    }
    EXPECT_EQ(result.get(), c.posted);
    EXPECT_EQ(clock_.Elapsed() - start, c.elapsed);
    // A posted message waits in the queue with its object alive; releasing the id below empties
    // that queue and frees it.
    EXPECT_EQ(Counted::live, c.posted ? 1 : 0) << "a message that is not posted frees its object";
    hx5::ReleaseThreadId(target);
    EXPECT_EQ(Counted::live, 0);
  }
}

TEST_F(Hx5aThreadTest, MessagesAreHandledOnTheThreadItsIdNames) {
  ProbeThread& probe = Start(std::make_unique<ProbeThread>());
  ThreadId handledOn = 0;
  std::thread::id osThread;
  // Both variables are written on the probe thread. Reading them afterwards is in order because
  // Call returns only once the future is ready.
  ASSERT_TRUE(probe.Call([&] {
    handledOn = hx5::CurrentThreadId();
    osThread = std::this_thread::get_id();
  }));
  EXPECT_EQ(handledOn, probe.GetThreadId());
  EXPECT_NE(osThread, std::this_thread::get_id());
}

TEST_F(Hx5aThreadTest, StoppedTimerPostsOneEndNoticeAndLeavesTheMap) {
  ProbeThread& probe = Start(std::make_unique<ProbeThread>());
  std::uint32_t id = 0;
  // Timers are created, stopped and restarted through Call, so that this happens on the thread
  // that owns them.
  ASSERT_TRUE(probe.Call([&] { id = probe.CreateTimer(1000, 2030, 77); }));
  ASSERT_NE(id, 0u);
  for (std::size_t tick = 1; tick <= 2; ++tick) {
    // The thread has to be in its timed wait before the clock moves, so each advance of 1000 ends
    // exactly one wait.
    ASSERT_TRUE(clock_.WaitForSleepers(1));
    clock_.Advance(1000);
    ASSERT_TRUE(Eventually([&] { return probe.CountSeen(2030) == tick; }));
  }
  const Seen first = probe.SeenOf(2030).front();
  // A tick carries the timer id in wParam and the caller's value in lParam.
  EXPECT_EQ(first.wParam, id);
  EXPECT_EQ(first.lParam, 77);

  ASSERT_TRUE(probe.Call([&] {
    EXPECT_EQ(probe.StopTimer(id), id);
    EXPECT_EQ(probe.TimerCount(), 1u) << "a stopped timer stays until its end notice";
  }));
  ASSERT_TRUE(Eventually([&] { return probe.TimerCount() == 0; }));
  // Five more periods: a timer that was still running would post further ticks within the real
  // sleep that follows.
  clock_.Advance(5000);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(probe.TimerEndings(id), 1);
  EXPECT_EQ(probe.CountSeen(2030), 2u);
  // Once the end notice has been handled the id is unknown, and all three calls answer 0 instead
  // of the id.
  ASSERT_TRUE(probe.Call([&] {
    EXPECT_EQ(probe.StopTimer(id), 0u);
    EXPECT_EQ(probe.SuspendTimer(id), 0u);
    EXPECT_EQ(probe.RestartTimer(id, 10, 2031, 0), 0u);
  }));
}

TEST_F(Hx5aThreadTest, TimersNeedNoThreadOfTheirOwn) {
  ProbeThread& probe = Start(std::make_unique<ProbeThread>());
  // An empty call makes sure the probe thread is up and running before threads are counted.
  ASSERT_TRUE(probe.Call([] {}));
  const std::size_t threads = hx5test::ThreadCount();
  std::vector<std::uint32_t> ids;
  ASSERT_TRUE(probe.Call([&] {
    for (std::uint32_t period : {1000u, 5000u, 60000u}) ids.push_back(probe.CreateTimer(period, 2030, 0));
    probe.SuspendTimer(ids[0]);
    probe.RestartTimer(ids[0], 1000, 2030, 0);
  }));
  EXPECT_EQ(hx5test::ThreadCount(), threads);
  // The thread's own wait is the one that ends with the next tick.
  ASSERT_TRUE(clock_.WaitForSleepers(1));
  // Three timers but just one sleeper: the thread waits once, for the nearest tick, and no helper
  // threads wait beside it.
  EXPECT_FALSE(clock_.WaitForSleepers(2, 50));
  clock_.Advance(1000);
  ASSERT_TRUE(Eventually([&] { return probe.CountSeen(2030) == 1; }));
  // Of the periods 1000, 5000 and 60000 only the first is due. It was suspended and restarted, and
  // still ticks under its old id.
  EXPECT_EQ(probe.SeenOf(2030).front().wParam, ids[0]);
}

// A thread that was busy for three periods finds three ticks, as a seconds
// counter needs.
TEST_F(Hx5aThreadTest, ABusyThreadFindsATickForEveryPeriodThatPassed) {
  ProbeThread& probe = Start(std::make_unique<ProbeThread>());
  std::uint32_t id = 0;
  ASSERT_TRUE(probe.Call([&] { id = probe.CreateTimer(1000, 2030, 0); }));
  std::promise<void> release;
  // Shared, so the lambda can hold a copy of the future that stays valid on the other thread.
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> busy{false};
  // Posted directly, because Call would wait for the blocked function to finish.
  ASSERT_TRUE(probe.PostMessageWithRetry(ProbeThread::kCall, 0, 0, 100,
                                         std::make_unique<std::packaged_task<void()>>([&busy, released] {
                                           busy = true;
                                           released.wait();
                                         })));
  ASSERT_TRUE(Eventually([&] { return busy.load(); }));
  // 3500 covers the ticks due at 1000, 2000 and 3000. The next one is due at 4000, so 499 more
  // must bring nothing and one more brings it.
  clock_.Advance(3500);
  release.set_value();
  ASSERT_TRUE(Eventually([&] { return probe.CountSeen(2030) == 3; }));
  ASSERT_TRUE(clock_.WaitForSleepers(1));
  clock_.Advance(499);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(probe.CountSeen(2030), 3u) << "the next tick comes on the period, not after the busy time";
  clock_.Advance(1);
  ASSERT_TRUE(Eventually([&] { return probe.CountSeen(2030) == 4; }));
  for (const Seen& tick : probe.SeenOf(2030)) EXPECT_EQ(tick.wParam, id);
}

TEST_F(Hx5aThreadTest, SuspendedTimerPostsNothingUntilRestarted) {
  ProbeThread& probe = Start(std::make_unique<ProbeThread>());
  std::uint32_t id = 0;
  ASSERT_TRUE(probe.Call([&] { id = probe.CreateTimer(1000, 2030, 1); }));
  ASSERT_TRUE(clock_.WaitForSleepers(1));
  ASSERT_TRUE(probe.Call([&] { EXPECT_EQ(probe.SuspendTimer(id), id); }));
  // Sixty periods pass, so a suspended timer that still counted would be seen.
  clock_.Advance(60000);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(probe.CountSeen(2030), 0u);

  // A restart replaces the period, the message and the value but keeps the id; the old message
  // 2030 must not appear again.
  ASSERT_TRUE(probe.Call([&] { EXPECT_EQ(probe.RestartTimer(id, 500, 2031, 9), id); }));
  ASSERT_TRUE(clock_.WaitForSleepers(1));
  clock_.Advance(500);
  ASSERT_TRUE(Eventually([&] { return probe.CountSeen(2031) == 1; }));
  EXPECT_EQ(probe.SeenOf(2031).front().wParam, id);
  EXPECT_EQ(probe.SeenOf(2031).front().lParam, 9);
  EXPECT_EQ(probe.CountSeen(2030), 0u);
}

TEST_F(Hx5aThreadTest, QuitStopsTimersAndChildrenThenTellsTheOwnerOnce) {
  ProbeThread& parent = Start(std::make_unique<ProbeThread>(me_));
  std::uint32_t timer = 0;
  ASSERT_TRUE(parent.Call([&] {
    timer = parent.CreateTimer(60000, 2030, 0);
    // The child is given the parent's id as its owner, so its end notice goes to the parent and
    // not to the test.
    auto child = std::make_unique<ProbeThread>(parent.GetThreadId());
    EXPECT_TRUE(parent.StartChildThread(std::move(child)));
  }));
  EXPECT_EQ(parent.ChildCount(), 1u);
  EXPECT_EQ(parent.TimerCount(), 1u);

  const std::uint64_t start = clock_.Elapsed();
  ASSERT_TRUE(parent.PostQuit(3));
  // The first round asks both to end and sleeps; their end notices queue up.
  ASSERT_TRUE(Eventually([&] {
    // The two pending messages are the end notices of the timer and of the child. Waiting for both
    // before the clock moves makes sure the parent finds them after one round, which the exact 200
    // below relies on.
    return clock_.WaitForSleepers(1, 0) && hx5::PendingMessageCount(parent.GetThreadId()) == 2;
  }));
  ASSERT_TRUE(DriveClockUntil([&] { return !ChildEndNotices().empty(); }));
  EXPECT_EQ(clock_.Elapsed() - start, 200u) << "ends after the first round";
  parent.WaitForEnd();
  std::this_thread::sleep_for(50ms);
  const std::vector<Seen> notices = ChildEndNotices();
  ASSERT_EQ(notices.size(), 1u);
  // The notice carries the exit code in wParam and the id of the ended thread in lParam.
  EXPECT_EQ(notices[0].wParam, 3u);
  EXPECT_EQ(notices[0].lParam, parent.GetThreadId());
  EXPECT_EQ(parent.GetExitCode(), 3);
  EXPECT_EQ(parent.TimerCount(), 0u);
  EXPECT_EQ(parent.ChildCount(), 0u);
  EXPECT_EQ(parent.TimerEndings(timer), 1);
  EXPECT_TRUE(parent.IsEnded());
  EXPECT_TRUE(parent.PostQuit(0)) << "an ended thread counts as asked";
}

TEST_F(Hx5aThreadTest, ChildIgnoringTheQuitDelaysTheEndBy26RoundsOnly) {
  ProbeThread& parent = Start(std::make_unique<ProbeThread>(me_));
  ThreadId child = 0;
  ASSERT_TRUE(parent.Call([&] {
    auto stubborn = std::make_unique<IgnoresQuitThread>(parent.GetThreadId());
    // The id is kept before the object is moved to the parent, because the test must reach the
    // child later.
    child = stubborn->GetThreadId();
    EXPECT_TRUE(parent.StartChildThread(std::move(stubborn)));
  }));

  const std::uint64_t start = clock_.Elapsed();
  ASSERT_TRUE(parent.PostQuit(4));
  ASSERT_TRUE(DriveClockUntil([&] { return !ChildEndNotices().empty(); }));
  // 26 rounds of 200 make 5,200 on the fake clock. One round more or less fails the comparison.
  EXPECT_EQ(clock_.Elapsed() - start, 26u * 200u);
  parent.WaitForEnd();
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(ChildEndNotices().size(), 1u);
  EXPECT_EQ(parent.GetExitCode(), 4);
  EXPECT_EQ(parent.ChildCount(), 1u) << "the child was given up on, not deleted";

  // The stubborn child still runs; end it so that its owner can be deleted.
  ASSERT_TRUE(hx5::PostThreadMessage(child, hx5::WM_QUIT));
}

TEST_F(Hx5aThreadTest, WorkerLeavesTheChildMapWhenItNotifies) {
  ProbeThread& owner = Start(std::make_unique<ProbeThread>());
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  std::atomic<ThreadId> ranAs{0};
  ThreadId worker = 0;
  ASSERT_TRUE(owner.Call([&] {
    // The worker waits at the gate, so the child count of 1 can be checked without racing against
    // its end.
    worker = owner.BeginWorkerThread([&ranAs, opened](CHx5aThread& self) {
      ranAs = hx5::CurrentThreadId();
      opened.wait();
      // The notice takes the worker out of its owner's map, which is how the count falls to 0.
      self.PostNotifyMessage(9);
    });
  }));
  ASSERT_NE(worker, 0u);
  EXPECT_EQ(owner.ChildCount(), 1u);
  gate.set_value();
  EXPECT_TRUE(Eventually([&] { return owner.ChildCount() == 0; }));
  EXPECT_EQ(ranAs, worker);
}

TEST_F(Hx5aThreadTest, ThreadWhoseStartFailsStillTellsItsOwner) {
  // Start expects CreateThread to succeed here too: the failing initialisation runs later and
  // shows only in the notice and the ended state.
  FailsInitThread& thread = Start(std::make_unique<FailsInitThread>(me_));
  ASSERT_TRUE(Eventually([&] { return !ChildEndNotices().empty(); }));
  thread.WaitForEnd();
  EXPECT_EQ(ChildEndNotices().size(), 1u);
  EXPECT_EQ(ChildEndNotices()[0].lParam, thread.GetThreadId());
  EXPECT_TRUE(thread.IsEnded());
}

TEST(Hx5aThreadLockTest, SingleLockHeldUntilReleased) {
  hx5::CriticalSection section;
  // Asked from another thread, because a lock has to keep others out; a try by the holder would
  // say nothing about that.
  auto otherCanTake = [&] { return hx5test::OtherThreadCanTake(section); };
  std::unique_ptr<hx5::SingleLock> lock;
  CHx5aThread::AcquireSingleLock(lock, section);
  EXPECT_FALSE(otherCanTake());
  CHx5aThread::ReleaseSingleLock(lock);
  // Releasing also clears the pointer, so the lock object is gone and not merely unlocked.
  EXPECT_EQ(lock, nullptr);
  EXPECT_TRUE(otherCanTake());
}

TEST(Hx5aThreadStaggerTest, DelayFollowsTheLastOctetOfTheOwnAddress) {
  struct Case {
    const char* address;
    int delay;
  };
  // The delay is 30 times the last octet modulo 64 plus one: 64 gives 30, 63 gives 64 times 30 =
  // 1920, and 255 gives 1920 as well. In "10.258" the last part spans several octets and its
  // lowest is 2, hence 90. Text that is no address gets the longest delay.
  const Case cases[] = {
      {"10.1.2.64", 30},   {"10.1.2.63", 1920}, {"*10.1.2.3", 1920}, {"10.1.2.0", 30},
      {"10.1.2.1", 60},    {"10.1.2.255", 1920}, {"", 1920},         {"10.258", 90},
      {"10.1.2.x", 1920},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CHx5aThread::StaggerDelayFor(c.address), c.delay) << c.address;
  }
}

TEST(Hx5aThreadStaggerTest, DelayComesFromTheConfiguredAddress) {
  hx5test::TempRoot temp;
  // Cleared so that the address is read afresh from the values written below, and cleared again at
  // the end so that it does not reach later tests.
  ResetSystemInfoCache();
  hx5::RegistryStore registry;
  ASSERT_TRUE(registry.SetString(hx5::kProductKey, "My IP", "10.1.2.64"));
  ASSERT_TRUE(registry.SetDword(hx5::kProductKey, "InstallType", 1));
  // The last octet is 64, so the remainder is 0 and the shortest delay results, which cannot be
  // mistaken for the 1920 of an unreadable address.
  EXPECT_EQ(CHx5aThread::GetStaggerDelay(), 30);
  ResetSystemInfoCache();
}

}  // namespace

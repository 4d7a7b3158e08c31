/*
 * Exercises per-thread message queues: posting, ownership of attached objects, thread ids, tasks
 * and timers. The fixture gives each test its own queue under me_, so most tests post to
 * themselves and read back with GetMessage, which blocks, or PeekMessage, which does not unless
 * given a time. An id exists apart from its queue: it is reserved, its queue opened, perhaps
 * adopted by a thread, and finally released. Counted::live tells how many attached objects exist,
 * so a leak or an early free shows as a wrong count.
 */
#include "platform/thread_messages.h"

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>  // also the clocks: <chrono> itself does not compile for CP932
#include <vector>

#include <gtest/gtest.h>

#include "support/own_queue_test.h"

#include "platform/time_source.h"

namespace {

using namespace std::chrono_literals;
using hx5::ThreadId;
using hx5::ThreadMessage;

using hx5test::Counted;

using ThreadMessagesTest = hx5test::OwnQueueTest;

TEST_F(ThreadMessagesTest, MessagesArriveInOrderUntilQuit) {
  ASSERT_TRUE(hx5::PostThreadMessage(me_, 2030, 1, -1));
  // This value needs 36 bits, so it would come back changed if wParam were cut to 32.
  ASSERT_TRUE(hx5::PostThreadMessage(me_, 2031, 0xFFFFFFFF0ull, 7));
  ASSERT_TRUE(hx5::PostThreadMessage(me_, hx5::WM_QUIT, 42));
  ASSERT_TRUE(hx5::PostThreadMessage(me_, 2032));

  ThreadMessage m;
  ASSERT_TRUE(hx5::GetMessage(m));
  EXPECT_EQ(m.message, 2030u);
  EXPECT_EQ(m.wParam, 1u);
  EXPECT_EQ(m.lParam, -1);
  ASSERT_TRUE(hx5::GetMessage(m));
  EXPECT_EQ(m.message, 2031u);
  EXPECT_EQ(m.wParam, 0xFFFFFFFF0ull);
  // WM_QUIT makes GetMessage return false, yet the message is filled in, so the exit code 42 can
  // be read from wParam. What was posted after it stays in the queue.
  EXPECT_FALSE(hx5::GetMessage(m));
  EXPECT_EQ(m.message, hx5::WM_QUIT);
  EXPECT_EQ(m.wParam, 42u);
  ASSERT_TRUE(hx5::PeekMessage(m));
  EXPECT_EQ(m.message, 2032u);
  EXPECT_FALSE(hx5::PeekMessage(m));
}

TEST_F(ThreadMessagesTest, AttachedObjectTravelsAndComesBackAsItsType) {
  ASSERT_TRUE(hx5::PostThreadMessage(me_, 2031, 0, 0, std::make_unique<Counted>(5)));
  ThreadMessage m;
  ASSERT_TRUE(hx5::GetMessage(m));
  // A Take with the wrong type yields null and leaves the object in the message, so the right type
  // can still take it below.
  EXPECT_EQ(m.object.Take<std::string>(), nullptr) << "taken as another type";
  ASSERT_TRUE(m.object);
  std::unique_ptr<Counted> object = m.object.Take<Counted>();
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(object->value, 5);
  EXPECT_FALSE(m.object);
  object.reset();
  EXPECT_EQ(Counted::live, 0);

  // An object the receiver leaves goes with the message.
  ASSERT_TRUE(hx5::PostThreadMessage(me_, 2031, 0, 0, std::make_unique<Counted>(6)));
  ASSERT_TRUE(hx5::GetMessage(m));
  EXPECT_EQ(Counted::live, 1);
  // Overwriting the message destroys the object it still held.
  m = {};
  EXPECT_EQ(Counted::live, 0);
}

TEST_F(ThreadMessagesTest, FailedPostsFreeTheAttachedObject) {
  struct Case {
    const char* name;
    // A function rather than an id, so that each id is created and brought into its state only
    // when its case runs.
    ThreadId (*target)();
  };
  const Case cases[] = {
      {"never handed out", [] { return ThreadId{0}; }},
      {"gone", [] {
         const ThreadId id = hx5::NewThreadId();
         hx5::ReleaseThreadId(id);
         return id;
       }},
      {"queue not open yet", [] { return hx5::NewThreadId(); }},
      {"queue closed", [] {
         const ThreadId id = hx5::NewThreadId();
         hx5::OpenMessageQueue(id);
         hx5::CloseMessageQueue(id);
         return id;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ThreadId target = c.target();
    EXPECT_FALSE(hx5::PostThreadMessage(target, 2031, 0, 0, std::make_unique<Counted>()));
    // The post took ownership of the object, so a refusal has to destroy it; the caller has no
    // pointer left to free.
    EXPECT_EQ(Counted::live, 0);
    // Also reached with id 0 and with an id that its case has already released.
    hx5::ReleaseThreadId(target);
  }
}

TEST_F(ThreadMessagesTest, FullQueueRefusesAndFreesTheObject) {
  for (std::size_t i = 0; i < hx5::kMaxPendingMessages; ++i) {
    // The index travels in wParam, so the first message taken below must carry 0: the refused post
    // pushed nothing out.
    ASSERT_TRUE(hx5::PostThreadMessage(me_, 2030, i)) << i;
  }
  EXPECT_FALSE(hx5::PostThreadMessage(me_, 2031, 0, 0, std::make_unique<Counted>()));
  EXPECT_EQ(Counted::live, 0);
  EXPECT_EQ(hx5::PendingMessageCount(me_), hx5::kMaxPendingMessages);

  ThreadMessage m;
  ASSERT_TRUE(hx5::GetMessage(m));
  EXPECT_EQ(m.wParam, 0u);
  EXPECT_TRUE(hx5::PostThreadMessage(me_, 2031)) << "room again after one was taken";
}

TEST_F(ThreadMessagesTest, TryPostLeavesARefusedMessageWithTheCaller) {
  const ThreadId notYet = hx5::NewThreadId();
  ThreadMessage m{2031, 1, 2, std::make_unique<Counted>(9)};
  // The message is passed by reference and emptied only on success. PostThreadMessage, in
  // contrast, frees the object when it is refused.
  EXPECT_FALSE(hx5::TryPostThreadMessage(notYet, m));
  ASSERT_NE(m.object.Get<Counted>(), nullptr);
  EXPECT_EQ(m.object.Get<Counted>()->value, 9);

  ASSERT_TRUE(hx5::OpenMessageQueue(notYet));
  EXPECT_TRUE(hx5::TryPostThreadMessage(notYet, m));
  EXPECT_FALSE(m.object);
  // The message here is empty, so the one live object is the one in the queue.
  EXPECT_EQ(Counted::live, 1);
  hx5::ReleaseThreadId(notYet);  // closes the queue with the message in it
  EXPECT_EQ(Counted::live, 0);
}

TEST_F(ThreadMessagesTest, ClosingAQueueFreesWhatWaitsAndLaterPostsFail) {
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(hx5::PostThreadMessage(me_, 2031, 0, 0, std::make_unique<Counted>()));
  }
  EXPECT_EQ(Counted::live, 3);
  hx5::CloseMessageQueue(me_);
  EXPECT_EQ(Counted::live, 0);
  EXPECT_FALSE(hx5::HasMessageQueue(me_));
  EXPECT_FALSE(hx5::PostThreadMessage(me_, 2031));
  ThreadMessage m;
  // With the queue gone, GetMessage reports a quit of its own making, so an ordinary message loop
  // ends.
  EXPECT_FALSE(hx5::GetMessage(m)) << "no queue: the loop ends instead of blocking";
  EXPECT_EQ(m.message, hx5::WM_QUIT);
}

TEST_F(ThreadMessagesTest, IdExistsBeforeItsQueueAndEndedMarkIsKeptById) {
  const ThreadId id = hx5::NewThreadId();
  EXPECT_NE(id, me_);
  EXPECT_FALSE(hx5::IsThreadEnded(id));
  EXPECT_FALSE(hx5::PostThreadMessage(id, 2030));
  ASSERT_TRUE(hx5::OpenMessageQueue(id));
  EXPECT_TRUE(hx5::PostThreadMessage(id, 2030));

  // The ended mark and the queue are separate: marking leaves the queue open, and only the release
  // closes it. The id stays known as ended afterwards and cannot get a new queue.
  hx5::SetThreadEnded(id);
  EXPECT_TRUE(hx5::IsThreadEnded(id));
  EXPECT_TRUE(hx5::PostThreadMessage(id, 2030)) << "an ending thread still takes messages";
  hx5::ReleaseThreadId(id);
  EXPECT_TRUE(hx5::IsThreadEnded(id));
  EXPECT_FALSE(hx5::OpenMessageQueue(id));
}

TEST_F(ThreadMessagesTest, ThreadThatEndedIsGoneAndRefusesPosts) {
  // The two promises hold the worker between its post and its end: idOf hands out its id, and
  // mayEnd lets it finish once the checks on the living thread are done.
  std::promise<ThreadId> idOf;
  std::promise<void> mayEnd;
  std::thread worker([&] {
    const ThreadId id = hx5::CurrentThreadId();
    hx5::OpenMessageQueue(id);
    hx5::PostThreadMessage(id, 2031, 0, 0, std::make_unique<Counted>());
    idOf.set_value(id);
    mayEnd.get_future().wait();
  });
  const ThreadId id = idOf.get_future().get();
  EXPECT_FALSE(hx5::IsThreadEnded(id));
  EXPECT_EQ(Counted::live, 1);
  mayEnd.set_value();
  worker.join();
  // The worker releases nothing itself, so its queue must have been closed as part of the thread's
  // end.
  EXPECT_EQ(Counted::live, 0) << "the waiting message's object was freed with the thread";
  EXPECT_TRUE(hx5::IsThreadEnded(id));
  EXPECT_FALSE(hx5::PostThreadMessage(id, 2031, 0, 0, std::make_unique<Counted>()));
  EXPECT_EQ(Counted::live, 0);
}

TEST_F(ThreadMessagesTest, AdoptedIdBelongsToTheStartedThread) {
  const ThreadId reserved = hx5::NewThreadId();
  ASSERT_TRUE(hx5::OpenMessageQueue(reserved));
  // Posted before any thread has the id; the message waits in the queue until the adopting thread
  // reads it.
  ASSERT_TRUE(hx5::PostThreadMessage(reserved, 2031, 0, 0, std::make_unique<Counted>(3)));
  auto received = std::async(std::launch::async, [reserved] {
    hx5::AdoptThreadId(reserved);
    ThreadMessage m;
    const bool got = hx5::GetMessage(m) && hx5::CurrentThreadId() == reserved;
    // Minus one reports a failed read or an id that was not adopted, which the expected 3 cannot
    // be confused with.
    return got ? m.object.Take<Counted>()->value : -1;
  });
  EXPECT_EQ(received.get(), 3);
  // The thread behind an async future has completed when get returns, so its id is already marked
  // as ended.
  EXPECT_TRUE(hx5::IsThreadEnded(reserved));
}

TEST_F(ThreadMessagesTest, PostersOnManyThreadsLoseNothingAndKeepTheirOrder) {
  constexpr int kPosters = 4;
  constexpr int kEach = 2000;
  std::vector<std::thread> posters;
  for (int p = 0; p < kPosters; ++p) {
    posters.emplace_back([this, p] {
      for (int i = 0; i < kEach; ++i) {
        while (!hx5::PostThreadMessage(me_, 2030, p, i)) std::this_thread::yield();  // full: retry
      }
    });
  }
  // The next lParam expected from each poster, indexed by wParam. Order is required within one
  // poster only; the four may interleave freely over the 8000 messages.
  std::vector<int> next(kPosters, 0);
  for (int received = 0; received < kPosters * kEach; ++received) {
    ThreadMessage m;
    ASSERT_TRUE(hx5::GetMessage(m));
    ASSERT_EQ(m.lParam, next[m.wParam]) << "poster " << m.wParam;
    ++next[m.wParam];
  }
  for (auto& poster : posters) poster.join();
}

TEST_F(ThreadMessagesTest, GetMessageWaitsForAPostFromAnotherThread) {
  auto poster = std::async(std::launch::async, [this] {
    // The pause makes it likely that the reader is already blocked when the post comes.
    std::this_thread::sleep_for(20ms);
    return hx5::PostThreadMessage(me_, 2033, 8);
  });
  ThreadMessage m;
  ASSERT_TRUE(hx5::GetMessage(m));
  EXPECT_EQ(m.message, 2033u);
  EXPECT_TRUE(poster.get());
}

TEST_F(ThreadMessagesTest, TimedPeekWaitsOnTheTimeSource) {
  hx5::FakeTimeSource fake;
  hx5::SetTimeSource(&fake);
  // A peek for up to a second on its own thread; the message it got, or 0.
  auto peekFor = [](ThreadId reserved) {
    // Opened before the thread starts, so a post to the id succeeds however late the thread adopts
    // it.
    hx5::OpenMessageQueue(reserved);
    return std::async(std::launch::async, [reserved] {
      hx5::AdoptThreadId(reserved);
      ThreadMessage m;
      return hx5::PeekMessage(m, 1000) ? m.message : 0u;
    });
  };

  const ThreadId first = hx5::NewThreadId();
  auto answered = peekFor(first);
  // The peek must be waiting on the fake clock first, so that the post ends a wait in progress.
  ASSERT_TRUE(fake.WaitForSleepers(1));
  ASSERT_TRUE(hx5::PostThreadMessage(first, 2030));
  EXPECT_EQ(answered.get(), 2030u);

  auto timedOut = peekFor(hx5::NewThreadId());
  ASSERT_TRUE(fake.WaitForSleepers(1));
  // One millisecond short of the 1000 the peek may wait; the last one below ends it with no
  // message, which reads as 0.
  fake.Advance(999);
  EXPECT_EQ(timedOut.wait_for(20ms), std::future_status::timeout);
  fake.Advance(1);
  EXPECT_EQ(timedOut.get(), 0u);
  // The fake clock is a local, so it is detached before it goes out of scope.
  hx5::SetTimeSource(nullptr);
}

TEST_F(ThreadMessagesTest, TasksRunInQueueOrderInsideTheLoopAndDieWithTheQueue) {
  std::vector<std::string> order;
  ASSERT_TRUE(hx5::PostThreadTask(me_, [&] { order.push_back("task 1"); }));
  ASSERT_TRUE(hx5::PostThreadMessage(me_, 2030));
  ASSERT_TRUE(hx5::PostThreadTask(me_, [&] { order.push_back("task 2"); }));
  ASSERT_TRUE(hx5::PostThreadMessage(me_, hx5::WM_QUIT, 3));

  ThreadMessage m;
  // This one call runs task 1 on the way and returns with 2030. The next runs task 2 and then
  // meets the quit, so tasks are not handed to the caller as messages.
  ASSERT_TRUE(hx5::GetMessage(m));
  order.push_back(std::to_string(m.message));
  EXPECT_FALSE(hx5::GetMessage(m));
  EXPECT_EQ(m.wParam, 3u);
  EXPECT_EQ(order, (std::vector<std::string>{"task 1", "2030", "task 2"}));
  EXPECT_FALSE(hx5::PeekMessage(m)) << "a task came out of the loop";

  // A task still queued when the queue closes never runs, and frees what it holds.
  auto held = std::make_shared<Counted>(1);
  ASSERT_TRUE(hx5::PostThreadTask(me_, [held, &order] { order.push_back("late"); }));
  // The queued task now holds the only reference, so the count of 1 below is its copy and must
  // drop to 0 when the queue closes.
  held.reset();
  EXPECT_EQ(Counted::live, 1);
  hx5::CloseMessageQueue(me_);
  EXPECT_EQ(Counted::live, 0);
  EXPECT_EQ(order.size(), 3u);
  EXPECT_FALSE(hx5::PostThreadTask(me_, [] {}));
}

// The queue's timers on a fake clock: the ticks are there for whoever takes
// the next message, one per period that passed, in the order of their time
// among the posts.
class QueueTimerTest : public hx5test::OwnQueueTest {
 protected:
  // The base fixture goes first here and last in TearDown, so the fake clock is attached only
  // while the base setup stands.
  void SetUp() override {
    hx5test::OwnQueueTest::SetUp();
    hx5::SetTimeSource(&clock_);
  }
  void TearDown() override {
    hx5::SetTimeSource(nullptr);
    hx5test::OwnQueueTest::TearDown();
  }
  // What waits in the own queue now, as message numbers.
  std::vector<std::uint32_t> Waiting() {
    std::vector<std::uint32_t> messages;
    // Takes the messages as it lists them, so each call shows just what came in since the one
    // before.
    for (ThreadMessage m; hx5::PeekMessage(m);) messages.push_back(m.message);
    return messages;
  }
  // A thread for a reserved id with its queue open, taking one message.
  std::future<ThreadMessage> GetOn(ThreadId reserved) {
    return std::async(std::launch::async, [reserved] {
      hx5::AdoptThreadId(reserved);
      ThreadMessage m;
      // The result is not checked, since the caller looks at the message itself.
      hx5::GetMessage(m);
      return m;
    });
  }

  hx5::FakeTimeSource clock_;
};

TEST_F(QueueTimerTest, EveryPeriodThatPassedGivesOneTickInTimeOrderWithThePosts) {
  // After the queue and the timer's own id come the period, the message number, and the wParam and
  // lParam that each tick carries. The second timer leaves the last two out.
  ASSERT_TRUE(hx5::SetQueueTimer(me_, 7, 1000, 2040, 7, -3));
  ASSERT_TRUE(hx5::SetQueueTimer(me_, 8, 1500, 2041));
  clock_.Advance(999);
  EXPECT_TRUE(Waiting().empty()) << "ticked early";
  clock_.Advance(2001);  // 3000: ticks of 1000, 1500, 2000, 3000 and 3000
  ASSERT_TRUE(hx5::PostThreadMessage(me_, 2030));
  ThreadMessage first;
  ASSERT_TRUE(hx5::PeekMessage(first));
  EXPECT_EQ(first.message, 2040u);
  EXPECT_EQ(first.wParam, 7u);
  EXPECT_EQ(first.lParam, -3);
  // The first tick, at 1000, was taken above. Left are 1500 (2041), 2000 (2040), and at 3000 both
  // timers, 7 before 8, followed by the post made at that time.
  EXPECT_EQ(Waiting(), (std::vector<std::uint32_t>{2041, 2040, 2040, 2041, 2030}));

  // Setting a timer again starts its period anew; INFINITE holds it.
  clock_.Advance(500);
  // It is now 3500. On its old rhythm timer 7 would tick at 4000; set anew, it is due at 4500, so
  // the next 999 ms stay quiet.
  ASSERT_TRUE(hx5::SetQueueTimer(me_, 7, 1000, 2040, 7, 0));
  ASSERT_TRUE(hx5::SetQueueTimer(me_, 8, hx5::INFINITE, 2041));
  clock_.Advance(999);
  EXPECT_TRUE(Waiting().empty());
  clock_.Advance(1);
  // Timer 8 would also have been due at 4500, so a single tick shows that INFINITE held it.
  EXPECT_EQ(Waiting(), std::vector<std::uint32_t>{2040});
  EXPECT_TRUE(hx5::KillQueueTimer(me_, 7));
  // The result tells whether there was a timer to remove, so a second removal gives false.
  EXPECT_FALSE(hx5::KillQueueTimer(me_, 7));
  clock_.Advance(60000);
  EXPECT_TRUE(Waiting().empty());
}

TEST_F(QueueTimerTest, AWaitForMessagesEndsWhenATimerIsDue) {
  const ThreadId other = hx5::NewThreadId();
  ASSERT_TRUE(hx5::OpenMessageQueue(other));
  auto got = GetOn(other);
  // Without a timer the wait has no end.
  EXPECT_FALSE(clock_.WaitForSleepers(1, 100));
  // A timer set from outside ends it at its time.
  ASSERT_TRUE(hx5::SetQueueTimer(other, 1, 500, 2040));
  // Setting the timer has to rouse a wait that had no end and turn it into a timed one, which is
  // when a sleeper appears on the clock.
  ASSERT_TRUE(clock_.WaitForSleepers(1));
  clock_.Advance(499);
  // The timer is due at 500; at 499 the thread must still be waiting.
  EXPECT_EQ(got.wait_for(20ms), std::future_status::timeout);
  clock_.Advance(1);
  EXPECT_EQ(got.get().message, 2040u);
  hx5::ReleaseThreadId(other);
}

TEST_F(QueueTimerTest, AClosedQueueHasNoTimers) {
  const ThreadId unopened = hx5::NewThreadId();
  EXPECT_FALSE(hx5::SetQueueTimer(unopened, 1, 500, 2040)) << "a queue that is not open";
  hx5::ReleaseThreadId(unopened);
  ASSERT_TRUE(hx5::SetQueueTimer(me_, 1, 500, 2040));
  hx5::CloseMessageQueue(me_);
  // Reopened under the same id, so that a timer left over from the old queue would have somewhere
  // to deliver. At a period of 500, the 5000 ms below would bring ten ticks.
  ASSERT_TRUE(hx5::OpenMessageQueue(me_));
  clock_.Advance(5000);
  EXPECT_TRUE(Waiting().empty()) << "a timer outlived its queue";
}

}  // namespace

// Process-wide state of the service: the UPS event record, posting to the
// well-known threads, the service phase and the exclusive-use table.
#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <thread>  // also the clocks: <chrono> itself does not compile for CP932

#include "agent/state/shared_state.h"
#include "common/hx5a_thread.h"
#include "platform/time_source.h"
#include "support/own_queue_test.h"

namespace {

using namespace std::chrono_literals;

using hx5test::Counted;

TEST(EventRecord, IsSixteenBytesInItsFieldOrder) {
  const CHx5mEventRecord record(0x11223344u, 0x5566, 0x7788, 0x99AA, 0xBBCCDDEEu);
  std::uint8_t bytes[16];
  std::memcpy(bytes, &record, sizeof bytes);
  // Lowest byte first within each field: 0x11223344 is stored as 44 33 22 11. The values have no
  // byte in common, so swapped fields cannot pass.
  const std::uint8_t expected[16] = {0x44, 0x33, 0x22, 0x11, 0x66, 0x55, 0x88, 0x77,
                                     0xAA, 0x99, 0,    0,    0xEE, 0xDD, 0xCC, 0xBB};
  // Compared in two parts because bytes 10 and 11 are padding: the fields before them take 4 + 2 +
  // 2 + 2 = 10 bytes, and the last 32-bit field is aligned to 12. Padding has no defined content.
  EXPECT_EQ(std::memcmp(bytes, expected, 10), 0);
  EXPECT_EQ(std::memcmp(bytes + 12, expected + 12, 4), 0);
}

TEST(EventRecord, IsStampedWithTheCurrentTime) {
  hx5::FakeTimeSource clock(0, 1234567890);
  hx5::SetTimeSource(&clock);
  const CHx5mEventRecord record(237, 0, CHx5mEventRecord::kAllSegments, 0);
  // The clock can go at once, because the constructor has already stored the time in the record.
  hx5::SetTimeSource(nullptr);
  EXPECT_EQ(record.time, 1234567890u);
  EXPECT_EQ(record.eventCode, 237);
  EXPECT_EQ(record.loadSegment, 255);
}

// The test's own thread stands in for a well-known thread.
class KnownThreadPosts : public hx5test::OwnQueueTest {
 protected:
  // Clears each role before the base class cleans up, so that none still names this thread when
  // the next test starts.
  void TearDown() override {
    for (auto thread : kAll) hx5m::SetKnownThreadId(thread, 0);
    OwnQueueTest::TearDown();
  }

  static constexpr hx5m::KnownThread kAll[] = {
      hx5m::KnownThread::kServiceControl, hx5m::KnownThread::kControl,
      hx5m::KnownThread::kProtocol, hx5m::KnownThread::kSelfTest,
      hx5m::KnownThread::kLogMeasure};
};

TEST_F(KnownThreadPosts, ReachLiveThreadsAndFreeTheObjectOtherwise) {
  using Post = bool (*)(std::uint32_t, std::uint64_t, std::int64_t, hx5::AttachedObject);
  struct Helper {
    hx5m::KnownThread thread;
    Post post;
  };
  const Helper helpers[] = {{hx5m::KnownThread::kControl, &hx5m::PostToControl},
                            {hx5m::KnownThread::kProtocol, &hx5m::PostToProtocol},
                            {hx5m::KnownThread::kSelfTest, &hx5m::PostToSelfTest},
                            {hx5m::KnownThread::kLogMeasure, &hx5m::PostToLogMeasure}};

  // An id that was really handed out and then given back. Unlike 0, it looks valid, so the helper
  // has to find out that nobody receives there.
  const hx5::ThreadId ended = hx5::NewThreadId();
  hx5::ReleaseThreadId(ended);
  struct Target {
    const char* name;
    hx5::ThreadId id;
    bool posted;
  };
  const Target targets[] = {{"live", me_, true}, {"unknown", 0, false}, {"ended", ended, false}};

  for (const Helper& helper : helpers) {
    for (const Target& target : targets) {
      SCOPED_TRACE(target.name);
      hx5m::SetKnownThreadId(helper.thread, target.id);
      // Real time, not a fake clock, so that a helper that sleeps and tries again would exceed the
      // limit.
      const auto start = std::chrono::steady_clock::now();
      // Ownership of the object passes to the helper whatever the outcome. On success it travels
      // with the message; on failure the helper must have destroyed it by the time it returns.
      EXPECT_EQ(helper.post(2400, 5, 6, std::make_unique<Counted>()), target.posted);
      EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms) << "no retries on ended threads";
      hx5::ThreadMessage m;
      if (target.posted) {
        ASSERT_TRUE(hx5::PeekMessage(m));
        EXPECT_EQ(m.message, 2400u);
        EXPECT_EQ(m.wParam, 5u);
        EXPECT_EQ(m.lParam, 6);
        EXPECT_EQ(Counted::live, 1);
        // Overwriting the message destroys the attached object, which brings the count from 1 back
        // to 0. From here on both outcomes meet the same checks.
        m = {};
      }
      // Shows that a successful post arrived once only and that a failed one left nothing in the
      // queue.
      EXPECT_FALSE(hx5::PeekMessage(m));
      EXPECT_EQ(Counted::live, 0);
    }
    hx5m::SetKnownThreadId(helper.thread, 0);
  }
}

TEST_F(KnownThreadPosts, ChangeNoticesReachTheControl) {
  hx5m::SetKnownThreadId(hx5m::KnownThread::kControl, me_);
  EXPECT_TRUE(hx5m::NotifyConfigChanged());
  EXPECT_TRUE(hx5m::NotifySegmentChanged(1));
  EXPECT_TRUE(hx5m::NotifyGroupChanged(2));
  // The argument of a notice travels in wParam; the configuration notice has none and sends 0. The
  // messages must arrive in the order of the calls.
  const std::pair<std::uint32_t, std::uint64_t> expected[] = {{2325, 0}, {2327, 1}, {2328, 2}};
  for (const auto& [message, wParam] : expected) {
    hx5::ThreadMessage m;
    ASSERT_TRUE(hx5::PeekMessage(m));
    EXPECT_EQ(m.message, message);
    EXPECT_EQ(m.wParam, wParam);
  }
  hx5m::SetKnownThreadId(hx5m::KnownThread::kControl, 0);
  EXPECT_FALSE(hx5m::NotifyConfigChanged()) << "no control";
}

TEST(ServicePhase, OnlyRises) {
  {
    hx5m::ServiceStatusLock lock;
    // Raising cannot lower the phase, so the start of the record is zeroed directly to be
    // independent of earlier tests in this process. The lock ends with the block, before the phase
    // functions are called.
    std::memset(hx5m::GetServiceStatus().Data(), 0, 8);
  }
  struct Step {
    std::uint32_t raise;
    std::uint32_t phase;
  };
  // Raising to 3 or 0 at phase 5 is ignored without an error, and the later step to 6 still works.
  for (const Step& step : {Step{1, 1}, Step{5, 5}, Step{3, 5}, Step{0, 5}, Step{6, 6}}) {
    hx5m::RaiseServicePhase(step.raise);
    EXPECT_EQ(hx5m::GetServicePhase(), step.phase) << "after raising to " << step.raise;
  }
  EXPECT_TRUE(hx5m::IsServicePhase(6));
  EXPECT_TRUE(hx5m::IsServicePhaseBetween(5, 6));
  // The phase is 6 here. The range 5 to 6 includes its upper end, while 1 to 5 ends one short.
  EXPECT_FALSE(hx5m::IsServicePhaseBetween(1, 5));
  hx5m::SetSocketState(1);
  EXPECT_TRUE(hx5m::IsSocketState(1));
  // Unlike the phase, the socket state may go back down.
  hx5m::SetSocketState(0);
  EXPECT_TRUE(hx5m::IsSocketState(0));
}

TEST(SharedFlags, ShutdownRequestsCoverSixtyFourSegmentsOnly) {
  hx5m::ClearAllShutdownRequests();
  for (int n : {0, 17, 63}) {
    hx5m::SetShutdownRequested(n);
    EXPECT_TRUE(hx5m::IsShutdownRequested(n)) << n;
  }
  // Numbers outside 0 to 63 are ignored, not folded into the range: taken modulo 64, 64 would hit
  // segment 0 and -1 segment 63, which are both set already.
  for (int n : {-1, 64, 1000}) {
    hx5m::SetShutdownRequested(n);
    EXPECT_FALSE(hx5m::IsShutdownRequested(n)) << n;
  }
  EXPECT_FALSE(hx5m::IsShutdownRequested(1));
  hx5m::ClearShutdownRequested(17);
  EXPECT_FALSE(hx5m::IsShutdownRequested(17));
  // Segments 0 and 63 are still set at this point, as only 17 was cleared on its own.
  hx5m::ClearAllShutdownRequests();
  EXPECT_FALSE(hx5m::IsShutdownRequested(0));
}

// The exclusive-use table on a fake clock.
class ExclusiveUse : public testing::Test {
 protected:
  // The table and the deferred request are shared by the process, so each test starts by emptying
  // them.
  void SetUp() override {
    hx5m::ResetExclusiveUse();
    hx5m::ClearDeferredDeviceRequest();
    hx5::SetTimeSource(&clock_);
  }
  void TearDown() override {
    // clock_ is a member of the fixture and must no longer be in use when that is destroyed.
    hx5::SetTimeSource(nullptr);
    hx5m::ResetExclusiveUse();
  }
  hx5::FakeTimeSource clock_;
};

TEST_F(ExclusiveUse, SlotHeldByAnotherAnswersItsReason) {
  EXPECT_EQ(hx5m::AcquireExclusiveUse(1, 49, 19, 0), 0) << "free slot";
  EXPECT_EQ(hx5m::GetExclusiveUseHolder(1), 49);
  EXPECT_EQ(hx5m::TestExclusiveUse(1, 49), 0) << "own slot";
  // The answer is the reason 49 gave when it took the slot. In the next call 18 brings its own
  // reason, 16, and still gets 19.
  EXPECT_EQ(hx5m::TestExclusiveUse(1, 18), 19);
  EXPECT_EQ(hx5m::AcquireExclusiveUse(1, 18, 16, 0), 19) << "at once without waiting";
  EXPECT_EQ(clock_.Elapsed(), 0u);
  EXPECT_EQ(hx5m::IsExclusiveUseMine(1, 49), hx5m::kAlreadyHolder);
  EXPECT_EQ(hx5m::IsExclusiveUseMine(1, 18), 0);
  // A free slot reports holder 0, so asking as 0 must not count as owning it.
  EXPECT_EQ(hx5m::IsExclusiveUseMine(2, 0), 0) << "nobody holds a free slot";
  EXPECT_EQ(hx5m::TestExclusiveUse(2, 18), 0) << "slots are separate";
  EXPECT_EQ(hx5m::TestExclusiveUse(4, 18), hx5m::kBadSlotAnswer);
  EXPECT_EQ(hx5m::AcquireExclusiveUse(-1, 18, 16, 0), hx5m::kBadSlotAnswer);
}

TEST_F(ExclusiveUse, AcquireWaitsUpToItsCountForTheRelease) {
  struct Case {
    const char* name;
    int releaseAfterSteps;  // -1: never
    std::uint8_t answer;
    std::uint64_t waitedMs;
  };
  // The count of 30 stands for looks 100 ms apart, 3000 ms in total. In the first case ten steps
  // bring the clock to 1000 ms, the slot is released there, and the sleeper notices at its next
  // look at 1100 ms.
  const Case cases[] = {{"released after 1 s: taken at the next look", 10, 0, 1100}, {"never released", -1, 19, 3000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hx5m::SetExclusiveUse(1, 49, 19);
    const std::uint64_t start = clock_.Elapsed();
    // Runs on a thread of its own because the call sleeps on the fake clock, which only the loop
    // below moves on.
    auto result = std::async(std::launch::async, [] { return hx5m::AcquireExclusiveUse(1, 18, 16, 30); });
    // Each round waits until the other thread is asleep again before moving the clock, so none of
    // its looks is skipped. When no sleeper turns up any more, the call has returned and the loop
    // ends.
    for (int step = 0; clock_.WaitForSleepers(1, 200); ++step) {
      if (step == c.releaseAfterSteps) hx5m::ReleaseExclusiveUse(1);
      clock_.Advance(100);
    }
    EXPECT_EQ(result.get(), c.answer);
    EXPECT_EQ(clock_.Elapsed() - start, c.waitedMs);
    // A wait that ran out must leave the slot with its holder.
    EXPECT_EQ(hx5m::GetExclusiveUseHolder(1), c.answer == 0 ? 18 : 49);
    hx5m::ReleaseExclusiveUse(1);
  }
}

TEST_F(ExclusiveUse, ReleasingSlotOneHandsTheDeferredDeviceRequestToTheControl) {
  const hx5::ThreadId me = hx5::CurrentThreadId();
  ASSERT_TRUE(hx5::OpenMessageQueue(me));
  hx5m::SetKnownThreadId(hx5m::KnownThread::kControl, me);
  struct Case {
    int slot;
    bool deferred;
    bool posted;
  };
  // Only slot 1 hands a request over, and only if one is waiting; releasing slot 0 leaves it
  // pending.
  for (const Case& c : {Case{1, true, true}, Case{1, false, false}, Case{0, true, false}}) {
    SCOPED_TRACE(testing::Message() << "slot " << c.slot << " deferred " << c.deferred);
    // A request that was not handed over stays set, so each case clears it first; SetUp does so
    // for the next test.
    hx5m::ClearDeferredDeviceRequest();
    hx5m::SetExclusiveUse(c.slot, 49, 19);
    if (c.deferred) hx5m::SetDeferredDeviceRequest(7);
    hx5m::ReleaseExclusiveUse(c.slot);
    EXPECT_EQ(hx5m::GetExclusiveUseHolder(c.slot), 0);
    hx5::ThreadMessage m;
    ASSERT_EQ(hx5::PeekMessage(m), c.posted);
    if (c.posted) {
      EXPECT_EQ(m.message, hx5m::kDeferredDeviceRequestMessage);
      EXPECT_EQ(m.wParam, 1u);
      EXPECT_EQ(m.lParam, 7);
      EXPECT_FALSE(hx5m::HasDeferredDeviceRequest()) << "handed over once";
    }
  }
  // Unregistered before the queue is closed, so that the control's id never names a closed queue.
  hx5m::SetKnownThreadId(hx5m::KnownThread::kControl, 0);
  hx5::CloseMessageQueue(me);
}

}  // namespace

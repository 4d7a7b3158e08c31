// Per-UPS shutdown state: the shutdown decision, link-change events and the
// order of the state locks.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "agent/state/event_record.h"
#include "agent/state/lock_order.h"
#include "agent/state/segment_state.h"
#include "agent/state/thread_ids.h"
#include "support/temp_root.h"

namespace {

// A controller index that is named, reachable and on normal power.
void NameHealthy(int index) {
  hx5m::SetSegmentControllerNamed(index, 1);
  hx5m::SetSegmentPowerNormal(index, 1);
  hx5m::SetSegmentPowerState(index, true);
}

// Indexes from count upwards keep the values of InitSegmentState, which therefore has to run
// first.
void NameControllers(int count) {
  hx5m::SetNamedControllerCount(count);
  hx5m::SetShutdownControlMode(0);  // priority feed: the decision counts UPSs
  for (int i = 0; i < count; ++i) NameHealthy(i);
}

// Asking is not a pure query: it marks the index as decided, and a decided index gets false until
// its mark is cleared.
bool MayShutDown(int index) {
  hx5m::SegmentDecisionLock lock;
  return hx5m::MaySegmentShutDown(index);
}

class SegmentState : public testing::Test {
 protected:
  // The segment state outlives a single test, so it is reset on both sides to keep decisions from
  // leaking into the next one.
  void SetUp() override { hx5m::InitSegmentState(); }
  void TearDown() override { hx5m::InitSegmentState(); }
};

TEST_F(SegmentState, StartValues) {
  for (int i = 0; i < hx5m::kSegmentStateCount; ++i) {
    EXPECT_FALSE(hx5m::IsSegmentLinkUp(i));
    EXPECT_EQ(hx5m::GetSegmentPowerNormal(i), 1);
    EXPECT_EQ(hx5m::GetSegmentUpsState(i), 3);
    EXPECT_FALSE(hx5m::IsSegmentDecided(i));
  }
  EXPECT_EQ(hx5m::GetNamedControllerCount(), 1);
  EXPECT_EQ(hx5m::GetShutdownControlMode(), 1);
  EXPECT_FALSE(hx5m::IsAnySegmentDecided());
  // The start value of a real index is 3, so 0 shows that the index was turned away.
  EXPECT_EQ(hx5m::GetSegmentUpsState(4), 0) << "no index 4";
}

TEST_F(SegmentState, OneNamedControllerDecidesOnceForAllIndexes) {
  // InitSegmentState leaves one named controller. The first index to ask, here 2, gets the only
  // true; after that indexes 0 to 3 are all refused, and clearing the mark of 2 does not bring the
  // answer back.
  EXPECT_TRUE(MayShutDown(2));
  for (int i = 0; i < hx5m::kSegmentStateCount; ++i) EXPECT_FALSE(MayShutDown(i)) << i;
  hx5m::ClearSegmentDecided(2);
  EXPECT_FALSE(MayShutDown(2)) << "only one index ever starts the shutdown";
}

// Each case starts from healthy controllers, changes some of them and lets one index ask. The
// asking index is marked as decided whatever the answer, whereas IsAnySegmentDecided is expected
// to turn true only with a true answer.
TEST_F(SegmentState, DecisionWithSeveralControllers) {
  struct Case {
    const char* name;
    int named;
    std::function<void()> arrange;
    int index;
    bool answer;
    bool anyDecided;
  };
  const Case cases[] = {
      {"both reachable and normal: wait for the other", 2, [] {}, 0, false, false},
      {"the other's link is down", 2, [] { hx5m::SetSegmentPowerState(1, false); }, 0, true, true},
      {"priority shutdown", 2, [] { hx5m::SetShutdownControlMode(1); }, 0, true, true},
      {"no UPS supplies any more", 2,
       [] {
         // With both links down no supply remains, so the answer is true; with only the own link
         // down, as in the next case, it is false.
         hx5m::SetSegmentPowerState(0, false);
         hx5m::SetSegmentPowerState(1, false);
       },
       0, true, true},
      {"own link down while the other supplies", 2,
       [] { hx5m::SetSegmentPowerState(0, false); }, 0, false, false},
      {"the other is on battery but still supplies", 2,
       [] {
         // State 2 without normal power still counts as supplying, so index 0 has to wait.
         hx5m::SetSegmentPowerNormal(1, 0);
         hx5m::SetSegmentUpsState(1, 2);
       },
       0, false, false},
      {"own UPS and one other failed, one left", 3,
       [] {
         // Without normal power, states 3 and 0 both count as failed. Indexes 0 and 1 drop out of
         // three, and with only index 2 left the answer is true.
         hx5m::SetSegmentPowerNormal(0, 0);
         hx5m::SetSegmentUpsState(0, 3);
         hx5m::SetSegmentPowerNormal(1, 0);
         hx5m::SetSegmentUpsState(1, 0);
       },
       0, true, true},
      {"own UPS failed, two left", 3,
       [] {
         // Only index 0 drops out here; 1 and 2 still supply, so the answer stays false.
         hx5m::SetSegmentPowerNormal(0, 0);
         hx5m::SetSegmentUpsState(0, 3);
       },
       0, false, false},
      {"the other is watched", 3,
       [] {
         // Index 0 has failed and 1 and 2 are healthy, which alone would give false. The watch on
         // index 2 takes it out of the count, leaving one.
         hx5m::SetSegmentPowerNormal(0, 0);
         hx5m::SetSegmentUpsState(0, 0);
         hx5m::SetSegmentWatch(2, 1);
       },
       0, true, true},
      {"the other shuts down by schedule", 3,
       [] {
         // Index 2 still has normal power, yet mode 2 together with state 3 removes it from the
         // count, so the answer is true.
         hx5m::SetSegmentPowerNormal(0, 0);
         hx5m::SetSegmentUpsState(0, 0);
         hx5m::SetSegmentMode(2, 2);
         hx5m::SetSegmentUpsState(2, 3);
       },
       0, true, true},
      {"the other's schedule is still pending", 3,
       [] {
         // Same set-up as the case before, except that flag C of index 2 is set. That keeps index
         // 2 in the count and turns the answer to false.
         hx5m::SetSegmentPowerNormal(0, 0);
         hx5m::SetSegmentUpsState(0, 0);
         hx5m::SetSegmentMode(2, 2);
         hx5m::SetSegmentUpsState(2, 3);
         hx5m::SetSegmentFlagC(2, 1);
       },
       0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without a fresh start the marks left by the previous case would make the next answer false.
    hx5m::InitSegmentState();
    NameControllers(c.named);
    c.arrange();
    // This call sets the marks that the three checks after it rely on, so it has to come first.
    EXPECT_EQ(MayShutDown(c.index), c.answer);
    EXPECT_TRUE(hx5m::IsSegmentDecided(c.index)) << "decided either way";
    EXPECT_EQ(hx5m::IsAnySegmentDecided(), c.anyDecided);
    EXPECT_FALSE(MayShutDown(c.index)) << "a decided index answers false";
  }
}

TEST_F(SegmentState, ClearingTheDecisionLetsTheIndexAskAgain) {
  NameControllers(2);
  EXPECT_FALSE(MayShutDown(0));
  // The loss of the other link would now allow the shutdown, but the earlier false answer has
  // already marked index 0, so only clearing the mark lets the change take effect.
  hx5m::SetSegmentPowerState(1, false);
  EXPECT_FALSE(MayShutDown(0)) << "still decided";
  hx5m::ClearSegmentDecided(0);
  EXPECT_TRUE(MayShutDown(0));
}

// Link changes reported to the test's own thread as the control.
class SegmentLinkEvents : public SegmentState {
 protected:
  void SetUp() override {
    SegmentState::SetUp();
    me_ = hx5::CurrentThreadId();
    // The queue is opened before the thread is registered as the control, so events have somewhere
    // to go from the start.
    ASSERT_TRUE(hx5::OpenMessageQueue(me_));
    hx5m::SetKnownThreadId(hx5m::KnownThread::kControl, me_);
  }
  void TearDown() override {
    // Unregisters first, so that no link event is sent to a queue that is already closed.
    hx5m::SetKnownThreadId(hx5m::KnownThread::kControl, 0);
    hx5::CloseMessageQueue(me_);
    SegmentState::TearDown();
  }

  // Event codes posted since the last call, "-" for none; checks the form.
  std::string TakeEvents(int index) {
    std::string events;
    hx5::ThreadMessage m;
    // Empties the queue, so each call returns just the events since the previous one, joined by
    // commas in order of arrival.
    while (hx5::PeekMessage(m)) {
      EXPECT_EQ(m.message, CHx5mEventRecord::kMessage);
      EXPECT_EQ(m.lParam, index);
      const auto record = m.object.Take<CHx5mEventRecord>();
      if (!record) {
        ADD_FAILURE() << "no event record";
        continue;
      }
      EXPECT_EQ(record->loadSegment, CHx5mEventRecord::kAllSegments);
      EXPECT_EQ(record->value, 0);
      if (!events.empty()) events += ",";
      events += std::to_string(record->eventCode);
    }
    return events.empty() ? "-" : events;
  }

  hx5::ThreadId me_ = 0;
};

TEST_F(SegmentLinkEvents, SeveralControllersReportEachLinkChangeOnce) {
  struct Change {
    bool on;
    const char* events;
    bool linkUp;
  };
  struct Case {
    const char* name;
    int named;
    int powerNormal;
    std::vector<Change> changes;
  };
  // The first report for an index is 237 for up or 236 for down; later changes give 235 for up and
  // 234 for down. In the first case up, up, down, down, up gives 237, nothing, 234, nothing, 235.
  // A repeated state is silent, and the link state is tracked even where no event is sent.
  const Case cases[] = {
      {"first up, then down and up",
       2,
       1,
       {{true, "237", true}, {true, "-", true}, {false, "234", false}, {false, "-", false},
        {true, "235", true}}},
      {"first down", 2, 1, {{false, "236", false}, {true, "235", true}}},
      {"one controller: no events", 1, 1, {{true, "-", true}, {false, "-", false}}},
      {"communication failure: no events", 2, 0, {{true, "-", true}, {false, "-", false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hx5m::InitSegmentState();
    hx5m::SetNamedControllerCount(c.named);
    hx5m::SetSegmentPowerNormal(3, c.powerNormal);
    for (const Change& change : c.changes) {
      hx5m::SetSegmentPowerState(3, change.on);
      EXPECT_EQ(TakeEvents(3), change.events) << "link " << change.on;
      EXPECT_EQ(hx5m::IsSegmentLinkUp(3), change.linkUp);
    }
    // Marked as reported only if events could be sent: several controllers and normal power.
    EXPECT_EQ(hx5m::IsSegmentLinkReported(3), c.named > 1 && c.powerNormal == 1);
  }
}

TEST(LockOrder, WrongOrderIsReported) {
  hx5test::TempRoot root;
  using hx5m::LockRank;
  struct Case {
    LockRank first, second;
    bool reported;
  };
  // Segment D may not be nested with another segment lock: A then D is reported, and so is D then
  // B. Taking the same rank twice is accepted.
  const Case cases[] = {
      {LockRank::kSegmentA, LockRank::kSegmentC, false},
      {LockRank::kSegmentC, LockRank::kSegmentA, true},
      {LockRank::kSegmentA, LockRank::kSegmentD, true},
      {LockRank::kSegmentD, LockRank::kSegmentB, true},
      {LockRank::kSegmentD, LockRank::kSegmentD, false},
      {LockRank::kRoutingMap, LockRank::kOutstandingMap, false},
      {LockRank::kOutstandingMap, LockRank::kRoutingMap, true},
      {LockRank::kExclusiveUse, LockRank::kExclusiveUse, false},
      {LockRank::kExclusiveUse, LockRank::kSegmentA, true},
      {LockRank::kRoutingMap, LockRank::kExclusiveUse, true},
  };
  for (const Case& c : cases) {
    const std::string expected = std::string("lock order: ") + hx5m::LockRankName(c.second) +
                                 " taken while " + hx5m::LockRankName(c.first) + " is held";
    SCOPED_TRACE(expected);
    hx5m::OrderedLock first(c.first), other(c.second);
    // The same rank is the same lock taken again.
    hx5m::OrderedLock& second = c.first == c.second ? first : other;
    // The log grows from case to case, so the search starts at its length before the locks are
    // taken.
    const std::size_t before = root.DiagLogText().size();
    first.Lock();
    // A wrong order is only reported: the lock is still taken, and for equal ranks the same thread
    // locks the same object twice.
    second.Lock();
    second.Unlock();
    first.Unlock();
    EXPECT_EQ(hx5m::HeldCount(c.first), 0);
    EXPECT_EQ(hx5m::HeldCount(c.second), 0);
    const bool reported = root.DiagLogText().find(expected, before) != std::string::npos;
    EXPECT_EQ(reported, c.reported);
  }
}

TEST(LockOrder, DecisionLockTakesAThenC) {
  hx5test::TempRoot root;
  {
    hx5m::SegmentDecisionLock lock;
    EXPECT_EQ(hx5m::HeldCount(hx5m::LockRank::kSegmentA), 1);
    EXPECT_EQ(hx5m::HeldCount(hx5m::LockRank::kSegmentC), 1);
  }
  EXPECT_EQ(hx5m::HeldCount(hx5m::LockRank::kSegmentA), 0);
  EXPECT_EQ(hx5m::HeldCount(hx5m::LockRank::kSegmentC), 0);
  // C then A is a reported order in the table above, so silence here shows that A was taken first.
  EXPECT_EQ(root.DiagLogText().find("lock order"), std::string::npos);
}

}  // namespace

// The domain-monitor and management-change sequences on their own threads
// with the fake socket thread; the test's own queue stands in for the
// control, so what they post to it is read here.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "agent/bodies/management_data_bodies.h"
#include "agent/manager_sequences/change_management_data.h"
#include "agent/manager_sequences/domain_monitor_link.h"
#include "agent/manager_sequences/health_check.h"
#include "agent/manager_sequences/start_monitor_first.h"
#include "agent/manager_sequences/uninstall.h"
#include "agent/routing/telegram_of_id.h"
#include "agent/state/control_flags.h"
#include "agent/state/event_record.h"
#include "agent/state/exclusive_use.h"
#include "agent/state/service_state.h"
#include "agent/state/shared_records.h"
#include "agent/state/thread_ids.h"
#include "common/records/config_data.h"
#include "common/records/record_fields.h"
#include "common/system_info.h"
#include "common/telegram_header.h"
#include "platform/thread_messages.h"
#include "platform/time_source.h"
#include "support/own_queue_test.h"
#include "support/seq_test_support.h"
#include "support/temp_root.h"

namespace {

using seqtest::FakeSocketThread;
using seqtest::SentRecord;
using Config = CHx5mConfigData;
namespace tg = hx5::telegram;

constexpr char kMonitorAddress[] = "127.0.0.9";
constexpr std::uint16_t kMonitorPort = 3902;
// The node kind in the configuration and the sender's kind in the telegrams the test makes up, so
// that they appear to come from the registered manager.
constexpr std::uint16_t kMonitor = 49;

// What reached the control: a message, and the event code of a 2335.
struct ControlPost {
  std::uint32_t message;
  std::uint64_t wParam;
  std::int64_t lParam;
  // 0 for messages that carry no event record.
  std::uint16_t event;
};

// Each test runs one sequence on its own thread. What it sends is read from the fake socket
// thread, what it posts to the control from the test's own queue, and Reply and Request play the
// domain monitor's part.
class ManagerSequences : public hx5test::OwnQueueTest {
 protected:
  // Everything a sequence looks up when it starts is set here: the configuration with a registered
  // manager, the test's thread as the control, the telegram bodies and a running sender. The
  // shared states are put back to known values, since they outlive a single test.
  void SetUp() override {
    OwnQueueTest::SetUp();
    ResetSystemInfoCache();
    config_ = std::make_unique<Config>();
    config_->SetU16(Config::kManagerNodeKindField, kMonitor);
    config_->SetManagerAddress(0, kMonitorAddress);
    config_->SetManagerPort(0, kMonitorPort);
    config_->SetU8(Config::kDomainMonitorRegisteredField, 1);
    hx5m::SetConfigData(config_.get());
    hx5m::SetKnownThreadId(hx5m::KnownThread::kControl, me_);
    hx5m::SetDomainMonitorSync(1);
    hx5m::SetDomainMonitorLinkState(hx5m::kMonitorLinkNew);
    hx5m::ResetExclusiveUse();
    hx5m::RegisterManagementDataBodies();
    ASSERT_TRUE(socket_.CreateThread());
    hx5m::RegisterTelegramSender(&socket_);
  }

  // The sequence ends first, while its clock, sender and configuration are still in place. The
  // socket thread follows after it is unregistered, so that nobody is given a sender that has
  // stopped.
  void TearDown() override {
    if (sequence_) {
      sequence_->PostQuit(0);
      sequence_->WaitForEnd();
      sequence_.reset();
    }
    hx5::SetTimeSource(nullptr);
    hx5m::UnregisterTelegramSender(&socket_);
    socket_.PostQuit(0);
    socket_.WaitForEnd();
    hx5m::SetKnownThreadId(hx5m::KnownThread::kControl, 0);
    hx5m::SetConfigData(nullptr);
    hx5m::ResetExclusiveUse();
    // Empties the queue, so that late posts and the records attached to them do not reach the next
    // test.
    TakeControlPosts();
    ResetSystemInfoCache();
    OwnQueueTest::TearDown();
  }

  // sequence_ owns the new sequence; the reference returned is good until sequence_ is reset or
  // another one is started.
  template <class Sequence, class... Args>
  Sequence& Start(Args&&... args) {
    auto sequence = std::make_unique<Sequence>(0, std::forward<Args>(args)...);
    Sequence& raw = *sequence;
    sequence_ = std::move(sequence);
    EXPECT_TRUE(sequence_->CreateThread());
    return raw;
  }

  // What came to the control's queue since the last call.
  std::vector<ControlPost> TakeControlPosts() {
    // Reads the queue of the calling thread, so it has to be called from the test's own thread.
    hx5::ThreadMessage message;
    while (hx5::PeekMessage(message, 0)) {
      std::uint16_t event = 0;
      if (message.message == CHx5mEventRecord::kMessage) {
        // Takes the record out of the message; it is freed here once its event code has been read.
        if (auto record = message.object.Take<CHx5mEventRecord>()) event = record->eventCode;
      }
      posts_.push_back({message.message, message.wParam, message.lParam, event});
      message.object = {};
    }
    // Returns the whole list gathered in the test, not just the newest posts. CountEvents and
    // CountPosts therefore count from the start of the test, and an earlier look loses nothing for
    // a later one.
    return posts_;
  }
  int CountEvents(std::uint16_t event) {
    int n = 0;
    for (const ControlPost& post : TakeControlPosts()) n += post.event == event ? 1 : 0;
    return n;
  }
  int CountPosts(std::uint32_t message) {
    int n = 0;
    for (const ControlPost& post : TakeControlPosts()) n += post.message == message ? 1 : 0;
    return n;
  }

  // Keeps the order of sending, so an index stands for the nth telegram of this id and back() is
  // the latest one.
  std::vector<SentRecord> SentOf(std::uint8_t id) {
    std::vector<SentRecord> of;
    for (SentRecord& sent : socket_.Sent()) {
      if (sent.id == id) of.push_back(std::move(sent));
    }
    return of;
  }
  // Satisfied by more than count as well; where an extra telegram would be wrong, the tests
  // compare the exact number.
  bool WaitSent(std::uint8_t id, std::size_t count) {
    return hx5test::Eventually([&] { return SentOf(id).size() >= count; });
  }

  // The domain monitor's reply to the last request of id the sequence sent.
  void Reply(std::uint8_t id, std::uint8_t result, std::vector<std::pair<std::size_t, std::uint16_t>> fields = {},
             std::uint16_t piece = 0) {
    // The request must have been sent already, so callers wait with WaitSent first; its
    // destination key is needed below.
    const auto sent = SentOf(id);
    ASSERT_FALSE(sent.empty()) << "no " << int{id} << " was sent";
    CHx5mTelegramGeneric received(id);
    // Result, sender kind and piece number are part of the received bytes, whereas the payload
    // fields are set on the typed telegram made from them.
    received.Data()[tg::kResultOffset] = result;
    tg::WriteU16(received.Data(), tg::kSenderKindOffset, kMonitor);
    tg::WriteU16(received.Data(), tg::kPieceNumberOffset, piece);
    received.SetSource(kMonitorAddress, kMonitorPort, kMonitorAddress);
    received.SetSourceId(id);
    std::unique_ptr<CHx5mTelegramOfId> reply = CHx5mTelegramOfId::FromReceived(received);
    ASSERT_TRUE(reply);
    for (const auto& [offset, value] : fields) reply->SetPayloadU16(offset, value);
    // As the router does: the request leaves the outstanding map.
    sequence_->RemoveOutstanding(sent.back().destinationKey);
    // Posted through the base class pointer, the form in which messages carry a telegram;
    // ownership goes along with the message.
    std::unique_ptr<CHx5mTelegram> base = std::move(reply);
    ASSERT_TRUE(sequence_->PostMessageWithRetry(CHx5mSeqBase::kReplyReceived, 0, 0, 100, std::move(base)));
  }

  // A request of the domain monitor to the sequence.
  void Request(std::uint8_t id, std::vector<std::pair<std::size_t, std::uint16_t>> fields = {}) {
    // Unlike a reply, a request answers nothing the sequence has sent: it carries no result, and
    // no outstanding entry is removed.
    CHx5mTelegramGeneric received(id);
    received.SetSourceHeader(kMonitorAddress, kMonitorPort, kMonitor, kMonitorAddress);
    std::unique_ptr<CHx5mTelegramOfId> request = CHx5mTelegramOfId::FromReceived(received);
    ASSERT_TRUE(request);
    for (const auto& [offset, value] : fields) request->SetPayloadU16(offset, value);
    std::unique_ptr<CHx5mTelegram> base = std::move(request);
    ASSERT_TRUE(sequence_->PostMessageWithRetry(CHx5mSeqBase::kRequestReceived, 0, 0, 100, std::move(base)));
  }

  // Waits for the end rather than looking once, because the sequence finishes on its own thread.
  bool Ended() {
    return hx5test::Eventually([&] { return sequence_->IsEnded(); });
  }

  hx5test::TempRoot temp_;
  std::unique_ptr<Config> config_;
  FakeSocketThread socket_;
  // Before the sequence, so that it outlives the sequence's thread, which
  // may still read it after the test has given the real clock back.
  hx5::FakeTimeSource clock_;
  std::unique_ptr<CHx5mSeqBase> sequence_;
  std::vector<ControlPost> posts_;
};

// ---- health check

TEST_F(ManagerSequences, ASilentDomainMonitorIsAskedEvery180SecondsAfter360) {
  // Set before the start, so that even the first sleep of the sequence is on the fake clock.
  hx5::SetTimeSource(&clock_);
  Start<CHx5mSeqUmcUdmHealthcheck>();
  EXPECT_EQ(hx5m::GetHealthCheckCount(), 1);
  // Moves in steps of 60 s and waits before each until the sequence sleeps again, so that it sees
  // every minute and no step falls into the time it is working. 300 s are five steps.
  auto advanceSeconds = [&](int seconds) {
    for (int i = 0; i < seconds / 60; ++i) {
      ASSERT_TRUE(clock_.WaitForSleepers(1));
      clock_.Advance(60000);
    }
  };
  advanceSeconds(300);
  // Once the sequence sleeps again it has dealt with the fifth minute; only then does the absence
  // of a telegram prove anything.
  ASSERT_TRUE(hx5test::Eventually([&] { return clock_.WaitForSleepers(1, 100); }));
  EXPECT_TRUE(SentOf(124).empty());
  // The sixth minute completes the 360 s of silence and brings the first question.
  advanceSeconds(60);
  ASSERT_TRUE(WaitSent(124, 1));
  const SentRecord first = SentOf(124).front();
  EXPECT_EQ(first.owner, 0u);
  // rfind from position 0 finds the address only at the very beginning, so this tests that the key
  // starts with it.
  EXPECT_EQ(first.destinationKey.rfind(kMonitorAddress, 0), 0u);
  EXPECT_EQ(hx5::fields::ReadU16(first.datagram.data(), tg::kPayloadOffset), 3);
  // Compares exactly the 12 characters of the text, which follow the 16-bit word at the start of
  // the payload.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(first.datagram.data()) + tg::kPayloadOffset + 2, 12),
            "HEALTH CHECK");
  EXPECT_TRUE(hx5test::Eventually([&] { return CountEvents(hx5m::kEventMonitorLinkLost) == 1; }));
  EXPECT_EQ(config_->GetU8(Config::kDomainMonitorRegisteredField), 0);

  // From the first question on the interval is 180 s: nothing more after 120 s, the second
  // question after another 60 s.
  advanceSeconds(120);
  EXPECT_EQ(SentOf(124).size(), 1u);
  advanceSeconds(60);
  ASSERT_TRUE(WaitSent(124, 2));
  advanceSeconds(180);
  ASSERT_TRUE(WaitSent(124, 3));
  // The count runs over the whole test, so three unanswered questions have led to a single event.
  EXPECT_EQ(CountEvents(hx5m::kEventMonitorLinkLost), 1) << "once";

  // The answer asks for the start of monitoring and watches 360 s again.
  Reply(124, 0);
  EXPECT_TRUE(hx5test::Eventually([&] { return CountPosts(CHx5mSeqUmcUdmHealthcheck::kStartMonitoring) == 1; }));
  advanceSeconds(300);
  // As above, the sequence must be asleep again before the unchanged number of three means
  // anything: 300 s after the answer are still short of 360.
  ASSERT_TRUE(clock_.WaitForSleepers(1));
  EXPECT_EQ(SentOf(124).size(), 3u);
  advanceSeconds(60);
  ASSERT_TRUE(WaitSent(124, 4));

  // Unregistered: it ends. Its rounds of quitting sleep on the clock, so
  // the clock moves on until it has; only then may the real one return.
  ASSERT_TRUE(sequence_->PostMessageWithRetry(hx5m::kManagerUnregisteredMessage, 1, 0, 100));
  EXPECT_TRUE(hx5test::Eventually([&] {
    clock_.Advance(100);
    return !hx5::HasMessageQueue(sequence_->GetThreadId());
  }));
  hx5::SetTimeSource(nullptr);
}

// Runs on the real clock: the two requests drive everything here, and no period has to pass.
TEST_F(ManagerSequences, TheDomainMonitorsEndOfMonitoringIsAnEvent) {
  Start<CHx5mSeqUmcUdmHealthcheck>();
  Request(127);
  EXPECT_TRUE(hx5test::Eventually([&] { return CountEvents(hx5m::kEventMonitorEnded) == 1; }));
  EXPECT_TRUE(hx5test::Eventually([&] { return hx5m::GetDomainMonitorLinkState() == hx5m::kMonitorLinkEnded; }));
  EXPECT_EQ(config_->GetU8(Config::kDomainMonitorRegisteredField), 0);
  // Its health check registers it again and asks for the monitoring.
  Request(124, {{0, 1}});
  EXPECT_TRUE(hx5test::Eventually([&] { return CountPosts(CHx5mSeqUmcUdmHealthcheck::kStartMonitoring) == 1; }));
  EXPECT_TRUE(hx5test::Eventually([&] { return config_->GetU8(Config::kDomainMonitorRegisteredField) == 1; }));
}

// ---- management-data change

struct ChangeCase {
  const char* name;
  // Both counts are what the domain monitor announces in its list replies; that many records are
  // then fetched one at a time.
  std::uint16_t segmentCount;
  std::uint16_t deviceCount;
  // The result of the first reply, to 118. Anything but 0 ends the change before a list is asked
  // for.
  std::uint8_t groupResult;
  bool rereads;  // aborted before the commit: 2328 and the end
};

class ChangeRuns : public ManagerSequences, public testing::WithParamInterface<ChangeCase> {};

// Follows the change in its order: the group record, the segment list and its segments, the device
// list and its devices, then either the commit with its two telegrams or the abort. Every reply
// waits for its request, so a step left out or out of order stops the test.
TEST_P(ChangeRuns, FetchCommitOrReread) {
  const ChangeCase& c = GetParam();
  // Counted from the sequence's thread and read by the test after Ended() has seen the sequence
  // finish.
  int stopped = 0;
  CHx5mManagerChangeServices services;
  services.stopRemovedMemberManagers = [&stopped] { ++stopped; };
  hx5m::SetExclusiveUse(1, kMonitor, 18);  // as the control does before the start
  // The three words come back in the final notice: 7 first, then the last word in halves, 5 from
  // the lower and 2 from the upper 16 bits of 0x00020005.
  Start<CHx5mSeqUmcUdmChangeManagementData>(CHx5mSeqUmcUdmChangeManagementData::Words{7, 0, 0x00020005},
                                            services);
  ASSERT_TRUE(WaitSent(118, 1));
  Reply(118, c.groupResult);
  if (c.groupResult == 0) {
    ASSERT_TRUE(WaitSent(119, 1));
    EXPECT_EQ(hx5::fields::ReadU16(SentOf(119)[0].datagram.data(), tg::kPayloadOffset), 3);
    Reply(119, 0, {{hx5m::kListCountField, c.segmentCount}});
    // With too many records none is fetched, so the loop is skipped for the cases that abort.
    for (std::uint16_t i = 0; !c.rereads && i < c.segmentCount; ++i) {
      ASSERT_TRUE(WaitSent(120, i + 1u));
      const SentRecord sent = SentOf(120)[i];
      // Each request names its own piece and the index of the last one: two segments give pieces 0
      // and 1, both with an end of 1.
      EXPECT_EQ(hx5::fields::ReadU16(sent.datagram.data(), tg::kPieceNumberOffset), i);
      EXPECT_EQ(hx5::fields::ReadU16(sent.datagram.data(), tg::kEndOffset), c.segmentCount - 1);
      Reply(120, 0, {}, i);
    }
    // A segment list over the limit aborts at once, and the devices are not asked for. A device
    // list over the limit is noticed one step later.
    if (c.segmentCount <= CHx5mSeqUmcUdmChangeManagementData::kMostRecords) {
      ASSERT_TRUE(WaitSent(121, 1));
      Reply(121, 0, {{hx5m::kListCountField, c.deviceCount}});
      for (std::uint16_t i = 0; !c.rereads && i < c.deviceCount; ++i) {
        ASSERT_TRUE(WaitSent(122, i + 1u));
        Reply(122, 0, {}, i);
      }
    }
  }
  if (c.rereads) {
    EXPECT_TRUE(Ended());
    EXPECT_EQ(CountPosts(hx5m::kGroupChangedMessage), 1);
    // The slot goes back only after the control's reread: a change applied
    // before the reread would be read over.
    for (const ControlPost& post : TakeControlPosts()) {
      if (post.message == hx5m::kGroupChangedMessage) {
        EXPECT_EQ(post.lParam, hx5m::kReleaseManagementSlotAfterReread);
      }
    }
    // The sequence has ended but still holds the slot; giving it back is left to the control, as
    // the posted parameter says.
    EXPECT_EQ(hx5m::GetExclusiveUseHolder(1), kMonitor);
    EXPECT_EQ(SentOf(113).size(), 0u) << "nothing committed";
    EXPECT_EQ(stopped, 0);
    return;
  }
  // Committed: the manager hears the end, then the notice.
  ASSERT_TRUE(WaitSent(113, 1));
  // Looked up without waiting: the control must have been told of the change before telegram 113
  // goes out.
  EXPECT_EQ(CountPosts(hx5m::kSegmentChangedMessage), 1);
  Reply(113, 0);
  ASSERT_TRUE(WaitSent(112, 1));
  const SentRecord notice = SentOf(112)[0];
  EXPECT_EQ(hx5::fields::ReadU16(notice.datagram.data(), tg::kPayloadOffset), 7);
  EXPECT_EQ(hx5::fields::ReadU16(notice.datagram.data(), tg::kPayloadOffset + 6), kMonitor);
  EXPECT_EQ(hx5::fields::ReadU16(notice.datagram.data(), tg::kPayloadOffset + 8), 5);
  EXPECT_EQ(hx5::fields::ReadU16(notice.datagram.data(), tg::kPayloadOffset + 10), 2);
  // Sending the notice does not end the exclusive use; it lasts until the domain monitor's own
  // request 113.
  EXPECT_EQ(hx5m::GetExclusiveUseHolder(1), kMonitor);
  Reply(112, 0);
  // The domain monitor has read the data again.
  Request(113);
  EXPECT_TRUE(Ended());
  EXPECT_EQ(stopped, 1);
  EXPECT_EQ(hx5m::GetExclusiveUseHolder(1), 0) << "released at the end";
  EXPECT_EQ(config_->GetManagementState(), 2);
}

// 64 and 65 lie on both sides of the limit, for segments and devices separately, so a limit off by
// one would fail in one of the cases.
const ChangeCase kChanges[] = {
    {"NoRecords", 0, 0, 0, false},
    {"SomeRecords", 2, 3, 0, false},
    {"TheWholeTables", 64, 64, 0, false},
    {"TooManySegmentsRereads", 65, 0, 0, true},
    {"TooManyDevicesRereads", 0, 65, 0, true},
    {"ARefusedGroupRecordRereads", 0, 0, 3, true},
};

// The case's name becomes part of the test's name, where letters, digits and underscores are
// allowed and each name may occur once.
INSTANTIATE_TEST_SUITE_P(Changes, ChangeRuns, testing::ValuesIn(kChanges),
                         [](const testing::TestParamInfo<ChangeCase>& info) { return std::string(info.param.name); });

TEST_F(ManagerSequences, ABusyNoticeIsSentAgainAfterTenSeconds) {
  hx5::SetTimeSource(&clock_);
  // The callback does nothing, but it is there to be called when the change is committed.
  Start<CHx5mSeqUmcUdmChangeManagementData>(CHx5mSeqUmcUdmChangeManagementData::Words{1, 0, 0},
                                            CHx5mManagerChangeServices{[] {}});
  ASSERT_TRUE(WaitSent(118, 1));
  Reply(118, 0);
  ASSERT_TRUE(WaitSent(119, 1));
  // Empty lists lead straight to the commit, so the test gets to the notice with few replies.
  Reply(119, 0, {{hx5m::kListCountField, 0}});
  ASSERT_TRUE(WaitSent(121, 1));
  Reply(121, 0, {{hx5m::kListCountField, 0}});
  ASSERT_TRUE(WaitSent(113, 1));
  Reply(113, 0);
  // The console notice's pause, then the domain monitor's notice.
  ASSERT_TRUE(clock_.WaitForSleepers(1));
  clock_.Advance(500);
  ASSERT_TRUE(WaitSent(112, 1));
  Reply(112, 16);
  // Waits until the pause has begun. Time moved on earlier would not count towards it.
  ASSERT_TRUE(clock_.WaitForSleepers(1));
  clock_.Advance(9900);
  // 9.9 s have gone by and the notice has not been repeated; the last 100 ms complete the ten
  // seconds.
  EXPECT_EQ(SentOf(112).size(), 1u);
  clock_.Advance(100);
  EXPECT_TRUE(WaitSent(112, 2));
  hx5::SetTimeSource(nullptr);
}

// ---- start of monitoring and uninstall

TEST_F(ManagerSequences, ADomainMonitorThatDoesNotKnowUsIsUnregistered) {
  // Set beforehand, so that the check at the end shows that the sequence clears it.
  hx5m::SetStartMonitorRunning(true);
  Start<CHx5mSeqUmcUdmStartMonitorFirst>();
  ASSERT_TRUE(WaitSent(110, 1));
  // Result 19 is the answer of a domain monitor that does not know this agent. It ends the
  // sequence and removes the registration, without another try.
  Reply(110, 19);
  EXPECT_TRUE(Ended());
  // The thread is waited for and the sequence destroyed before the checks, so whatever is done on
  // the way out is included in them.
  sequence_->WaitForEnd();
  sequence_.reset();
  EXPECT_EQ(config_->GetU16(Config::kManagerNodeKindField), 0);
  EXPECT_FALSE(hx5m::IsStartMonitorRunning());
  // At least one such message is required; more than one is accepted.
  EXPECT_GE(CountPosts(hx5m::kManagerUnregisteredMessage), 1);
}

TEST_F(ManagerSequences, TheStartEndsWithTheDomainMonitorsRead) {
  // Begins with a lost link, since the event checked below reports its return.
  hx5m::SetDomainMonitorLinkState(hx5m::kMonitorLinkLost);
  Start<CHx5mSeqUmcUdmStartMonitorFirst>();
  ASSERT_TRUE(WaitSent(110, 1));
  Reply(110, 0, {{hx5m::kManagerHealthCheckField, 77}});
  // The value the reply carries is stored in the configuration; 77 is just a number that can be
  // recognized there.
  EXPECT_TRUE(hx5test::Eventually([&] { return config_->GetU16(Config::kHealthCheckValueField) == 77; }));
  // The reply alone does not end the start: it is complete when the domain monitor asks to read
  // the data.
  Request(113);
  EXPECT_TRUE(Ended());
  EXPECT_EQ(CountEvents(hx5m::kEventMonitorLinkRestored), 1);
  EXPECT_EQ(hx5m::GetDomainMonitorLinkState(), hx5m::kMonitorLinkConnected);
  EXPECT_EQ(hx5m::GetDomainOperationState(), hx5m::kDomainOperationDone);
}

TEST_F(ManagerSequences, TheUninstallLeavesAndUnregisters) {
  Start<CHx5mSeqUmcUdmUninstall>();
  // Checked without waiting, so the operation must already be marked as running when Start
  // returns.
  EXPECT_EQ(hx5m::GetDomainOperationState(), hx5m::kDomainOperationRunning);
  ASSERT_TRUE(WaitSent(129, 1));
  Reply(129, 0);
  // The second telegram goes out after the first has been answered, and the registration is gone
  // once both have their replies.
  ASSERT_TRUE(WaitSent(131, 1));
  Reply(131, 0);
  EXPECT_TRUE(Ended());
  EXPECT_EQ(hx5m::GetDomainOperationState(), hx5m::kDomainOperationDone);
  EXPECT_EQ(config_->GetU16(Config::kManagerNodeKindField), 0);
}

TEST_F(ManagerSequences, AnUninstallThatCannotBeSentSaysSo) {
  // Set before the start, so that the very first telegram fails.
  socket_.failSends = true;
  Start<CHx5mSeqUmcUdmUninstall>();
  EXPECT_TRUE(Ended());
  // A state of its own, which tells a failed sending apart from an operation that is done.
  EXPECT_EQ(hx5m::GetDomainOperationState(), hx5m::kDomainOperationSendFailed);
}

}  // namespace

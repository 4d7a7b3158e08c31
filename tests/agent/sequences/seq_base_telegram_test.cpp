// The telegram exchange of the sequence base: sending, the outstanding map
// and its queue, re-sends and give-ups, replies, failed sends, received
// requests.
#include <gtest/gtest.h>

#include "agent/sequences/seq_base.h"
#include "agent/state/service_state.h"
#include "agent/state/thread_ids.h"
#include "common/records/load_object.h"
#include "common/telegram_header.h"
#include "support/seq_test_support.h"

namespace {

using namespace std::chrono_literals;
using seqtest::Eventually;
using seqtest::FakeSocketThread;
using seqtest::MakeReply;
using seqtest::MakeRequest;
using seqtest::ProbeSequence;
using seqtest::SentRecord;
using seqtest::TestTelegram;
namespace tg = hx5::telegram;

// One message taken from the test thread's queue. It owns the telegram that came along, which
// therefore counts as live until the entry goes; the pointer is empty when the message carried
// none.
struct Received {
  std::uint32_t message;
  std::uint64_t wParam;
  std::int64_t lParam;
  std::unique_ptr<CHx5mTelegram> telegram;
};

// A fake socket thread is registered; the test's own thread stands in for
// the control thread and for the socket thread's sweeps.
class SeqBaseTelegrams : public testing::Test {
 protected:
  // The live count is static and shared by the tests, so it starts from 0 here. The test thread's
  // queue is opened before its id is made known as the control, so that notices have somewhere to
  // arrive.
  void SetUp() override {
    TestTelegram::live = 0;
    me_ = hx5::CurrentThreadId();
    ASSERT_TRUE(hx5::OpenMessageQueue(me_));
    hx5m::SetKnownThreadId(hx5m::KnownThread::kControl, me_);
    ASSERT_TRUE(socket_.CreateThread());
    hx5m::RegisterTelegramSender(&socket_);
  }

  // The order matters: sequences can still send, so they end first; then the sender is
  // unregistered, and only then does the socket thread quit. The live count is checked last, when
  // the sequences and the socket thread have let go of their telegrams. The suspend flag is global
  // and would otherwise reach into the next test.
  void TearDown() override {
    for (auto& sequence : sequences_) {
      sequence->PostQuit(0);
      sequence->WaitForEnd();
    }
    sequences_.clear();
    hx5m::UnregisterTelegramSender(&socket_);
    socket_.PostQuit(0);
    socket_.WaitForEnd();
    hx5m::SetKnownThreadId(hx5m::KnownThread::kControl, 0);
    hx5::CloseMessageQueue(me_);
    hx5m::ClearSuspendFlag();
    EXPECT_EQ(TestTelegram::live, 0) << "every telegram is freed";
  }

  ProbeSequence& Start(bool routed = true) {
    // Five steps leave room for the default hooks that move on, so tests can wait for "step 1"
    // without the thread ending. The vector holds pointers, so references from earlier calls stay
    // valid as it grows.
    sequences_.push_back(std::make_unique<ProbeSequence>(5, routed));
    ProbeSequence& sequence = *sequences_.back();
    EXPECT_TRUE(sequence.CreateThread());
    EXPECT_TRUE(sequence.WaitFor("step 0"));
    return sequence;
  }

  // Sends from the sequence's own thread.
  static void Send(ProbeSequence& sequence, std::unique_ptr<CHx5mTelegram> telegram,
                   bool wait = true, bool immediate = false) {
    // Call returns after the lambda has run, which keeps the captured references valid and lets
    // tests read the outstanding and queued counts right after Send.
    ASSERT_TRUE(sequence.Call([&] {
      sequence.SendTelegram(std::move(telegram), wait, immediate);
    }));
  }

  // Waits for at least count sends. Tests that need an exact number pause briefly afterwards and
  // compare, so that a surplus send can show.
  bool SentReaches(std::size_t count) {
    return Eventually([&] { return socket_.SentCount() >= count; });
  }

  // What the socket thread's router does with a reply: the routed thread
  // waiting for its key (or wanting it) gets it as 2032; else it is freed.
  static void RouteReply(std::unique_ptr<CHx5mTelegram> reply) {
    // The key is read before the reply is moved into a message.
    const std::string key = reply->GetSourceKey();
    CHx5mSeqBase::ForEachRoutedThread([&](CHx5mSeqBase& thread) {
      // RemoveOutstanding comes first, so a request is taken off the map while the reply is being
      // routed, before its thread handles 2032; WantsReply is asked only where no request matched.
      // After the post the reply is empty, so the true result has to end the walk.
      if (!thread.RemoveOutstanding(key) && !thread.WantsReply(*reply)) return false;
      thread.PostMessageWithRetry(CHx5mSeqBase::kReplyReceived, 0, 0, 100, std::move(reply));
      return true;
    });
  }

  std::vector<Received> TakeReceived() {
    std::vector<Received> result;
    hx5::ThreadMessage m;
    // Reads the calling thread's own queue without blocking, so this works from the test's thread
    // only, and messages that arrive later are not waited for.
    while (hx5::PeekMessage(m, 0)) {
      result.push_back({m.message, m.wParam, m.lParam, m.object.Take<CHx5mTelegram>()});
    }
    return result;
  }

  hx5::ThreadId me_ = 0;
  FakeSocketThread socket_;
  std::vector<std::unique_ptr<ProbeSequence>> sequences_;
};

// One request per key may be under way. The first 50 and the 51 go out, the second 50 is held, so
// two are outstanding and one is queued. The reply to the first 50 releases the held one, which
// brings the outstanding count back to two.
TEST_F(SeqBaseTelegrams, SameKeyWaitsInTheQueueUntilTheFirstIsAnswered) {
  ProbeSequence& sequence = Start();
  Send(sequence, MakeRequest(50, tg::kNodeKindMemberService));
  Send(sequence, MakeRequest(50, tg::kNodeKindMemberService));
  Send(sequence, MakeRequest(51, tg::kNodeKindMemberService));  // another key
  ASSERT_TRUE(SentReaches(2));
  // Gives a wrongly released third telegram time to reach the socket thread before the exact
  // count.
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(socket_.SentCount(), 2u);
  EXPECT_EQ(sequence.OutstandingCount(), 2u);
  EXPECT_EQ(sequence.QueuedCount(), 1u);
  EXPECT_EQ(TestTelegram::live, 3) << "the socket thread got copies";

  RouteReply(MakeReply(50));
  ASSERT_TRUE(SentReaches(3));
  const std::vector<SentRecord> sent = socket_.Sent();
  // The key joins name, port and id. The third send is the 50 that was held back, not a repeat of
  // the 51.
  EXPECT_EQ(sent[2].destinationKey, "pc5:3069:50");
  EXPECT_EQ(sent[2].owner, sequence.GetThreadId());
  ASSERT_TRUE(Eventually([&] { return sequence.Count("message 2032") == 1; }));
  EXPECT_EQ(sequence.Count("all replied"), 0) << "two requests still wait";

  // The 51 leaves one request waiting, and the second reply to 50 empties the map, which is what
  // sets off "all replied".
  RouteReply(MakeReply(51));
  RouteReply(MakeReply(50));
  ASSERT_TRUE(sequence.WaitFor("all replied"));
  EXPECT_TRUE(sequence.WaitFor("step 1")) << "the default hook moves on";
  EXPECT_EQ(sequence.OutstandingCount(), 0u);
  EXPECT_EQ(sequence.QueuedCount(), 0u);
}

TEST_F(SeqBaseTelegrams, SendingSetsOwnerAndLengthAndChoosesThePath) {
  ProbeSequence& sequence = Start();
  struct Case {
    bool wait, immediate;
  };
  // The four combinations of waiting for a reply and sending at once; the two choices are
  // independent of each other.
  for (const Case& c : {Case{true, false}, Case{false, false}, Case{true, true}, Case{false, true}}) {
    SCOPED_TRACE(testing::Message() << "wait " << c.wait << " immediate " << c.immediate);
    const std::size_t before = socket_.SentCount();
    auto request = MakeRequest(60, tg::kNodeKindConsole, c.immediate ? "direct" : "posted");
    // A length that does not fit the payload, set so the check below proves that sending
    // overwrites it with 16.
    request->SetDataLength(200);
    Send(sequence, std::move(request), c.wait, c.immediate);
    ASSERT_TRUE(SentReaches(before + 1));
    const SentRecord sent = socket_.Sent().back();
    // The owner tells whom a reply or failure concerns, so a telegram nobody waits for carries 0.
    EXPECT_EQ(sent.owner, c.wait ? sequence.GetThreadId() : 0u);
    EXPECT_EQ(sent.payloadLength, 16) << "[82] from the payload size";
    EXPECT_EQ(sent.direct, c.immediate);
    // An immediate send runs on the calling thread, here the sequence's; a posted one runs on the
    // socket thread.
    EXPECT_EQ(sent.sentOn, c.immediate ? sequence.GetThreadId() : socket_.GetThreadId());
    // The cases share id 60 and thus the key. A request left outstanding could hold back the next
    // case's send.
    sequence.DeleteOutstanding();
  }
}

// Four waits belong to each request, one after the send and one after each of three re-sends.
// Their length depends on the node kind, the id and, for id 81, the first payload word: 21 + 20 *
// 3 = 81 sweeps for a console, about 20 s, but 5 + 4 * 3 = 17 for a member shutdown, about 4 s.
// The controller case reuses id 29 to show that the short wait is for members.
TEST_F(SeqBaseTelegrams, UnansweredRequestIsSentFourTimesThenGivenUp) {
  struct Case {
    const char* name;
    std::uint16_t kind;
    std::uint8_t id;
    std::uint16_t payload0;
    int sweeps;            // 250-ms ticks until the give-up
    std::uint32_t notice;  // posted to the sequence; 0: none
  };
  const Case cases[] = {
      {"console", tg::kNodeKindConsole, 60, 0, 21 + 20 * 3, CHx5mSeqBase::kRepliesTimedOut},
      {"member shutdown", tg::kNodeKindMemberService, 29, 0, 5 + 4 * 3,
       CHx5mSeqBase::kMemberRequestFailed},
      {"member reboot", tg::kNodeKindMemberService, 30, 0, 17, CHx5mSeqBase::kMemberRequestFailed},
      {"member timer start", tg::kNodeKindMemberService, 31, 0, 17,
       CHx5mSeqBase::kMemberRequestFailed},
      {"member segment 0", tg::kNodeKindMemberService, 81, 0, 17,
       CHx5mSeqBase::kMemberRequestFailed},
      {"member segment 1", tg::kNodeKindMemberService, 81, 1, 41 + 40 * 3, 0},
      {"member other", tg::kNodeKindMemberService, 50, 0, 161, CHx5mSeqBase::kRepliesTimedOut},
      {"controller", tg::kNodeKindControllerService, 29, 0, 41 * 4,
       CHx5mSeqBase::kRepliesTimedOut},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProbeSequence& sequence = Start();
    const std::size_t before = socket_.SentCount();
    auto request = MakeRequest(c.id, c.kind);
    // Only the two cases with id 81 differ in this word: 0 gives up after 17 sweeps with a notice,
    // 1 after 161 sweeps without one.
    request->SetPayloadU16(0, c.payload0);
    Send(sequence, std::move(request));

    int sweeps = 0;
    // The test makes the sweeps itself, so the count is exact and no real time passes. The limit
    // of 1000 keeps a request that is never given up from hanging the test.
    while (sequence.OutstandingCount() > 0 && sweeps < 1000) {
      sequence.CheckOutstandingRetries();
      ++sweeps;
    }
    EXPECT_EQ(sweeps, c.sweeps);
    ASSERT_TRUE(SentReaches(before + 4));
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(socket_.SentCount(), before + 4) << "one send and three re-sends";

    const std::string notice2027 = "message 2027", notice2033 = "message 2033";
    if (c.notice == CHx5mSeqBase::kRepliesTimedOut) {
      ASSERT_TRUE(sequence.WaitFor("reply timed out"));
      EXPECT_TRUE(sequence.WaitFor("step 1")) << "the default hook moves on";
    }
    if (c.notice == CHx5mSeqBase::kMemberRequestFailed) {
      ASSERT_TRUE(sequence.WaitFor(notice2033));
    }
    // Both notices are counted, so a case must not raise the other one as well, and the case with
    // notice 0 must raise neither.
    EXPECT_EQ(sequence.Count(notice2027), c.notice == CHx5mSeqBase::kRepliesTimedOut ? 1 : 0);
    EXPECT_EQ(sequence.Count(notice2033), c.notice == CHx5mSeqBase::kMemberRequestFailed ? 1 : 0);
    EXPECT_TRUE(Eventually([] { return TestTelegram::live == 0; })) << "2033 frees the telegram";
    // The ended sequence stays in sequences_, so TearDown asks it to quit and waits for it a
    // second time; both calls have to cope with that.
    sequence.PostQuit(0);
    sequence.WaitForEnd();
  }
}

TEST_F(SeqBaseTelegrams, GivingUpOnTheDomainMonitorsManagementDataClearsTheSyncFlag) {
  ProbeSequence& sequence = Start();
  // Id 142 is the counter-check: giving up on it leaves the flag at 1, while 143 sets it to 0. The
  // flag is set anew each round, so the first case cannot influence the second.
  for (std::uint8_t id : {std::uint8_t{142}, std::uint8_t{143}}) {
    hx5m::SetDomainMonitorSync(1);
    Send(sequence, MakeRequest(id, tg::kNodeKindDomainMonitor));
    while (sequence.OutstandingCount() > 0) sequence.CheckOutstandingRetries();
    EXPECT_EQ(hx5m::GetDomainMonitorSync(), id == 143 ? 0 : 1) << int{id};
  }
}

TEST_F(SeqBaseTelegrams, ReplyGoesToTheThreadThatWaitsForItOnlyOnce) {
  ProbeSequence& waiting = Start();
  ProbeSequence& other = Start();
  ProbeSequence& unrouted = Start(false);
  // The reply keeps a pointer to this variable and the dispatching thread writes through it, so
  // the test must wait for the dispatch before it returns.
  std::atomic<hx5::ThreadId> dispatchedOn{0};
  // The id is the same in all three requests; the name pc7 keeps this one from matching the reply
  // from pc5.
  Send(other, MakeRequest(70, tg::kNodeKindMemberService, "pc7"));
  Send(waiting, MakeRequest(70, tg::kNodeKindMemberService, "pc5"));
  Send(unrouted, MakeRequest(70, tg::kNodeKindMemberService, "pc5", 4000));

  auto reply = MakeReply(70, "pc5");
  reply->dispatchedOn = &dispatchedOn;
  RouteReply(std::move(reply));
  ASSERT_TRUE(waiting.WaitFor("all replied"));
  EXPECT_EQ(dispatchedOn, waiting.GetThreadId());
  EXPECT_EQ(other.OutstandingCount(), 1u);
  EXPECT_EQ(unrouted.OutstandingCount(), 1u) << "not in the routing map";

  // The same reply again finds nobody waiting; a thread that wants it gets it.
  RouteReply(MakeReply(70, "pc5"));
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(waiting.Count("message 2032"), 1);
  // The two left are the requests still outstanding at other and unrouted. The answered request
  // and both replies are gone.
  EXPECT_EQ(TestTelegram::live, 2) << "the unclaimed reply was freed";
  // From here the thread takes any reply with id 70, although its own request waits for pc7 and
  // the key does not match.
  other.SetWantsReplyId(70);
  RouteReply(MakeReply(70, "pc5"));
  ASSERT_TRUE(other.WaitFor("message 2032"));
  EXPECT_EQ(other.Count("all replied"), 0) << "its own request still waits";
}

TEST_F(SeqBaseTelegrams, ReplyDuringSuspendIsDroppedUndispatched) {
  ProbeSequence& sequence = Start();
  std::atomic<hx5::ThreadId> dispatchedOn{0};
  Send(sequence, MakeRequest(70, tg::kNodeKindMemberService));
  // Set after the request is out, so that only the handling of the reply falls into the suspend.
  hx5m::SetSuspendFlag();
  auto reply = MakeReply(70);
  reply->dispatchedOn = &dispatchedOn;
  RouteReply(std::move(reply));
  ASSERT_TRUE(sequence.WaitFor("message 2032"));
  // An empty call works as a barrier: the thread takes its messages in order, so when it returns,
  // the handling of 2032 is over and the checks for things that must not happen mean something.
  ASSERT_TRUE(sequence.Call([] {}));
  EXPECT_EQ(dispatchedOn, 0u);
  // Routing has already taken the request off the map, so nothing is outstanding, yet the hook
  // must stay silent during a suspend.
  EXPECT_EQ(sequence.Count("all replied"), 0);
}

TEST_F(SeqBaseTelegrams, FailedSendDropsTheRequestAndReportsOnceNothingWaits) {
  ProbeSequence& sequence = Start();
  socket_.failSends = true;
  // Both requests go out in one call, so both are outstanding before the thread can handle the
  // first failure. In separate calls the first failure might find nothing else waiting and report
  // by itself. The names differ to give two keys; with one key the second request would be held
  // back.
  ASSERT_TRUE(sequence.Call([&] {
    sequence.SendTelegramQueued(MakeRequest(80, tg::kNodeKindMemberService, "pc5"), true);
    sequence.SendTelegramQueued(MakeRequest(80, tg::kNodeKindMemberService, "pc6"), true);
  }));
  ASSERT_TRUE(Eventually([&] { return sequence.Count("message 2025") == 2; }));
  ASSERT_TRUE(sequence.WaitFor("send failed"));
  EXPECT_EQ(sequence.Count("send failed"), 1) << "only when nothing is outstanding";
  EXPECT_EQ(sequence.OutstandingCount(), 0u);
  EXPECT_TRUE(sequence.WaitFor("step 1"));
}

// A request takes one of three ways: passed on to the control unexecuted, executed without an
// answer, or executed and answered. In the last case the result of execute decides whether the
// sequence builds the answer or sends the telegram as execute left it.
TEST_F(SeqBaseTelegrams, ReceivedRequestIsForwardedExecutedOrAnswered) {
  struct Case {
    const char* name;
    int forward;
    bool noReply;
    bool executeResult;
    bool executed;
    bool forwarded;
    bool sent;
    std::uint8_t sentResult;
    const char* sentKey;
  };
  const Case cases[] = {
      {"forwarded to the control", 2400, false, true, false, true, false, 0, ""},
      {"executed, no reply", -1, true, true, true, false, false, 0, ""},
      {"executed, answered with 0", -1, false, true, true, false, true, 0, "peer9:3069:90"},
      {"execute shaped the answer", -1, false, false, true, false, true, 0xFF, ":0:90"},
  };
  ProbeSequence& sequence = Start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = socket_.SentCount();
    std::atomic<hx5::ThreadId> executedOn{0};
    auto request = std::make_unique<TestTelegram>(90);
    // The answer goes back to this source, so name, port and id return as its destination key
    // "peer9:3069:90". When execute returns false, the key stays ":0:90", as the sequence fills in
    // no address.
    request->SetSource("10.0.0.9", 3069, "peer9");
    request->SetSourceId(90);
    request->SetPeerKind(tg::kNodeKindControllerService);
    // A value of -1 means no forwarding; any other value here is the message number the control
    // receives.
    request->forwardMessage = c.forward;
    request->forwardParam = 33;
    request->noReply = c.noReply;
    request->executeResult = c.executeResult;
    request->executedOn = &executedOn;
    ASSERT_TRUE(sequence.PostMessageWithRetry(CHx5mSeqBase::kRequestReceived, 0, 0, 100,
                                              std::unique_ptr<CHx5mTelegram>(std::move(request))));
    // Once this barrier returns the request has been dealt with, so a forwarded telegram is
    // already in the test's queue and can be taken without waiting.
    ASSERT_TRUE(sequence.Call([] {}));

    EXPECT_EQ(executedOn, c.executed ? sequence.GetThreadId() : 0u);
    std::vector<Received> atControl = TakeReceived();
    ASSERT_EQ(atControl.size(), c.forwarded ? 1u : 0u);
    if (c.forwarded) {
      EXPECT_EQ(atControl[0].message, 2400u);
      EXPECT_EQ(atControl[0].lParam, 33);
      ASSERT_TRUE(atControl[0].telegram);
      // Forwarding must not turn the telegram into a reply: its result still marks it as a
      // request.
      EXPECT_EQ(atControl[0].telegram->GetResult(), tg::kRequest) << "untouched";
    }
    if (c.sent) {
      ASSERT_TRUE(SentReaches(before + 1));
      const SentRecord sent = socket_.Sent().back();
      EXPECT_EQ(sent.result, c.sentResult);
      EXPECT_EQ(sent.destinationKey, c.sentKey);
      EXPECT_EQ(sent.owner, 0u) << "a reply is not waited for";
    } else {
      std::this_thread::sleep_for(20ms);
      EXPECT_EQ(socket_.SentCount(), before);
    }
  }
}

// Three telegrams belong to the sequence: one each outstanding for pc1 and pc2, and the second pc2
// request queued behind the first. The end of the thread must free both containers, the queued one
// included, and take the thread out of the routing map so that no later reply is posted to it.
TEST_F(SeqBaseTelegrams, OwnersEndFreesItsOutstandingAndQueuedTelegrams) {
  ProbeSequence& sequence = Start();
  Send(sequence, MakeRequest(50, tg::kNodeKindMemberService, "pc1"));
  Send(sequence, MakeRequest(50, tg::kNodeKindMemberService, "pc2"));
  Send(sequence, MakeRequest(50, tg::kNodeKindMemberService, "pc2"));
  EXPECT_EQ(TestTelegram::live, 3);
  ASSERT_TRUE(sequence.PostQuit(0));
  sequence.WaitForEnd();
  EXPECT_EQ(TestTelegram::live, 0);
  EXPECT_EQ(sequence.OutstandingCount(), 0u);
  EXPECT_EQ(sequence.QueuedCount(), 0u);
  EXPECT_FALSE(sequence.IsInRoutingMap());
  // A late reply finds nobody and is freed.
  RouteReply(MakeReply(50, "pc1"));
}

TEST_F(SeqBaseTelegrams, MemberFailureNoticeFreesTheTelegram) {
  ProbeSequence& sequence = Start();
  // The notice is posted directly, without running through the retries. The message owns the
  // telegram, so after the barrier none may be left alive.
  ASSERT_TRUE(sequence.PostMessageWithRetry(
      CHx5mSeqBase::kMemberRequestFailed, 0, 0, 100,
      std::unique_ptr<CHx5mTelegram>(MakeRequest(29, tg::kNodeKindMemberService))));
  ASSERT_TRUE(sequence.WaitFor("message 2033"));
  ASSERT_TRUE(sequence.Call([] {}));
  EXPECT_EQ(TestTelegram::live, 0);
}

// A member command that ran out of retries reaches the control with the
// member's slot and why it may have been silent.
TEST_F(SeqBaseTelegrams, MemberFailureNoticeReportsTheMemberToTheControl) {
  CLoadObject devices;
  devices.SetDefaults();
  // Fills one device slot with what the lookup and the notice need. A key with a leading blank is
  // no address, and SetAddressText is told so.
  const auto addMember = [&](int slot, const char* address, const char* key, std::uint16_t state,
                             std::uint16_t segment) {
    std::uint8_t* record = devices.GetDevice(slot);
    tg::WriteU16(record, CLoadObject::kIndexField, static_cast<std::uint16_t>(slot));
    tg::WriteU16(record, CLoadObject::kInUseField, 1);
    tg::WriteU16(record, CLoadObject::kNodeKindField, CLoadObject::kNodeKindMember);
    tg::WriteU16(record, CLoadObject::kStateField, state);
    tg::WriteU16(record, CLoadObject::kSegmentField, segment);
    devices.SetAddressText(slot, address, key[0] == ' ');
    devices.SetDeviceKey(slot, key);
  };
  addMember(0, "10.0.0.5", "10.0.0.5", CLoadObject::kStateInContact, 2);
  addMember(1, "10.0.0.6", "10.0.0.6", CLoadObject::kStateNotInContact, 2);
  // This slot's key differs from its address, so the notice for it must find the member by key.
  addMember(2, "10.0.0.7", " 000000000001HOSTTEST0003", CLoadObject::kStateMonitoringEnded, 3);
  // The global pointer refers to the local table, so it must be taken back before the table goes
  // out of scope.
  hx5m::SetLoadObject(&devices);
  struct Case {
    std::uint8_t id;
    const char* addressee;
    std::uint32_t message;
    std::uint64_t wParam;
    std::int64_t lParam;
  };
  // The id selects the message, the slot becomes wParam and the member's state shows in lParam: 6
  // in contact, 2 not in contact, 3 monitoring ended. For id 81 the segment is packed into the
  // upper half of wParam: slot 1 on segment 2 gives 1 + 2 * 65536 = 131073.
  const Case cases[] = {
      {29, "10.0.0.5", 2538, 0, 6},
      {30, "10.0.0.6", 2539, 1, 2},
      {31, " 000000000001HOSTTEST0003", 2540, 2, 3},
      {81, "10.0.0.6", 2541, 1 | (2u << 16), 2},  // nobody on segment 0: the segment comes along
  };
  ProbeSequence& sequence = Start();
  for (const Case& c : cases) {
    auto telegram = MakeRequest(c.id, tg::kNodeKindMemberService, c.addressee);
    tg::WriteHeaderText(telegram->Data(), tg::kAddresseeTextOffset, c.addressee);
    ASSERT_TRUE(sequence.PostMessageWithRetry(CHx5mSeqBase::kMemberRequestFailed, 0, 0, 100,
                                              std::unique_ptr<CHx5mTelegram>(std::move(telegram))));
    ASSERT_TRUE(sequence.Call([] {}));
    const std::vector<Received> atControl = TakeReceived();
    ASSERT_EQ(atControl.size(), 1u) << int(c.id);
    EXPECT_EQ(atControl[0].message, c.message);
    EXPECT_EQ(atControl[0].wParam, c.wParam) << int(c.id);
    EXPECT_EQ(atControl[0].lParam, c.lParam) << int(c.id);
  }
  auto stranger = MakeRequest(29, tg::kNodeKindMemberService, "10.0.0.9");
  tg::WriteHeaderText(stranger->Data(), tg::kAddresseeTextOffset, "10.0.0.9");
  ASSERT_TRUE(sequence.PostMessageWithRetry(CHx5mSeqBase::kMemberRequestFailed, 0, 0, 100,
                                            std::unique_ptr<CHx5mTelegram>(std::move(stranger))));
  // Without this barrier an empty queue would prove nothing, as the notice might not have been
  // handled yet.
  ASSERT_TRUE(sequence.Call([] {}));
  EXPECT_TRUE(TakeReceived().empty()) << "not a member of the table";
  hx5m::SetLoadObject(nullptr);
}

TEST_F(SeqBaseTelegrams, WithoutSocketThreadTelegramsAreDropped) {
  ProbeSequence& sequence = Start();
  // TearDown unregisters the same sender again, so a second call has to do no harm.
  hx5m::UnregisterTelegramSender(&socket_);
  // Both paths must free the telegram and leave nothing outstanding; an entry left behind would be
  // re-sent and later reported as timed out.
  for (bool immediate : {false, true}) {
    Send(sequence, MakeRequest(50, tg::kNodeKindMemberService), true, immediate);
    EXPECT_EQ(TestTelegram::live, 0);
    EXPECT_EQ(sequence.OutstandingCount(), 0u);
  }
  EXPECT_EQ(socket_.SentCount(), 0u);
}

TEST_F(SeqBaseTelegrams, ObjectChangeNoticeReachesTheControl) {
  // Needs no sequence: the notice is posted from the test's thread into that same thread's queue,
  // so it can be read at once.
  ASSERT_TRUE(CHx5mSeqBase::PostObjectChanged(3, 1));
  std::vector<Received> atControl = TakeReceived();
  ASSERT_EQ(atControl.size(), 1u);
  EXPECT_EQ(atControl[0].message, 2329u);
  EXPECT_EQ(atControl[0].wParam, 3u);
  EXPECT_EQ(atControl[0].lParam, 1);
}

}  // namespace

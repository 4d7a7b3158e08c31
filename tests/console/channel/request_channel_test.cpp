// The exchange between pages, the frame and the service: attempts and
// their timing, the queues' order, replies, cancel, abort and the end
// notice, on fake parts and the test's own seconds.
#include <gtest/gtest.h>

#include "channel_fakes.h"

namespace channeltest {
namespace {

using testing::ElementsAre;

// Keeps the defaults of Fill: four attempts of five seconds, with a progress view whose range the
// channel chooses.
Fill PageRequest(int id) {
  Fill fill;
  fill.id = id;
  return fill;
}

// Follows one request through its whole wait. Sends at 0, 5, 10 and 15 and the give-up at 20 must
// not shift when an acknowledgement leaves at second 7.
TEST_F(ChannelTest, FourAttemptsFiveSecondsApartThenTheTimeOutAndAnAcknowledgementLeavesMeanwhile) {
  Queue(page_, PageRequest(4));
  EXPECT_TRUE(progress_.running);
  EXPECT_EQ(progress_.range, 25);
  EXPECT_EQ(channel().WaitingPage(), &page_);

  Tick(7);
  // Both codes are queued while the page waits. The acknowledgement may leave at once, but the
  // frame's own request needs the wait to be over.
  channel().QueueOwnCode(118);
  channel().QueueAcknowledgement(142);
  RunPosted();
  EXPECT_THAT(port_.Ids(), ElementsAre(4, 4, 142));
  EXPECT_EQ(port_.sent.back().status(), 0);

  // Ends at second 19, one short of the time out; the next tick completes the 20.
  Tick(12);
  EXPECT_TRUE(page_.done.empty());
  Tick(1);
  EXPECT_THAT(port_.Ids(), ElementsAre(4, 4, 142, 4, 4));
  EXPECT_THAT(port_.Seconds(), ElementsAre(0, 5, 7, 10, 15));
  ASSERT_EQ(page_.done.size(), 1u);
  EXPECT_EQ(page_.done[0].second, 20);
  EXPECT_EQ(page_.done[0].error, kCommTimeout);
  EXPECT_EQ(page_.done[0].id, 4);  // the request stands in for the reply
  EXPECT_EQ(channel().WaitingPage(), nullptr);
  EXPECT_FALSE(progress_.running);
  // The frame's own code waits for the next turn: a give-up starts nothing.
  EXPECT_THAT(channel().OwnCodes(), ElementsAre(118));
}

// A taken reply ends the wait at once, but the view closes in two steps: the end timer fills the
// bar and holds it there, then the view's own close timer starts.
TEST_F(ChannelTest, AReplyEndsTheWaitAndTheProgressViewClosesAfterItsFinishingDelay) {
  Queue(page_, PageRequest(163));
  Tick(2);
  Receive(Telegram(163, 0, Bytes(512, 7)));
  ASSERT_EQ(page_.done.size(), 1u);
  EXPECT_EQ(page_.done[0].error, kCommOk);
  EXPECT_EQ(page_.done[0].id, 163);
  EXPECT_EQ(channel().WaitingPage(), nullptr);
  EXPECT_EQ(channel().LastReplyCode(), 163);

  // Timed progress: 1 s of finishing delay, then 1 s until the view closes.
  EXPECT_EQ(timers_.running.at(kProgressEndTimerId), 1000);
  channel().OnTimer(kProgressEndTimerId);
  EXPECT_EQ(timers_.running.count(kProgressEndTimerId), 0u);
  EXPECT_TRUE(progress_.holdAtEnd);
  EXPECT_EQ(progress_.position, progress_.range);
  EXPECT_EQ(progress_.closeTimerMs, 1000);
  // Goes past second 5, when a request still waiting would have been repeated.
  Tick(10);
  EXPECT_THAT(port_.Ids(), ElementsAre(163));
}

TEST_F(ChannelTest, ARequestWithItsOwnRangeStepsOncePerNewReplyAndDisablesCancelAtTheEnd) {
  // Runs inside RequestDone, while the channel is still handing over the first reply, so the next
  // request is posted and not sent from here.
  page_.followUp = [this] {
    Fill next = PageRequest(120);
    next.progressTotal = -1;  // keeps the bar's range
    page_.fills.push_back(next);
    channel().PostQueuePage(120, &page_);
  };
  Fill first = PageRequest(119);
  first.progressTotal = 5;
  Queue(page_, first);
  EXPECT_EQ(progress_.range, 5);
  Receive(Telegram(119, 0, Bytes(4, 0)));
  EXPECT_EQ(progress_.position, 1);
  EXPECT_EQ(timers_.running.count(kProgressEndTimerId), 0u);  // a follow-up keeps the view open
  RunPosted();
  EXPECT_THAT(port_.Ids(), ElementsAre(119, 120));

  // Without a follow-up the reply stays finished, so this one starts the end timer.
  page_.followUp = nullptr;
  Receive(Telegram(120, 0, Bytes(12, 0)));
  EXPECT_EQ(progress_.range, 5);
  EXPECT_EQ(progress_.position, 2);
  // A bar that counts replies closes after 250 ms, where the timed bar above takes 1000.
  EXPECT_EQ(timers_.running.at(kProgressEndTimerId), 250);
  EXPECT_FALSE(progress_.cancelEnabled);
}

// The ids 4, 4 and 5 move the bar twice, because a reply with the same id as the last one does not
// count as new. With a polling page on screen none of them moves it.
TEST_F(ChannelTest, RepliesStepTheBarOncePerNewIdUnlessAPollingPageShows) {
  struct Case {
    bool polling;
    int position;
  };
  for (const Case c : {Case{false, 2}, Case{true, 0}}) {
    SCOPED_TRACE(c.polling);
    frame_.pollingPageOnScreen = c.polling;
    progress_.Open(10, "open");  // kept open by an earlier exchange
    for (int id : {4, 4, 5}) {
      Fill fill = PageRequest(id);
      // Keeps the range of 10 given to Open, so the channel treats the view as one already in use.
      fill.progressTotal = -1;
      Queue(page_, fill);
      Receive(Telegram(id, 0, Bytes(500, 0)));
    }
    EXPECT_EQ(progress_.position, c.position);
    // Ends the delay the last reply started, and the view is closed after it, so the second case
    // begins without either.
    channel().OnTimer(kProgressEndTimerId);
    progress_.Close();
  }
}

// The settings go back to their defaults before a page fills, but the packet does not: it still
// holds the last request, here id 163. A page must therefore write every packet byte it depends
// on.
TEST_F(ChannelTest, EachFillStartsFromTheDefaultsWithTheLastRequestInThePacket) {
  Queue(page_, PageRequest(163));
  Receive(Telegram(163, 0));
  Queue(page_, PageRequest(164));
  EXPECT_THAT(page_.defaultsSeen, ElementsAre(true, true));
  ASSERT_EQ(page_.packetIdsSeen.size(), 2u);
  EXPECT_EQ(page_.packetIdsSeen[1], 163);
}

// The cases the exchange must get right at its edges.
TEST_F(ChannelTest, ARequestWithoutTimeOutIsStoredButItsReplyGoesToTheFrame) {
  Fill fill = PageRequest(6);
  // With no time out the channel sends once and does not wait, so no page is there to receive the
  // reply, and no progress view opens.
  fill.timeoutSec = 0;
  Queue(page_, fill);
  EXPECT_THAT(port_.Ids(), ElementsAre(6));
  EXPECT_EQ(channel().LastRequest().packet[tg::kIdOffset], 6);
  EXPECT_EQ(channel().WaitingPage(), nullptr);
  EXPECT_FALSE(progress_.running);
  Receive(Telegram(6, 0, Bytes(500, 0)));
  EXPECT_TRUE(page_.done.empty());
  ASSERT_EQ(frame_.done.size(), 1u);
  EXPECT_EQ(frame_.done[0].id, 6);
}

// A page that declines ends the turn; the channel does not go on to the next in line. The frame's
// code 118 therefore stays queued until something posts another turn.
TEST_F(ChannelTest, APageThatFillsNothingStopsTheFrameUntilTheNextTurnEvenWithOthersQueued) {
  Queue(page_, PageRequest(4));
  channel().PostQueuePage(5, &page_);  // nothing left to fill
  channel().QueueOwnCode(118);
  RunPosted();
  // The page's second entry and the frame's entry; the request under way is no longer in the list.
  EXPECT_EQ(channel().WaitingPages().size(), 2u);

  Receive(Telegram(4, 0, Bytes(500, 0)));
  EXPECT_THAT(port_.Ids(), ElementsAre(4));
  EXPECT_EQ(channel().WaitingPages().size(), 1u);  // the frame still waits for its turn

  // Any posted turn gets the queue moving again. The frame is already waiting, and its code 118
  // goes out now.
  channel().PostQueuePage(0, channel().Frame());
  RunPosted();
  EXPECT_THAT(port_.Ids(), ElementsAre(4, 118));
}

TEST_F(ChannelTest, AcknowledgementsLeaveBeforeAnyPageRequestOnePerTurnEvenWhileAPageWaits) {
  // Put in the page's list directly, because Queue would run the posted calls and send request 4
  // before the acknowledgements exist.
  page_.fills.push_back(PageRequest(4));
  channel().PostQueuePage(4, &page_);
  channel().QueueAcknowledgement(142);
  channel().QueueAcknowledgement(143);
  RunPosted();
  EXPECT_THAT(port_.Ids(), ElementsAre(142, 143, 4));

  // The same code twice gives two telegrams; equal acknowledgements are not merged.
  channel().QueueAcknowledgement(142);
  channel().QueueAcknowledgement(142);
  RunPosted();
  EXPECT_THAT(port_.Ids(), ElementsAre(142, 143, 4, 142, 142));
  EXPECT_EQ(channel().WaitingPage(), &page_);
  EXPECT_EQ(channel().LastRequest().packet[tg::kIdOffset], 4);  // acknowledgements are not kept
  EXPECT_TRUE(channel().WaitingPages().empty());                // nor do they take turns
}

// An acknowledgement that is queued but has not had its turn must not slip into the repeat: second
// 5 sends request 4 again, and 143 follows when the posted call runs.
TEST_F(ChannelTest, ARepeatIsTheRequestAgainWhileAnAcknowledgementAwaitsItsTurn) {
  Queue(page_, PageRequest(4));
  channel().QueueAcknowledgement(143);  // its turn is posted, not run yet
  Tick(5);
  EXPECT_THAT(port_.Ids(), ElementsAre(4, 4));
  // Counts the repeats and not the first send, so it is 1 after two datagrams.
  EXPECT_EQ(channel().Attempts(), 1);
  RunPosted();
  EXPECT_THAT(port_.Ids(), ElementsAre(4, 4, 143));
}

// The 16-bit field at payload offset 10 is 0 in the first send and becomes 1 in the repeat. A
// reply with 1 in the same field keeps the page waiting and starts the count of attempts and
// seconds again.
TEST_F(ChannelTest, ABatchThatStillRunsKeepsItsPageWaitingAndItsRepeatsSayMoreFollow) {
  Fill batch = PageRequest(215);
  batch.payload = Bytes(12, 0);
  batch.payload[8] = 2;
  Queue(page_, batch);
  EXPECT_EQ(tg::ReadU16(port_.sent[0].bytes.data(), tg::kPayloadOffset + 10), 0);

  Tick(5);  // a repeat
  ASSERT_EQ(port_.sent.size(), 2u);
  EXPECT_EQ(tg::ReadU16(port_.sent[1].bytes.data(), tg::kPayloadOffset + 10), 1);

  Bytes more(12, 0);
  more[10] = 1;
  // The reply comes at second 8, three seconds after the repeat. The new wait has its full 20
  // seconds from there, so 19 more bring nothing and the next one brings the time out.
  Tick(3);
  Receive(Telegram(215, 0, more));
  EXPECT_EQ(channel().WaitingPage(), &page_);
  EXPECT_EQ(channel().Attempts(), 0);
  EXPECT_EQ(channel().SecondsWaited(), 0);
  Tick(19);
  EXPECT_TRUE(page_.done.size() == 1u);  // the reply only; the wait starts again
  Tick(1);
  ASSERT_EQ(page_.done.size(), 2u);
  EXPECT_EQ(page_.done[1].error, kCommTimeout);
}

// The 5 at payload offset 8 keeps the view closed although the fill asks for progress.
TEST_F(ChannelTest, ABatchOfKindFiveRepeatsWithoutProgress) {
  Fill batch = PageRequest(215);
  batch.payload = Bytes(12, 0);
  batch.payload[8] = 5;
  batch.payload[10] = 1;
  Queue(page_, batch);
  EXPECT_FALSE(progress_.running);
}

// Id 112 with the request status comes from the service unasked and is no answer to request 4. It
// still ends that wait and lifts both blocks.
TEST_F(ChannelTest, TheServicesChangeNoticeClosesTheMessageBoxesAndDropsTheWait) {
  Queue(page_, PageRequest(4));
  channel().SetBlockAll(true);
  channel().SetRequestBlocking(true);
  // The page would refuse and record nothing, so the notice has to show up in the frame's list.
  page_.takes = false;
  Receive(Telegram(112, tg::kRequest, Bytes(12, 0)));
  EXPECT_EQ(messages_.closedDialogs, 1);
  EXPECT_TRUE(channel().SkipQuery());
  EXPECT_EQ(channel().WaitingPage(), nullptr);
  EXPECT_FALSE(channel().BlockAll());
  EXPECT_FALSE(channel().RequestBlocking());
  ASSERT_EQ(frame_.done.size(), 1u);
  EXPECT_EQ(frame_.done[0].id, 112);
  // Past the 20 seconds of a full wait, so a request still under way would have been repeated.
  Tick(30);
  EXPECT_THAT(port_.Ids(), ElementsAre(4));
}

// queued is the one code that must remain after the cancel, and cancelAsked the state of the flag
// in that situation.
struct CancelCase {
  const char* name;
  bool managementSequence;
  int queued;
  bool cancelAsked;
};

void PrintTo(const CancelCase& c, std::ostream* os) { *os << c.name; }

class ChannelCancelTest : public ChannelTest, public testing::WithParamInterface<CancelCase> {};

TEST_P(ChannelCancelTest, CancelQueuesItsNoticeAndLeavesCancelDisabled) {
  const CancelCase c = GetParam();
  frame_.managementSequence = c.managementSequence;
  // Filled directly, without posting a turn; QueueOwnCode then adds 119 and posts one, which sends
  // 111 and leaves 118 and 119 waiting.
  channel().OwnCodes().assign({111, 118});
  channel().QueueOwnCode(119);
  RunPosted();
  ASSERT_EQ(channel().WaitingPage(), channel().Frame());

  channel().CancelProgress();
  EXPECT_EQ(channel().WaitingPage(), nullptr);
  // The notice takes the place of the codes still waiting, so nothing of the cancelled sequence is
  // sent after it.
  EXPECT_THAT(channel().OwnCodes(), ElementsAre(c.queued));
  EXPECT_EQ(channel().CancelAsked(), c.cancelAsked);
  EXPECT_TRUE(port_.sent.size() == 1u);  // the notice waits for its posted turn
  RunPosted();
  EXPECT_EQ(port_.sent.back().id(), c.queued);
  EXPECT_TRUE(channel().CancelPending());
  EXPECT_FALSE(progress_.cancelEnabled);
  EXPECT_EQ(progress_.position, 0);
}

// The two cases differ in whether the frame reports a running management sequence: 113 is queued
// with the flag set if it does, 214 without the flag if not.
INSTANTIATE_TEST_SUITE_P(Sequences, ChannelCancelTest,
                         testing::Values(CancelCase{"ManagementFetch", true, 113, true},
                                         CancelCase{"AnythingElse", false, 214, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The page asked for this reply and is on screen, yet it is passed over while the cancel is
// pending; a late answer must not restart what the user stopped.
TEST_F(ChannelTest, WhileACancelIsOnItsWayRepliesGoToTheFrameAlone) {
  Queue(page_, PageRequest(4));
  channel().SetCancelPending(true);
  Receive(Telegram(4, 0, Bytes(500, 0)));
  EXPECT_TRUE(page_.done.empty());
  ASSERT_EQ(frame_.done.size(), 1u);
  EXPECT_EQ(frame_.done[0].id, 4);
}

// While ending, even the right answer to 128 is ignored, so the request runs through all its
// attempts: sends at 0, 1, 2 and 3 and the time out at second 4.
TEST_F(ChannelTest, AnEndNoticeHidesTheWindowAndWhileEndingNoDatagramReachesAnybody) {
  frame_.ownFill.timeoutSec = 1;
  channel().SetExiting(true);
  channel().QueueOwnCode(128);
  RunPosted();
  EXPECT_EQ(frame_.hidden, 1);
  EXPECT_FALSE(progress_.running);

  Receive(Telegram(128, 0, Bytes(40, 0)));
  Receive(Telegram(142, tg::kRequest, Bytes(24, 0)));
  EXPECT_TRUE(frame_.done.empty());
  EXPECT_TRUE(page_.done.empty());

  Tick(4);
  EXPECT_THAT(port_.Ids(), ElementsAre(128, 128, 128, 128));
  ASSERT_EQ(frame_.done.size(), 1u);
  EXPECT_EQ(frame_.done[0].error, kCommTimeout);
  EXPECT_EQ(frame_.done[0].id, 128);
}

// The frame is both the asker and the last to be told, so its refusal must not bring the same time
// out to it a second time. The fake frame records refusals too, and one entry is proof.
TEST_F(ChannelTest, TheFramesOwnRequestThatTimesOutIsToldToTheFrameOnceWhateverItAnswers) {
  frame_.takes = false;
  // One attempt means no repeat at all: the time out comes when its two seconds are over.
  frame_.ownFill.retries = 1;
  frame_.ownFill.timeoutSec = 2;
  channel().QueueOwnCode(111);
  RunPosted();
  Tick(2);
  ASSERT_EQ(frame_.done.size(), 1u);
  EXPECT_EQ(frame_.done[0].error, kCommTimeout);
  EXPECT_EQ(frame_.done[0].id, 111);
  EXPECT_TRUE(page_.done.empty());
}

// While ending, a cancel queues no notice for the service. The page gets kCommCancelledExiting
// without a reply record, so it must cope with a null one.
TEST_F(ChannelTest, CancelWhileEndingClosesTheViewAndTellsTheWaitingPage) {
  Queue(page_, PageRequest(4));
  channel().SetExiting(true);
  channel().CancelProgress();
  EXPECT_FALSE(progress_.running);
  ASSERT_EQ(page_.done.size(), 1u);
  EXPECT_EQ(page_.done[0].error, kCommCancelledExiting);
  EXPECT_FALSE(page_.done[0].withReply);
}

// An abort reports a time out at once, without waiting for the seconds to pass and without a reply
// record. The frame hears of it only if the page does not take it.
TEST_F(ChannelTest, AnAbortClosesTheViewAndGivesTheTimeOutToThePageElseToTheFrame) {
  Queue(page_, PageRequest(4));
  channel().AbortRequest();
  EXPECT_FALSE(progress_.running);
  EXPECT_EQ(channel().WaitingPage(), nullptr);
  ASSERT_EQ(page_.done.size(), 1u);
  EXPECT_EQ(page_.done[0].error, kCommTimeout);
  EXPECT_FALSE(page_.done[0].withReply);
  EXPECT_TRUE(frame_.done.empty());

  // The refusing page records nothing, so the single entry in the frame's list shows where the
  // result went.
  page_.takes = false;
  Queue(page_, PageRequest(5));
  channel().AbortRequest();
  ASSERT_EQ(frame_.done.size(), 1u);
  EXPECT_EQ(frame_.done[0].error, kCommTimeout);
}

// The turn of a page that has left the screen is used up without asking it for a request, so its
// entry cannot block those behind it.
TEST_F(ChannelTest, APageNoLongerOnScreenLosesItsTurnSilently) {
  FakePage gone(now_, raw_);
  gone.fills.push_back(PageRequest(4));
  channel().PostQueuePage(4, &gone);
  RunPosted();
  EXPECT_TRUE(port_.sent.empty());
  EXPECT_EQ(gone.fillsAsked, 0);
  EXPECT_TRUE(channel().WaitingPages().empty());
}

TEST_F(ChannelTest, TheChangeNoticeIsAwaitedFortySecondsWithACountdown) {
  Queue(page_, PageRequest(112));
  // Status 0 makes this the answer to the page's request. It keeps the page waiting, unlike the
  // answers to other ids.
  Receive(Telegram(112, 0, Bytes(12, 0)));  // the service took the change; its notice follows
  EXPECT_EQ(channel().WaitingPage(), &page_);
  // The wait for the notice is separate from the page's wait, which is cleared here, so the
  // seconds counted below belong to the notice alone.
  channel().SetWaitForChangeNotice(true);
  channel().SetSecondsWaited(0);
  page_.takes = false;
  channel().ClearWaitingPage();

  // The line shows what is left of the 40 seconds: 39 after one tick, 1 after 39 ticks.
  Tick(1);
  EXPECT_EQ(progress_.retryLine, "通信ﾀｲﾑｱｳﾄまで約39秒...");
  Tick(38);
  EXPECT_EQ(progress_.retryLine, "通信ﾀｲﾑｱｳﾄまで約1秒...");
  EXPECT_EQ(frame_.changeNoticeMissing, 0);
  Tick(1);
  EXPECT_EQ(frame_.changeNoticeMissing, 1);
  EXPECT_TRUE(channel().BlockAll());
  // The missing notice is reported once; after that the countdown must not start again.
  Tick(60);
  EXPECT_EQ(frame_.changeNoticeMissing, 1);
}

// Both delays follow the kind of bar. With a range of its own, here 3, the end timer and the close
// timer run 250 ms each. Without an open view the call starts no timer.
TEST_F(ChannelTest, TheProgressTimerDisablesCancelAndClosesQuicklyWhenTheBarCountsReplies) {
  channel().StartProgressTimer();
  EXPECT_EQ(timers_.running.count(kProgressEndTimerId), 0u);  // no view, no delay

  Fill fill = PageRequest(4);
  fill.progressTotal = 3;
  Queue(page_, fill);
  EXPECT_TRUE(progress_.cancelEnabled);
  channel().StartProgressTimer();
  EXPECT_FALSE(progress_.cancelEnabled);
  EXPECT_EQ(timers_.running.at(kProgressEndTimerId), 250);
  channel().OnTimer(kProgressEndTimerId);
  EXPECT_EQ(progress_.closeTimerMs, 250);
}

// The second request arrives while the view is about to close. It has to take over the open view
// and undo the ending: no close timer, no hold, the bar back at 0 with the new range, and cancel
// enabled again.
TEST_F(ChannelTest, ANewRequestWhileTheViewShowsRestartsItWithoutItsCloseTimers) {
  Fill fill = PageRequest(4);
  fill.progressTotal = 3;
  Queue(page_, fill);
  progress_.retryLine = "old";
  channel().StartProgressTimer();
  channel().OnTimer(kProgressEndTimerId);
  ASSERT_TRUE(progress_.closeTimerMs.has_value());
  page_.takes = false;
  // Ends the first request's wait without a reply, so the next one can be sent.
  channel().ClearWaitingPage();

  Fill next = PageRequest(5);
  next.progressTotal = 8;
  Queue(page_, next);
  // Still one call to Open: the view is set up again in place and not opened a second time.
  EXPECT_EQ(progress_.opened, 1);
  EXPECT_FALSE(progress_.closeTimerMs.has_value());
  EXPECT_FALSE(progress_.holdAtEnd);
  EXPECT_EQ(progress_.retryLine, "");
  EXPECT_EQ(progress_.range, 8);
  EXPECT_EQ(progress_.position, 0);
  EXPECT_TRUE(progress_.cancelEnabled);
}

TEST_F(ChannelTest, TheObserverSeesEachDatagramSentAndEachTelegramTakenIn) {
  struct Recorder : IDatagramObserver {
    void DatagramSent(std::span<const std::uint8_t> d) override { sent.push_back(d[tg::kIdOffset]); }
    void DatagramReceived(std::span<const std::uint8_t> d) override { received.push_back(d[tg::kIdOffset]); }
    std::vector<int> sent, received;
  } recorder;
  ChannelParts parts = FakeParts(port_, timers_, progress_, messages_, frame_, posted_);
  parts.observer = &recorder;
  // The old channel's addresses are read before the assignment destroys it, so they may come from
  // the channel being replaced.
  channel_ = std::make_unique<CRequestChannel>(channel().addresses(), parts);
  // The page and frame reach the channel through this pointer, so it has to follow the replacement
  // before anything is queued.
  raw_ = channel_.get();

  Queue(page_, PageRequest(4));
  Tick(5);
  Receive(Telegram(4, 0, Bytes(500, 0)));
  // Too short for a telegram header, so it is dropped before the observer hears of it; the repeat
  // at second 5, however, counts as a send of its own.
  Receive(Bytes(10, 0));
  EXPECT_THAT(recorder.sent, ElementsAre(4, 4));
  EXPECT_THAT(recorder.received, ElementsAre(4));
}

// The call is posted, so a page can ask for it from within its own handler and is not changed
// until that handler has returned.
TEST_F(ChannelTest, PostedPageDisableRunsLater) {
  channel().PostPageDisable(&page_);
  EXPECT_EQ(page_.disabled, 0);
  RunPosted();
  EXPECT_EQ(page_.disabled, 1);
}

}  // namespace
}  // namespace channeltest

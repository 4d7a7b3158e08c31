// The frame's own talk on the request channel with a scripted service: the
// fetch's order for a group without segments or devices, the operator's
// cancel in the middle of it, the service's change notice, event alerts and
// state echoes answered before any page, and what a second end-of-monitoring
// notice shows.
#include "console/shell/frame_commands.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/file_names.h"
#include "console/channel/channel_fakes.h"
#include "console/shell/recording_frame_view.h"
#include "console/views/fixture_mirror.h"
#include "console/wire/access_code_field.h"
#include "console/wire/telegram_ids.h"
#include "support/alert_files_fixture.h"

namespace {

using namespace channeltest;
using hx5console::CFrameCommands;
namespace ids = hx5console::wire;


// Drives the real frame commands and request channel over a fake port. A test acts, runs the
// posted calls, looks at the last datagram sent and plays the service's answer, which in turn
// brings out the next request.
class FrameCommandsTest : public testing::Test {
 protected:
  FrameCommandsTest() {
    hx5::SetTimeSource(&clock_);
    // Commands and channel need each other: the channel's parts take the commands by reference, so
    // these come first and are given the channel by Attach afterwards.
    commands_ = std::make_unique<CFrameCommands>(live_, view_, progress_);
    channel_ = std::make_unique<CRequestChannel>(
        FakeAddresses(), FakeParts(port_, timers_, progress_, messages_, *commands_, posted_));
    commands_->Attach(*channel_);
  }
  // The time source is global and points at a member of this fixture, so it must be reset before
  // the clock is destroyed.
  ~FrameCommandsTest() override { hx5::SetTimeSource(nullptr); }

  // Calls posted by the frame or channel wait until this runs. Tests use it after an operator's
  // action; Receive does it by itself.
  void RunPosted() { posted_.RunAll(); }
  // The service answers the last datagram sent with status and payload.
  void Answer(std::uint8_t status, Bytes payload = {}) { AnswerTo(Last().id(), status, std::move(payload)); }
  // Needed when the last datagram was not the request to be answered, for example after an
  // acknowledgement has gone out.
  void AnswerTo(int id, std::uint8_t status, Bytes payload = {}) {
    Receive(ChannelTestTelegram(id, status, std::move(payload)));
  }
  // A request of the service.
  void Notice(int id, Bytes payload = {}) { Receive(ChannelTestTelegram(id, tg::kRequest, std::move(payload))); }
  void Receive(const Bytes& bytes) {
    ReceivedDatagram datagram;
    datagram.bytes = bytes;
    // Equal to the bytes held, so the datagram counts as complete and not cut short.
    datagram.fullLength = bytes.size();
    datagram.sourceAddress = kService;
    datagram.sourcePort = kServicePort;
    channel_->OnDatagram(datagram);
    RunPosted();
  }
  static Bytes ChannelTestTelegram(int id, std::uint8_t status, Bytes payload) {
    Bytes bytes(tg::kHeaderSize, 0);
    bytes[tg::kMarkerOffset] = tg::kMarker;
    bytes[tg::kResultOffset] = status;
    // The id takes one byte, so only ids up to 255 can be built here.
    bytes[tg::kIdOffset] = static_cast<std::uint8_t>(id);
    tg::WriteU16(bytes.data(), tg::kPayloadLengthOffset, static_cast<std::uint16_t>(payload.size()));
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
  }
  static Bytes Count(std::uint16_t kind, std::uint16_t count) {
    // Two 16-bit numbers, low byte first. Only the low bytes are filled, so both values must stay
    // below 256: Count(3, 2) gives 3, 0, 2, 0.
    return {static_cast<std::uint8_t>(kind), 0, static_cast<std::uint8_t>(count), 0};
  }
  static Bytes GroupRecord() {
    Bytes record(1340, 0);
    record[2] = 1;  // valid
    return record;
  }
  // Something must have been sent before, since back() on an empty container is undefined.
  const SentDatagram& Last() const { return port_.sent.back(); }

  // The whole fetch of a group without segments or devices.
  void Fetch() {
    // A zero count skips the requests for the items themselves, which is why three more answers
    // complete the fetch.
    StartAndFetchGroup();
    Answer(0, Count(3, 0));
    Answer(0, Count(4, 0));
    Answer(0, {0, 0, 0, 0});
  }
  // An event alert's payload: group index, alert number, caution level and
  // its variables (type, value).
  static Bytes Alert(std::uint16_t group, std::uint16_t number, std::uint8_t caution,
                     std::vector<std::pair<std::uint8_t, std::uint16_t>> variables = {}) {
    // A fixed part of 24 bytes, then 4 for each variable: its type in the first byte and its value
    // in the last two. The third variable thus starts at 32 and has its value at 34.
    Bytes payload(24 + 4 * variables.size(), 0);
    tg::WriteU16(payload.data(), 2, group);
    tg::WriteU16(payload.data(), 12, number);
    payload[14] = caution;
    tg::WriteU16(payload.data(), 20, static_cast<std::uint16_t>(variables.size()));
    for (std::size_t i = 0; i < variables.size(); ++i) {
      payload[24 + 4 * i] = variables[i].first;
      tg::WriteU16(payload.data(), 24 + 4 * i + 2, variables[i].second);
    }
    return payload;
  }
  // The text after the line's time stamp (" yyyy/mm/dd hh:mm:ss ").
  static std::string AfterTime(const std::string& line) { return line.size() > 21 ? line.substr(21) : std::string(); }

  // Start-up notice and group record answered.
  void StartAndFetchGroup() {
    commands_->Start();
    RunPosted();
    ASSERT_EQ(Last().id(), ids::kStartNotice);
    Answer(0);
    ASSERT_EQ(Last().id(), ids::kGroupRecord);
    // This answer brings out the segment count request, so callers start with that one still
    // waiting. A failed ASSERT in here leaves only this helper, not the test that called it.
    Answer(0, GroupRecord());
  }

  hx5test::TempRoot temp_;
  hx5::FakeTimeSource clock_{1000};
  // Declared before the port, which is built with a reference to it.
  int now_ = 0;
  FakePort port_{now_};
  FakeTimers timers_;
  FakeProgress progress_;
  FakeMessages messages_;
  hx5test::RecordingFrameView view_;
  CMngData live_;
  PostedCalls posted_;
  // Declared after the fakes and data it refers to, and before the channel. Members are destroyed
  // in reverse, so the channel goes first and nothing outlives what it uses.
  std::unique_ptr<CFrameCommands> commands_;
  std::unique_ptr<CRequestChannel> channel_;
};

TEST_F(FrameCommandsTest, AGroupWithoutSegmentsOrDevicesGoesFromTheCountsStraightToTheEnd) {
  StartAndFetchGroup();
  ASSERT_EQ(Last().id(), ids::kSegmentCount);
  Answer(0, Count(3, 0));
  ASSERT_EQ(Last().id(), ids::kDeviceCount);
  Answer(0, Count(4, 0));
  ASSERT_EQ(Last().id(), ids::kSequenceEnd);
  // Four zero bytes mean a normal end; a cancelled fetch sends 1, 0, 1, 0 in their place.
  EXPECT_EQ(Bytes(Last().bytes.begin() + tg::kHeaderSize, Last().bytes.end()), (Bytes{0, 0, 0, 0}));
  Answer(0, {0, 0, 0, 0});
  EXPECT_EQ(port_.Ids(), (std::vector<int>{111, 118, 119, 121, 113}));
  // The page reloads once, at the end of the fetch, and not as each record arrives.
  EXPECT_EQ(view_.reloads, std::vector<int>{ids::kSequenceEnd});
  ASSERT_EQ(view_.lines.size(), 1u);
  EXPECT_NE(view_.lines[0].find("[ZEDude]との通信を開始しました"), std::string::npos);
  EXPECT_EQ(commands_->SequenceState(), CFrameCommands::Sequence::kIdle);
  EXPECT_TRUE(commands_->DataLoaded());
  EXPECT_TRUE(view_.errors.empty());
}

TEST_F(FrameCommandsTest, ACancelDuringTheFetchEndsItWithACancelled113AndTheCancelNotice) {
  StartAndFetchGroup();
  ASSERT_EQ(Last().id(), ids::kSegmentCount);
  // Plays the operator's cancel while the segment count is unanswered. The closing telegram is
  // sent from a posted call, so it appears only after the next line.
  channel_->CancelProgress();
  RunPosted();
  ASSERT_EQ(Last().id(), ids::kSequenceEnd);
  EXPECT_EQ(Bytes(Last().bytes.begin() + tg::kHeaderSize, Last().bytes.end()), (Bytes{1, 0, 1, 0}));
  // The late count reply is nobody's now.
  Receive(ChannelTestTelegram(ids::kSegmentCount, 0, Count(3, 2)));
  // The late reply announced two segments; had it been taken, a request for them would have
  // followed.
  EXPECT_EQ(Last().id(), ids::kSequenceEnd);
  Answer(0, {1, 0, 1, 0});
  EXPECT_EQ(view_.cancels, std::vector<int>{ids::kSequenceEnd});
  EXPECT_TRUE(view_.reloads.empty()) << "a cancelled fetch is not taken";
  EXPECT_TRUE(channel_->RequestBlocking());
  EXPECT_EQ(commands_->SequenceState(), CFrameCommands::Sequence::kIdle);
  // The cancel mark must be cleared, while requests stay blocked. A mark left standing would still
  // look like a cancel to whatever comes next.
  EXPECT_FALSE(channel_->CancelAsked());
}

TEST_F(FrameCommandsTest, TheServicesChangeNoticeIsAcknowledgedAndTheFetchStartsAgainUnlessACheckIsAwaited) {
  StartAndFetchGroup();
  Answer(0, Count(3, 0));
  Answer(0, Count(4, 0));
  Answer(0, {0, 0, 0, 0});
  // Five datagrams are out by now. The check, the acknowledgement and the new group request bring
  // the count to at least eight.
  const std::size_t before = port_.sent.size();

  commands_->Authenticate("ups");
  RunPosted();
  ASSERT_EQ(Last().id(), ids::kAuthenticate);
  // Arrives while the access code's reply is awaited. It is ignored, and the check still completes
  // with the answer below.
  Notice(ids::kConfigChanged, Bytes(12, 0));
  EXPECT_EQ(Last().id(), ids::kAuthenticate) << "a change notice during the check is not answered";
  Answer(0);
  EXPECT_EQ(view_.access, std::vector<bool>{true});

  Notice(ids::kConfigChanged, Bytes(12, 0));
  ASSERT_GE(port_.sent.size(), before + 3);
  // Next to last, because the restarted fetch sends its group request right after the
  // acknowledgement.
  const SentDatagram& acknowledgement = port_.sent[port_.sent.size() - 2];
  EXPECT_EQ(acknowledgement.id(), ids::kConfigChanged);
  EXPECT_EQ(acknowledgement.status(), 0);
  // The restart skips the start-up notice, since the connection itself still stands.
  EXPECT_EQ(Last().id(), ids::kGroupRecord) << "the fetch starts again from the group";
  EXPECT_EQ(commands_->SequenceState(), CFrameCommands::Sequence::kRunning);
}

TEST_F(FrameCommandsTest, AlertsAndEchoesAreAnsweredBeforeTheFramesNextRequest) {
  StartAndFetchGroup();
  ASSERT_EQ(Last().id(), ids::kSegmentCount);  // waits for its reply
  Bytes alert(28, 0);
  // The low byte of the alert number. Group index and variable count stay 0.
  alert[12] = 57;
  Notice(ids::kEventAlert, alert);
  Notice(ids::kEventAlert, alert);
  const Bytes echo = {1, 2, 3, 4, 5, 6};
  Notice(ids::kStateEcho, echo);
  // Three requests of the fetch and one acknowledgement for each of the three notices; none of
  // them had to wait for the outstanding segment count.
  ASSERT_EQ(port_.sent.size(), 6u);
  EXPECT_EQ(port_.Ids(), (std::vector<int>{111, 118, 119, 142, 142, 143}));
  for (std::size_t i = 3; i < 6; ++i) EXPECT_EQ(port_.sent[i].status(), 0) << "an acknowledgement";
  EXPECT_EQ(port_.sent[3].bytes.size(), tg::kHeaderSize) << "an empty alert acknowledgement";
  EXPECT_EQ(Bytes(port_.sent[5].bytes.begin() + tg::kHeaderSize, port_.sent[5].bytes.end()), echo)
      << "the echo goes back as it came";
  // One line for each alert, even though the two are identical, and none for the echo.
  EXPECT_EQ(view_.lines.size(), 2u);
  // The fetch goes on where it was.
  AnswerTo(ids::kSegmentCount, 0, Count(3, 0));
  // The reply above names its id because Answer would have replied to the echo, the last datagram
  // sent.
  EXPECT_EQ(Last().id(), ids::kDeviceCount);
}

TEST_F(FrameCommandsTest, OnlyTheFirstEndOfMonitoringFromTheServiceIsShown) {
  StartAndFetchGroup();
  Bytes ended(40, 0);
  // Byte 4 holds the kind of the notice; in this test 0x11 is shown and 0x12 is not.
  ended[4] = 0x11;
  Notice(ids::kMonitoringEnded, ended);
  Notice(ids::kMonitoringEnded, ended);
  EXPECT_EQ(view_.monitoringEnded, 1);
  Bytes fromElsewhere(40, 0);
  fromElsewhere[4] = 0x12;
  // A new start-up notice allows one more notice to count. The 0x12 notice uses that up although
  // it shows nothing, so the 0x11 after it is not shown either and the count stays at 1.
  commands_->Start();
  RunPosted();
  Answer(0);
  Notice(ids::kMonitoringEnded, fromElsewhere);
  EXPECT_EQ(view_.monitoringEnded, 1) << "a notice of another kind shows nothing";
  Notice(ids::kMonitoringEnded, ended);
  EXPECT_EQ(view_.monitoringEnded, 1) << "only the first after a start-up notice counts";
}

TEST_F(FrameCommandsTest, TheEndNoticeClosesTheWindowWhateverBecomesOfIt) {
  StartAndFetchGroup();
  Answer(0, Count(3, 0));
  Answer(0, Count(4, 0));
  Answer(0, {0, 0, 0, 0});
  commands_->End();
  RunPosted();
  ASSERT_EQ(Last().id(), ids::kEndNotice);
  // The channel is marked as exiting as soon as the notice is out, before any reply.
  EXPECT_TRUE(channel_->Exiting());
  // No reply: the notice's last attempt ends it.
  for (int second = 0; second < 4; ++second) channel_->OnTimer(kSecondTimerId);
  // Four ticks of the second timer without an answer are enough to close the window, so a silent
  // service cannot keep it open.
  EXPECT_TRUE(view_.closed);
  EXPECT_FALSE(commands_->DataLoaded());
  EXPECT_EQ(port_.Ids().back(), ids::kEndNotice);
}

TEST_F(FrameCommandsTest, AnAlertsLineHasTheFilesTextWithItsVariablesAndTheFilesLevel) {
  // Only alerts 700 and 222 are in the file; 701 is used below as the unknown one.
  temp_.WriteHomeFile(hx5::files::kAlertMainCustom,
                      hx5test::MainLine(700, "UPSAlarm", "Major", "Outbreak", "Red",
                                        "$MACHINE: shutdown in $MINUTES minutes on segment $SEGMENT") +
                          hx5test::MainLine(222, "UPSAlarm", "Major", "Outbreak", "Yellow", "[$MACHINE] left the group"));
  Fetch();
  // Stored after the fetch, whose own group record has no names in it; the expected lines need
  // this group's names.
  hx5test::GroupA().StoreInto(live_);
  struct Case {
    Bytes payload;
    const char* text;
    int level;
  };
  // Variable types 1, 2 and 3 fill machine, minutes and segment, and segment 0 reads as the whole
  // group. A variable the telegram leaves out keeps its placeholder, as in the second row. For a
  // grouped alert the file's colour sets the level, Red 3 and Yellow 2, whatever caution was sent;
  // 701 keeps the 4 it came with.
  const Case cases[] = {
      {Alert(0, 700, 1, {{1, 0}, {2, 5}, {3, 0}}), "GRP-A CTRL: shutdown in 5 minutes on segment 全体", 3},
      {Alert(0, 700, 1, {{3, 2}}), "GRP-A $MACHINE: shutdown in $MINUTES minutes on segment 2", 3},
      // Alert 222 names no machine.
      {Alert(0, 222, 1, {{1, 0}}), "GRP-A [] left the group", 2},
      // Not in the file: the names alone, the telegram's level.
      {Alert(0, 701, 4), "GRP-A ", 4},
      // Without a group: no group name, the levels of the ungrouped alerts.
      {Alert(0xFFFF, 700, 1, {{2, 1}}), "$MACHINE: shutdown in 1 minutes on segment $SEGMENT", 7},
      {Alert(0xFFFF, 701, 1), "", 5},
  };
  for (const Case& c : cases) {
    // The fetch and the earlier rows have added lines too, so the list is emptied to count this
    // alert's alone. The levels are not emptied, hence back() below.
    view_.lines.clear();
    Notice(ids::kEventAlert, c.payload);
    ASSERT_EQ(view_.lines.size(), 1u) << c.text;
    EXPECT_EQ(AfterTime(view_.lines[0]), c.text);
    EXPECT_EQ(view_.levels.back(), c.level) << c.text;
  }
  // Each of the six alerts stops the screen saver once, with or without a group or an entry in the
  // file, and the fetch before them not at all.
  EXPECT_EQ(view_.screenSaverStops, static_cast<int>(std::size(cases)));
}

TEST_F(FrameCommandsTest, TheCodeIsKeptOnlyOnceAcceptedAndSentAgainAfterAReconnect) {
  Fetch();
  commands_->Authenticate("wrong");
  RunPosted();
  ASSERT_EQ(Last().id(), ids::kAuthenticate);
  // A status other than 0 is a refusal: the view is denied access and the code is not kept.
  Answer(3);
  EXPECT_EQ(view_.access, std::vector<bool>{false});
  EXPECT_TRUE(commands_->KeptAccessCode().empty());

  commands_->Authenticate("abcd1234");
  RunPosted();
  Answer(0);
  EXPECT_EQ(commands_->KeptAccessCode(), "abcd1234");
  // A refusal forgets the code that passed before.
  commands_->Authenticate("other");
  RunPosted();
  Answer(3);
  EXPECT_TRUE(commands_->KeptAccessCode().empty());
  commands_->Authenticate("abcd1234");
  RunPosted();
  // Accepted again after the refusal had cleared it, so that the reconnect has a code to send.
  Answer(0);

  // The reconnect's fetch ends with the kept code, before anything else.
  commands_->Reconnect();
  RunPosted();
  ASSERT_EQ(Last().id(), ids::kStartNotice);
  Answer(0);
  Answer(0, GroupRecord());
  Answer(0, Count(3, 0));
  Answer(0, Count(4, 0));
  Answer(0, {0, 0, 0, 0});
  // No one called Authenticate this time: the answer that ended the fetch brought the check out by
  // itself.
  ASSERT_EQ(Last().id(), ids::kAuthenticate);
  const hx5console::wire::AccessCodeField field = hx5console::wire::ScrambledCodeField("abcd1234");
  // The code's field is 50 bytes long and starts 4 bytes into the payload. It is compared in its
  // scrambled form, as the plain code is not what is sent.
  EXPECT_EQ(Bytes(Last().bytes.begin() + tg::kHeaderSize + 4, Last().bytes.begin() + tg::kHeaderSize + 54),
            Bytes(field.begin(), field.end()));
  Answer(0);
  EXPECT_EQ(view_.access.back(), true);
}

TEST_F(FrameCommandsTest, AnEchoLongerThanItsBlockIsDroppedUnanswered) {
  Fetch();
  const std::size_t sent = port_.sent.size();
  const std::size_t reloads = view_.reloads.size();
  // One byte above the limit: neither an answer nor a reload may follow. The block of exactly the
  // limit below is answered in full, which fixes the boundary.
  Notice(ids::kStateEcho, Bytes(CFrameCommands::kEchoBlockSize + 1, 0));
  EXPECT_EQ(port_.sent.size(), sent);
  EXPECT_EQ(view_.reloads.size(), reloads);
  Notice(ids::kStateEcho, Bytes(CFrameCommands::kEchoBlockSize, 0));
  EXPECT_EQ(Last().id(), ids::kStateEcho);
  EXPECT_EQ(Last().bytes.size(), tg::kHeaderSize + CFrameCommands::kEchoBlockSize);
}

TEST_F(FrameCommandsTest, ACancelOnASettingTabTellsTheServiceItsKindElsewhereNothing) {
  Fetch();
  // Outside a fetch the view's kind decides what a cancel does: 0 or more is meant to be told to
  // the service, as with 1 here, and -1 sends nothing.
  view_.cancelKind = 1;  // the annual schedule's tab
  channel_->CancelProgress();
  RunPosted();
  ASSERT_EQ(Last().id(), ids::kCancelNotice);
  // Four words of 0xFFFF come before the kind, which is the last word, low byte first.
  EXPECT_EQ(Bytes(Last().bytes.begin() + tg::kHeaderSize, Last().bytes.end()),
            (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 1, 0}));
  Answer(0);
  EXPECT_EQ(view_.cancels, std::vector<int>{ids::kCancelNotice});

  const std::size_t sent = port_.sent.size();
  view_.cancelKind = -1;
  channel_->SetRequestBlocking(false);  // as the next page's start leaves it
  channel_->CancelProgress();
  RunPosted();
  EXPECT_EQ(port_.sent.size(), sent);
  // The view is still told of the second cancel, under the same id, although no datagram went out
  // and no reply was awaited.
  EXPECT_EQ(view_.cancels, (std::vector<int>{ids::kCancelNotice, ids::kCancelNotice}));
  // Requests are blocked again after the cancel, even when the service was told nothing.
  EXPECT_TRUE(channel_->RequestBlocking());
}

}  // namespace

// The measurement page on the request channel with a fake port: it asks
// for blocks 4, 5 and 6 in turn, each on the 25th tick after the previous
// reply and one at a time; it shows what the replies report, dims or
// empties its meters after errors, bad values and a UPS out of touch, and
// stops polling where it must. Its window is rendered for review.
#include "console/pages/status/ups_meter_page.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QWidget>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "console/channel/channel_fakes.h"
#include "console/views/fixture_mirror.h"
#include "support/qt/qt_test_app.h"

namespace {

using namespace hx5console;
using channeltest::Bytes;
namespace tg = hx5::telegram;

using Entries = std::map<std::size_t, std::int32_t>;

// The simulator's report: 100 V in and out (limits 120/80), 50 Hz (53/47),
// 2,250 of 5,000 on phase 1, 95 % charge floating, 25 C (40/0), 30 min.
const Entries kOutputBlock = {{0, 10000}, {1, 12000}, {2, 8000}, {3, 10000}, {9, 5000},
                              {11, 2250}, {26, 5300}, {27, 4700}, {28, 5000}};
// The entry numbers depend on the block. Here 26 is the measured input frequency and 90 and 91 are
// its limits, while in the output block 26 and 27 are the limits and 28 is the measurement.
const Entries kInputBlock = {{0, 10000}, {1, 12000}, {2, 8000}, {3, 10000}, {26, 5000}, {90, 5300}, {91, 4700}};
// Entries 6, 8 and 13 are hundredths, so 9500 reads as 95 %, but 9 is a plain state code and 23
// and 24 are whole degrees.
const Entries kBatteryBlock = {{6, 3000}, {8, 9500}, {9, 2}, {13, 2500}, {23, 40}, {24, 0}};

Bytes MeterPayload(const Entries& entries, std::size_t size = wire::kMeterSetSize) {
  Bytes payload(wire::kMeterSetSize, 0);
  for (const auto& [entry, value] : entries) {
    payload[entry] = 1;
    const auto raw = static_cast<std::uint32_t>(value);
    for (std::size_t i = 0; i < 4; ++i) {
      payload[wire::kMeterValuesOffset + 4 * entry + i] = static_cast<std::uint8_t>(raw >> (8 * i));
    }
  }
  // The block is built at full size and cut last, so a short reply loses its tail just as a
  // truncated one would. Cutting first would make the writes above run past the end.
  payload.resize(size);
  return payload;
}

class RecordingFrame : public IMeterPageFrame {
 public:
  void CommError(int error, std::span<const std::uint8_t>) override { commErrors.push_back(error); }
  // Keeps only the telegram id from the packet, enough to tell which request the error status
  // answered.
  void ReplyError(std::span<const std::uint8_t> packet) override { replyErrors.push_back(packet[tg::kIdOffset]); }
  void ShowMessage(const std::string& text, const std::string& caption, unsigned style) override {
    shown.push_back(text);
    captions.push_back(caption);
    styles.push_back(style);
  }
  std::vector<int> commErrors, replyErrors;
  std::vector<std::string> shown, captions;
  std::vector<unsigned> styles;
};

// Two frames are at work: frame_ here receives the page's messages and errors, while the base
// class's frame_, hidden by it and so written with its class name, belongs to the channel side.
class UpsMeterPageTest : public channeltest::ChannelTest {
 protected:
  UpsMeterPageTest() {
    hx5test::GroupA().StoreInto(live_);
    // The interface type is written straight into the group record, so the record must have been
    // stored first.
    SetInterfaceType(5);
    page_.AttachChannel(&channel());
    page_.AttachFrame(&frame_);
    // The channel's frame hands replies to the page on screen, so without this link the page would
    // never see an answer.
    ChannelTest::frame_.onScreen = &page_;
    ChannelTest::frame_.pollingPageOnScreen = true;
  }

  void SetInterfaceType(std::uint8_t type) { live_.GetBlock()->group.bytes[mng_group::kUpsInterfaceType] = type; }
  void SetUpsState(int state) {
    hx5test::GroupA().UpsState(state).StoreInto(live_);
  }
  // Also serves as a restart: tests call it again to lift a stop after an error or to reset the
  // phase selection.
  void Start() {
    page_.OnPageStart(hx5test::NodeKey(5).Value());
    Settle();
  }
  void Ticks(int count) {
    for (int i = 0; i < count; ++i) {
      page_.OnPageTick();
      // Posted work runs after every tick, so a request caused by tick 25 is out before tick 26 is
      // counted.
      RunPosted();
    }
  }
  static void Settle() { QCoreApplication::processEvents(); }
  // Ticks until a request goes out (at most limit); the ticks it took.
  int TicksToRequest(int limit = 100) {
    const std::size_t before = port_.sent.size();
    for (int i = 1; i <= limit; ++i) {
      Ticks(1);
      if (port_.sent.size() > before) return i;
    }
    // -1 means silence over the whole limit, and tests use it to prove that polling has stopped.
    // The ticks spent looking are real and count for the page.
    return -1;
  }
  // Needs at least one sent datagram, so tests call it after a request has been seen.
  int LastSentId() const { return port_.sent.back().id(); }
  void Reply(int id, const Entries& entries, std::uint8_t status = 0, std::size_t size = wire::kMeterSetSize) {
    // Received data passes through the posted work first and Qt's event queue after that, and both
    // are emptied before the test looks at the page.
    Receive(Telegram(id, status, MeterPayload(entries, size)));
    RunPosted();
    Settle();
  }
  // Requests 4, 5 and 6 answered with the simulator's report.
  void PollAll(const Entries& block1 = kOutputBlock, const Entries& block2 = kInputBlock,
               const Entries& block3 = kBatteryBlock) {
    for (const auto& [id, entries] : std::vector<std::pair<int, Entries>>{{4, block1}, {5, block2}, {6, block3}}) {
      // A failed ASSERT leaves only this helper and the calling test carries on, so the first
      // failure reported is the one to read.
      ASSERT_EQ(TicksToRequest(), 25);
      ASSERT_EQ(LastSentId(), id);
      Reply(id, entries);
    }
  }
  std::string Label(int id) const {
    const auto found = page_.Labels().find(id);
    return found == page_.Labels().end() ? "<none>" : found->second.text;
  }
  std::string Text(int meter) const { return page_.ValueText(meter).text; }

  // The mirror and the frame are declared before the page that uses them, so they are destroyed
  // after it.
  CMngData live_;
  RecordingFrame frame_;
  CUpsMeterPage page_{live_};
};

TEST_F(UpsMeterPageTest, AsksForFourFiveSixInTurnEach25TicksAfterTheReply) {
  Start();
  std::vector<int> ticks, ids;
  for (int round = 0; round < 4; ++round) {
    ticks.push_back(TicksToRequest());
    ids.push_back(LastSentId());
    // Nothing more while the request is out.
    EXPECT_EQ(TicksToRequest(40), -1);
    const std::vector<const Entries*> blocks = {&kOutputBlock, &kInputBlock, &kBatteryBlock};
    // Ids 4, 5 and 6 map to indexes 0, 1 and 2, so each request gets the block it asked for.
    Reply(LastSentId(), *blocks[static_cast<std::size_t>(LastSentId() - 4)]);
  }
  EXPECT_EQ(ticks, (std::vector<int>{25, 25, 25, 25}));
  EXPECT_EQ(ids, (std::vector<int>{4, 5, 6, 4}));
  const channeltest::SentDatagram& request = port_.sent.front();
  // 584 bytes are an 84-byte header and 500 bytes of payload, all zero, because the request
  // carries no data of its own.
  EXPECT_EQ(request.bytes.size(), 584u);
  EXPECT_EQ(request.status(), tg::kRequest);
  EXPECT_EQ(tg::ReadU16(request.bytes.data(), tg::kPayloadLengthOffset), 500);
  EXPECT_EQ(Bytes(request.bytes.begin() + tg::kPayloadOffset, request.bytes.end()), Bytes(500, 0));
}

TEST_F(UpsMeterPageTest, ShowsTheReportedMeasurements) {
  Start();
  PollAll();
  for (const int meter : {kMeterInputVoltage, kMeterOutputVoltage}) {
    const MeterState& state = page_.State(meter);
    EXPECT_EQ(state.scaleMin, 0);
    EXPECT_EQ(state.scaleMax, 150);
    EXPECT_EQ(Text(meter), "100");
  }
  // In order: lower limit, upper limit and mark, then the two ends of the scale. The top is one
  // and a half times the nominal 100.
  EXPECT_EQ((std::vector<std::string>{Label(4027), Label(4028), Label(1061), Label(4045), Label(4046)}),
            (std::vector<std::string>{"80", "120", "100", "0", "150"}));
  EXPECT_EQ((std::vector<std::string>{Label(4029), Label(4030), Label(1062)}),
            (std::vector<std::string>{"80", "120", "100"}));
  for (const int meter : {kMeterInputFrequency, kMeterOutputFrequency}) {
    // The limits 47 and 53 are 6 apart, so the scale reaches 6 to either side of the midpoint 50.
    EXPECT_EQ(page_.State(meter).scaleMin, 44);
    EXPECT_EQ(page_.State(meter).scaleMax, 56);
    EXPECT_EQ(page_.State(meter).mark, 50);
    EXPECT_EQ(Text(meter), "50");
  }
  EXPECT_EQ(Label(1067), "50");
  EXPECT_EQ(Label(1063), "50");
  EXPECT_EQ(Text(kMeterLoad), "45");
  EXPECT_EQ(Text(kMeterTemperature), "25");
  EXPECT_EQ(Text(kMeterBattery), "95");
  EXPECT_EQ(Text(kMeterRemaining), "30");
  EXPECT_EQ(page_.BatteryText(), "ﾌﾛｰﾃｨﾝｸﾞ");
  EXPECT_EQ(Label(4074), "ﾌﾛｰﾃｨﾝｸﾞ");
  for (int group : {0, 1, 2, 3, 4, 5, 6, 7, 8, 10}) EXPECT_TRUE(page_.GroupEnabled(group)) << group;
  // Group 9 stays disabled even with a full report, so the loop above leaves it out.
  EXPECT_FALSE(page_.GroupEnabled(9));
  for (int meter = 0; meter < kMeterCount; ++meter) {
    EXPECT_EQ(page_.Meter(meter).Mode(), kMeterNormal) << meter;
    EXPECT_TRUE(page_.Meter(meter).HasValue()) << meter;
  }
  EXPECT_EQ(page_.UpsName(), "UPS-A");
  EXPECT_TRUE(frame_.shown.empty());
}

TEST_F(UpsMeterPageTest, AReplyOfAnotherIdIsTakenButNeitherCountsNorRestartsTheTicks) {
  Start();
  ASSERT_EQ(TicksToRequest(), 25);
  // Block 5 answers while block 4 is awaited. The channel is idle afterwards, but the page takes
  // no values from the reply and goes on waiting for 4, so even 100 ticks bring no request.
  Reply(5, kInputBlock);
  EXPECT_TRUE(page_.Idle());
  EXPECT_FALSE(page_.State(kMeterInputVoltage).hasValue);
  EXPECT_EQ(TicksToRequest(100), -1);
  // The awaited reply, late, is still taken (the frame offers it to the
  // page on screen) and starts the ticks again.
  const Bytes late = Telegram(4, 0, MeterPayload(kOutputBlock));
  channel::ReplyRecord reply;
  reply.packet = late;
  // The page is called directly because the channel has no request out any more to match the late
  // reply to. The return value and the handled mark both say that the page took it.
  EXPECT_TRUE(page_.RequestDone(channel::kCommOk, &reply));
  EXPECT_EQ(reply.handled, 1);
  EXPECT_EQ(Text(kMeterOutputVoltage), "100");
  EXPECT_EQ(TicksToRequest(), 25);
  // The next request is 5, so the late reply also moved the turn on from 4.
  EXPECT_EQ(LastSentId(), 5);
}

TEST_F(UpsMeterPageTest, ATimeOutDimsTheMetersAndStopsPollingUntilTheNextStart) {
  Start();
  PollAll();
  ASSERT_EQ(TicksToRequest(), 25);
  Tick(5 * 4);  // four attempts of five seconds
  ASSERT_EQ(frame_.commErrors, (std::vector<int>{channel::kCommTimeout}));
  EXPECT_TRUE(page_.CommErrorStopped());
  for (int meter = 0; meter < kMeterCount; ++meter) EXPECT_EQ(page_.Meter(meter).Mode(), kMeterDimmed) << meter;
  EXPECT_EQ(Text(kMeterInputVoltage), "100");  // the last values stay
  const std::size_t sent = port_.sent.size();
  Ticks(100);
  EXPECT_EQ(port_.sent.size(), sent);
  // Only a new page start lifts the stop. The wait then begins anew with its full 25 ticks and
  // with block 4.
  Start();
  EXPECT_EQ(TicksToRequest(), 25);
  EXPECT_EQ(LastSentId(), 4);
}

TEST_F(UpsMeterPageTest, AnErrorStatusGoesToTheFrameAndLeavesTheMeters) {
  Start();
  PollAll();
  ASSERT_EQ(TicksToRequest(), 25);
  // The reply carries 200 V in entry 3, so a page that used the data despite the error status
  // would show 200 instead of 100.
  Reply(4, {{3, 20000}}, 0x05);
  EXPECT_EQ(frame_.replyErrors, (std::vector<int>{4}));
  EXPECT_EQ(Text(kMeterOutputVoltage), "100");
  // An error status doesn't restart the ticks, so polling stays quiet after it.
  EXPECT_EQ(TicksToRequest(100), -1);
}

// Three ways lead to the same end state: the next reply finds the UPS in state 31, a state update
// tells of it, or the page starts with it. The checks after the branches apply to all three.
TEST_F(UpsMeterPageTest, AUpsOutOfTouchEmptiesTheMetersWithOneMessageAndNoFurtherRequest) {
  struct Case {
    const char* how;
    bool beforeStart, byStateUpdate;
  };
  for (const Case c : {Case{"at a reply", false, false}, {"by a state update", false, true},
                       {"at the page start", true, false}}) {
    SCOPED_TRACE(c.how);
    // All cases share one page, so each first restores state 0, clears the recorded messages and
    // starts again to lift the stop left by the case before.
    SetUpsState(0);
    frame_.shown.clear();
    Start();
    // The meters need values first, otherwise finding them empty at the end would prove nothing.
    PollAll();
    if (c.beforeStart) {
      SetUpsState(31);
      Start();
    } else {
      ASSERT_EQ(TicksToRequest(), 25);
      SetUpsState(31);
      if (c.byStateUpdate) {
        page_.OnConfigChanged(hx5test::NodeKey(5).Value());
        Settle();
      }
      // In the state update case this reply arrives after the stop. It must neither fill the
      // meters again nor bring up a second message.
      Reply(LastSentId(), kOutputBlock);
    }
    // One more notice of the same state, in every case, shows that the message isn't repeated.
    page_.OnConfigChanged(hx5test::NodeKey(5).Value());
    Settle();
    EXPECT_EQ(frame_.shown, (std::vector<std::string>{"通信異常が発生しました。"}));
    EXPECT_EQ(frame_.captions.back(), "UPSTrellan");
    EXPECT_EQ(frame_.styles.back(), channel::kMbIconExclamation);
    EXPECT_TRUE(page_.UpsCommStopped());
    for (int meter = 0; meter < kMeterCount; ++meter) EXPECT_FALSE(page_.Meter(meter).HasValue()) << meter;
    for (int group = 0; group < CUpsMeterPage::kGroupCount; ++group) EXPECT_FALSE(page_.GroupEnabled(group)) << group;
    EXPECT_EQ(page_.BatteryText(), "");
    const std::size_t sent = port_.sent.size();
    Ticks(100);
    EXPECT_EQ(port_.sent.size(), sent);
  }
}

TEST_F(UpsMeterPageTest, WithoutAGroupRecordTheMetersStayEmptyAndNothingIsAsked) {
  CMngData empty;
  CUpsMeterPage page(empty);
  page.AttachChannel(&channel());
  page.AttachFrame(&frame_);
  // The channel's frame is pointed at the local page in place of the fixture's, since this page is
  // the one being started.
  ChannelTest::frame_.onScreen = &page;
  page.OnPageStart(hx5test::NodeKey(5).Value());
  // 100 ticks are four full waits, so a page that still polled would have sent something by then.
  for (int i = 0; i < 100; ++i) {
    page.OnPageTick();
    RunPosted();
  }
  EXPECT_TRUE(port_.sent.empty());
  for (int meter = 0; meter < kMeterCount; ++meter) EXPECT_FALSE(page.Meter(meter).HasValue()) << meter;
  EXPECT_EQ(page.UpsInterfaceType(), 0);
}

TEST_F(UpsMeterPageTest, BadValuesShowQuestionMarksOnDimmedMetersAndShortRepliesReadAsAbsent) {
  Start();
  // Each value just leaves its range. -100 read without sign is about 42.9 million, 1000 of 100 is
  // a load of 1000 %, 100000 is 1000 V, 1000000 is 10000 minutes, and -10100 lies below -99
  // degrees.
  PollAll({{0, 10000}, {1, 12000}, {2, 8000}, {3, -100}, {9, 100}, {11, 1000}, {28, 5000}},
          {{3, 100000}, {26, 5000}},
          {{6, 1000000}, {8, 9500}, {9, 7}, {13, -10100}});
  EXPECT_EQ(Text(kMeterOutputVoltage), "???");  // a negative raw read without sign
  EXPECT_EQ(Text(kMeterLoad), "???");
  EXPECT_EQ(Text(kMeterInputVoltage), "???");
  EXPECT_EQ(Text(kMeterRemaining), "????");
  EXPECT_EQ(Text(kMeterTemperature), "???");
  EXPECT_EQ(Text(kMeterInputFrequency), "50");
  for (const int meter : {kMeterOutputVoltage, kMeterLoad, kMeterInputVoltage, kMeterRemaining, kMeterTemperature}) {
    EXPECT_EQ(page_.Meter(meter).Mode(), kMeterDimmed) << meter;
  }
  EXPECT_EQ(page_.Meter(kMeterInputFrequency).Mode(), kMeterNormal);
  // An unknown battery code leaves the text empty, its caption enabled.
  EXPECT_EQ(page_.BatteryText(), "");
  EXPECT_TRUE(page_.GroupEnabled(6));

  // A block cut inside its flags: the flags past the end read as absent,
  // the values of those present as zero.
  ASSERT_EQ(TicksToRequest(), 25);
  // Ten bytes hold only the flags 0 to 9, so the voltage entries 0 to 3 stay present but their
  // values are gone and read as zero. Entry 11 for the load and 26 to 28 for the frequency are
  // lost entirely.
  Reply(4, kOutputBlock, 0, 10);
  EXPECT_EQ(Text(kMeterOutputVoltage), "0");
  EXPECT_EQ(page_.State(kMeterOutputVoltage).scaleMax, 0);  // a nominal of zero: a flat scale
  for (const int meter : {kMeterLoad, kMeterOutputFrequency}) {
    // An absent value is shown as blanks on an empty meter, unlike a value out of range, which
    // gives question marks on a dimmed one.
    EXPECT_EQ(Text(meter), "     ") << meter;
    EXPECT_FALSE(page_.Meter(meter).HasValue()) << meter;
  }
  EXPECT_FALSE(page_.GroupEnabled(3));
  EXPECT_FALSE(page_.GroupEnabled(4));
  ASSERT_EQ(TicksToRequest(), 25);
  Reply(5, kInputBlock, 0, 10);
  EXPECT_EQ(Text(kMeterInputVoltage), "0");
  // Entry 26, the measured input frequency, lies past the cut, while the voltage in entry 3
  // survives as zero.
  EXPECT_FALSE(page_.Meter(kMeterInputFrequency).HasValue());
}

TEST_F(UpsMeterPageTest, InterfaceTypeTenSwitchesTheFrequencyMetersOff) {
  SetInterfaceType(10);
  Start();
  // The full report includes both frequencies, so the meters are inactive because of the interface
  // type and not for want of data.
  PollAll();
  for (const int meter : {kMeterInputFrequency, kMeterOutputFrequency}) {
    EXPECT_EQ(page_.Meter(meter).Mode(), kMeterInactive) << meter;
    EXPECT_EQ(page_.ValueText(meter).colour, (MeterRgb{0, 0, 0})) << meter;
  }
  EXPECT_EQ(page_.ValueText(kMeterInputFrequency).pos.x, 122);
  EXPECT_EQ(page_.ValueText(kMeterOutputFrequency).pos.x, 368);
  EXPECT_EQ(page_.Meter(kMeterInputVoltage).Mode(), kMeterNormal);
}

TEST_F(UpsMeterPageTest, PhaseSelectorsOpenWithPhaseThreeAndCountFromTheNextReply) {
  // Entries 3 to 5 are the voltages of the three phases and 11 to 13 their load quantities.
  // Against the rating of 1000 these give 10, 20 and 30 %.
  const Entries threePhases = {{3, 10000}, {4, 20000}, {5, 30000}, {9, 1000}, {11, 100}, {12, 200}, {13, 300}};
  Start();
  EXPECT_FALSE(page_.PhaseSelectorEnabled(CUpsMeterPage::kOutputPhase));
  PollAll(threePhases, {{3, 10100}, {4, 10200}, {5, 10300}});
  EXPECT_TRUE(page_.PhaseSelectorEnabled(CUpsMeterPage::kOutputPhase));
  EXPECT_TRUE(page_.PhaseSelectorEnabled(CUpsMeterPage::kInputPhase));
  EXPECT_EQ(Text(kMeterOutputVoltage), "100");
  EXPECT_EQ(Text(kMeterLoad), "10");
  // Selections count from zero, so 2 is the third phase with 300 V and 30 %, and 1 on the input
  // side is the second with 102 V.
  page_.SelectPhase(CUpsMeterPage::kOutputPhase, 2);
  page_.SelectPhase(CUpsMeterPage::kInputPhase, 1);
  // The choice alone changes nothing on screen, because the values of the other phase are read
  // when the next block arrives.
  EXPECT_EQ(Text(kMeterOutputVoltage), "100");
  PollAll(threePhases, {{3, 10100}, {4, 10200}, {5, 10300}});
  EXPECT_EQ(Text(kMeterOutputVoltage), "300");
  EXPECT_EQ(Text(kMeterLoad), "30");
  EXPECT_EQ(Text(kMeterInputVoltage), "102");
  page_.OnPageEnable(false);
  EXPECT_FALSE(page_.PhaseSelectorEnabled(CUpsMeterPage::kOutputPhase));
  EXPECT_FALSE(page_.BatteryTextEnabled());
  Start();
  // A page start puts both selectors back to the first phase, so an earlier choice doesn't carry
  // over.
  EXPECT_EQ(page_.PhaseSelection(CUpsMeterPage::kOutputPhase), 0);
  EXPECT_EQ(page_.PhaseSelection(CUpsMeterPage::kInputPhase), 0);
}

TEST_F(UpsMeterPageTest, ChangingNodeTabOrModeNeverVetoesButHoldsTheRequests) {
  Start();
  // False means no objection. The query still has an effect: it blocks requests on the channel, so
  // nothing goes out while the page is being left.
  EXPECT_FALSE(page_.QueryTabChange());
  EXPECT_TRUE(channel().RequestBlocking());
  EXPECT_EQ(TicksToRequest(100), -1);
  Start();
  // The page start releases the block. Without it, polling would stay silent after a change that
  // led back to this page.
  EXPECT_FALSE(channel().RequestBlocking());
  EXPECT_FALSE(page_.QueryNodeChange(0));
  EXPECT_FALSE(page_.QueryModeChange(1));
  EXPECT_TRUE(channel().RequestBlocking());
  EXPECT_EQ(page_.HelpContext(), 0x20101u);
}

// ---- the window

class UpsMeterWindowTest : public UpsMeterPageTest {
 protected:
  UpsMeterWindowTest() {
    host_.resize(520, 400);
    EXPECT_TRUE(page_.CreatePageWindow(&host_));
    page_.Window()->setGeometry(0, 0, 520, 400);
    // The host must be shown, because Qt reports a child as visible only when all its parents are.
    host_.show();
  }
  // The host is a member of this class and is destroyed before the inherited page. The page's
  // window, created under the host, is taken down here first, while both still exist.
  ~UpsMeterWindowTest() override { page_.DestroyPageWindow(); }

  template <typename T = QWidget>
  T* Control(int id) {
    // Controls carry their number as object name. A wrong number or widget type gives null, and
    // the tests use the result without checking it.
    return page_.Window()->findChild<T*>(QString::number(id));
  }
  void Render(const QString& name) {
    const QString dir = hx5test::RenderingsDir();
    // Without a directory for renderings the picture is skipped and the test still passes on its
    // other checks.
    if (dir.isEmpty()) return;
    ASSERT_TRUE(QDir().mkpath(dir));
    // Pending layout and paint events are handled before the grab, so the picture shows the state
    // the test has just set up.
    Settle();
    EXPECT_TRUE(page_.Window()->grab().save(dir + "/" + name)) << name.toStdString();
  }

  QWidget host_;
};

TEST_F(UpsMeterWindowTest, LabelsFollowTheScaleAndGroupsFollowTheValues) {
  Start();
  EXPECT_FALSE(Control(1092)->isEnabled());
  EXPECT_FALSE(Control<QComboBox>(4056)->isEnabled());
  PollAll();
  EXPECT_TRUE(Control(1092)->isEnabled());
  EXPECT_EQ(hx5test::Cp932(Control<QLabel>(4027)->text()), "80");
  EXPECT_EQ(hx5test::Cp932(Control<QLabel>(1061)->text()), "100");
  // The mark's label is placed from the meter's own scale, 4 pixels left of the point for the
  // value 100, so it moves whenever the reported scale does.
  const MeterPoint mark = page_.Meter(kMeterInputVoltage).GetScaleLabelPos(100);
  EXPECT_EQ(Control(1061)->pos(), QPoint(mark.x - 4, mark.y));
  EXPECT_EQ(hx5test::Cp932(Control<QLabel>(4074)->text()), "ﾌﾛｰﾃｨﾝｸﾞ");
  EXPECT_TRUE(Control(4049)->isVisible());
  EXPECT_FALSE(Control(4057)->isVisible());
  EXPECT_FALSE(Control(1102)->isVisible());
  Render("page_3013_values.png");
}

TEST_F(UpsMeterWindowTest, RendersDimmedOutOfRangeAndInactiveMeters) {
  SetInterfaceType(10);
  Start();
  // The load comes to 1000 % and the remaining time to 10000 minutes, both out of range, while
  // interface type 10 switches the frequency meters off. One picture thus holds normal, dimmed and
  // inactive meters.
  PollAll({{0, 10000}, {1, 12000}, {2, 8000}, {3, 10000}, {9, 100}, {11, 1000}, {26, 5300}, {27, 4700}, {28, 5000}},
          kInputBlock, {{6, 1000000}, {8, 9500}, {9, 1}, {13, 2500}});
  // With a normal interface type 4049 is visible. Type 10 hides it together with 1063, the mark of
  // the output frequency, and 1094 is shown.
  EXPECT_FALSE(Control(4049)->isVisible());
  EXPECT_FALSE(Control(1063)->isVisible());
  EXPECT_TRUE(Control(1094)->isVisible());
  Render("page_3013_out_of_range_inactive.png");
  ASSERT_EQ(TicksToRequest(), 25);
  // Twenty seconds use up all attempts of the open request, and the time-out dims the meters for
  // the picture.
  Tick(5 * 4);
  Render("page_3013_dimmed.png");
  SetUpsState(31);
  // The interface type goes back to 5 before the restart, so the last picture shows the effect of
  // the lost UPS without the frequency meters being switched off by type 10.
  SetInterfaceType(5);
  Start();
  Render("page_3013_comm_stopped.png");
}

}  // namespace

/*
 * Runs UpsCommands against a scripted port and compares the exact bytes written, the result code
 * and the notifications to the command sink. A test calls Start(), queues the answers of the UPS,
 * runs a command and then looks at Written() and sink_. Start() replaces the port, link and
 * command set but leaves configuration, segments, devices and outlets alone, so table-driven cases
 * share settings but not traffic. Across the tests, 0 means done, 1 not possible or not valid, 3
 * held or link stopping, and 7 refused or unanswered.
 */
#include "agent/ups/commands.h"

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "agent/state/service_state.h"
#include "common/records/config_data.h"
#include "common/records/load_object.h"
#include "common/records/record_fields.h"
#include "common/records/schedule_day.h"
#include "common/records/segment_data.h"
#include "support/scripted_xcp_port.h"
#include "support/temp_root.h"

namespace {

using hxtest_xcp::Bytes;
using hxtest_xcp::Concat;
using hxtest_xcp::Repeat;
using hxtest_xcp::kAuthorisation;
using hx5::fields::WriteU16;
using hx5::xcp::BuildAnswer;
using hx5::xcp::BuildRequest;
using hx5::xcp::UpsCommands;
using hxtest_xcp::ScriptedXcpPort;

// SetUp marks these as usable. A test that needs a UPS without one of them marks a shorter list.
const Bytes kAllCommands = {0x3B, 0x41, 0x89, 0x8A, 0x8B, 0x91, 0x93, 0x97, 0xB1};

// The frames of one command that needs the authorisation frame first.
Bytes Authorised(std::uint8_t command, const Bytes& data) {
  // A repeated try sends the authorisation frame again, so three tries are expected as
  // Repeat(Authorised(...), 3).
  return Concat({kAuthorisation, BuildRequest(command, data)});
}

// An acknowledgement is a block of type 9 holding 0x31 and the command it answers; a refusal has
// 0x32 in its place.
Bytes Ack(std::uint8_t command) { return BuildAnswer(9, Bytes{0x31, command}); }
Bytes Refusal(std::uint8_t command) { return BuildAnswer(9, Bytes{0x32, command}); }

// The stop request of the sequences: control block and restart minutes.
Bytes StopRequest(std::uint16_t hold, std::uint16_t restartMinutes) {
  // The vector starts zeroed, so fields not written here are 0. The restart minutes follow
  // directly after the control block, which is why their offset is the block's size.
  Bytes request(hx5::xcp::kStopRequestSize);
  WriteU16(request.data(), hx5::xcp::kControlBlockHoldField, hold);
  WriteU16(request.data(), hx5::xcp::kControlBlockSize, restartMinutes);
  return request;
}

// Sorts the notifications into one list or counter per kind, so the order between different kinds
// is not recorded.
struct RecordingSink : hx5::xcp::UpsCommandSink {
  void PostStopStartResult(int kind, const StopStartResult& record) override {
    records.emplace_back(kind, record);
  }
  void PostOutletState(int segment, std::uint16_t value) override {
    outletStates.emplace_back(segment, value);
  }
  void ConfigChanged() override { ++configChanges; }
  void PostLinkNotice(int code, std::uint64_t value) override { notices.emplace_back(code, value); }
  void BatteryTestResult(int result) override { batteryResults.push_back(result); }
  void SuspendPolling() override { ++suspends; }

  // The record holds, in order, the segment, the stop delay in seconds and its result, then the
  // start delay in seconds and its result.
  std::vector<std::pair<int, StopStartResult>> records;
  std::vector<std::pair<int, std::uint16_t>> outletStates;
  int configChanges = 0;
  std::vector<std::pair<int, std::uint64_t>> notices;
  std::vector<int> batteryResults;
  int suspends = 0;
};

// 12 June 2024, 12:00 local time.
std::time_t Noon() {
  // tm counts years from 1900 and months from 0, so 5 is June. With tm_isdst at -1, mktime works
  // out daylight saving itself, and the result is noon in whatever time zone the test runs.
  std::tm local{};
  local.tm_year = 2024 - 1900;
  local.tm_mon = 5;
  local.tm_mday = 12;
  local.tm_hour = 12;
  local.tm_isdst = -1;
  return std::mktime(&local);
}

// Owns the tables and the scripted link that a command set works on. Shutdown requests are global
// state, so they are cleared before and after each test as well as in Start().
class UpsCommandTest : public testing::Test {
 protected:
  void SetUp() override {
    table_.MarkUsable(kAllCommands);
    hx5m::ClearAllShutdownRequests();
  }
  void TearDown() override { hx5m::ClearAllShutdownRequests(); }

  // A fresh port, link and command set; what earlier steps recorded is gone.
  UpsCommands& Start(std::uint8_t communicationType = 5) {
    // Taken down in reverse order of construction: the commands are built on the link, and the
    // link on the port.
    commands_.reset();
    link_.reset();
    port_ = std::make_unique<ScriptedXcpPort>(std::vector<ScriptedXcpPort::Arrival>{});
    hx5::xcp::XcpBlockLink::Hooks hooks;
    // Reads the member at each call, so a test can stop the link after Start() by changing
    // linkRunning_.
    hooks.running = [this] { return linkRunning_; };
    link_ = std::make_unique<hx5::xcp::XcpBlockLink>(*port_, table_, hooks);
    commands_ = std::make_unique<UpsCommands>(*link_, table_, config_, segments_, devices_, outlets_,
                                              sink_, communicationType);
    // A constant clock makes calendar and battery test results independent of the day the test
    // runs.
    commands_->SetClock([] { return Noon(); });
    sink_ = RecordingSink{};
    hx5m::ClearAllShutdownRequests();
    // This reference is good until the next Start(), which destroys the command set behind it.
    return *commands_;
  }

  // What the UPS answers next (public: case tables script through these).
 public:
  void Answer(std::initializer_list<Bytes> answers) {
    // Each answer is a separate arrival, used up in the order given. Call this after Start(),
    // because the port that holds the script is replaced there.
    for (const Bytes& answer : answers) port_->Add({{10, answer}});
  }
  // One refusal for each of the three tries; with fewer, the last try would run into a missing
  // answer instead.
  void RefuseEveryTry(std::uint8_t command) { Answer({Refusal(command), Refusal(command), Refusal(command)}); }
  // Grows from Start() onwards, so after two commands on the same set it holds the frames of both.
  const Bytes& Written() const { return port_->written(); }

 protected:
  // The count includes entry 0, the whole UPS: UseSegments(3) puts entries 0, 1 and 2 in use and
  // clears the rest.
  void UseSegments(int count) {
    for (int s = 0; s < CSegmentData::kSegments; ++s) {
      WriteU16(segments_.GetSegment(s), CSegmentData::kEntryInUse, s < count ? 1 : 0);
    }
  }
  void SetSegmentValues(int s, std::uint8_t powerFailMode, std::uint16_t powerFailDelay,
                        bool switchable, std::uint16_t scheduledState) {
    std::uint8_t* data = segments_.Data();
    // The mode is a character. In the power-failure test '0' makes a segment follow the UPS and
    // '1' applies its own delay in minutes.
    data[CSegmentData::kPowerFailModeOffset + s] = powerFailMode;
    WriteU16(data, CSegmentData::kPowerFailDelayOffset + 2 * s, powerFailDelay);
    data[CSegmentData::kSwitchableOffset + s] = switchable ? 1 : 0;
    WriteU16(data, CSegmentData::kScheduledStateOffset + 2 * s, scheduledState);
  }
  void SetEntryState(int s, std::uint16_t state) {
    WriteU16(segments_.GetSegment(s), CSegmentData::kEntryState, state);
  }
  // Timing: wink seconds, shutdown minutes, application time-out and
  // shutdown delay in seconds.
  void AddDevice(int slot, std::uint16_t nodeKind, int segment, std::uint16_t wink,
                 std::uint16_t minutes, std::uint16_t appTerm, std::uint16_t delay) {
    std::uint8_t* device = devices_.GetDevice(slot);
    WriteU16(device, CLoadObject::kIndexField, static_cast<std::uint16_t>(slot));
    WriteU16(device, CLoadObject::kInUseField, 1);
    WriteU16(device, CLoadObject::kNodeKindField, nodeKind);
    WriteU16(device, CLoadObject::kSegmentField, static_cast<std::uint16_t>(segment));
    std::uint8_t* timing = devices_.GetDeviceTiming(slot);
    WriteU16(timing, CLoadObject::kWinkTimeField, wink);
    WriteU16(timing, CLoadObject::kShutdownTimeField, minutes);
    WriteU16(timing, CLoadObject::kAppTermTimeOutField, appTerm);
    WriteU16(timing, CLoadObject::kShutdownDelayField, delay);
  }
  // This PC stops its applications in appTerm + delay seconds.
  void SetOwnStopTime(std::uint16_t appTerm, std::uint16_t delay) {
    // Slot 0 with the controller node kind stands for this PC. Wink and shutdown minutes are 0, so
    // the stop time consists of the two given values alone.
    AddDevice(0, CLoadObject::kNodeKindController, 1, 0, 0, appTerm, delay);
  }

  hx5test::TempRoot root_;
  hx5::xcp::UpsCommandTable table_;
  CHx5mConfigData config_;
  CSegmentData segments_;
  CLoadObject devices_;
  hx5::xcp::UpsOutletTable outlets_;
  RecordingSink sink_;
  bool linkRunning_ = true;
  // Members are destroyed from the last to the first, so the commands go before the link, the link
  // before the port, and all three before the tables above.
  std::unique_ptr<ScriptedXcpPort> port_;
  std::unique_ptr<hx5::xcp::XcpBlockLink> link_;
  std::unique_ptr<UpsCommands> commands_;
};

Bytes Minutes(std::uint16_t minutes) {
  // Low byte first: 300 becomes 0x2C, 0x01. Command 0x8A uses the same layout for seconds, so its
  // tests call this helper with seconds.
  return {static_cast<std::uint8_t>(minutes & 0xFF), static_cast<std::uint8_t>(minutes >> 8)};
}
Bytes Minutes(std::uint16_t minutes, std::uint8_t outlet) {
  // The form for a single outlet appends its number; the whole UPS is addressed by leaving that
  // byte out.
  return Concat({Minutes(minutes), Bytes{outlet}});
}

TEST_F(UpsCommandTest, StopRequestsByKind) {
  struct Case {
    const char* what;
    int kind;
    std::uint16_t appTerm, delay, restartMinutes;
    std::uint16_t startMinutes, stopMinutes;
    StopStartResult record;
  };
  // The stop delay T is the own stop time rounded up to minutes: 90 + 30 s gives 2, and 1 s gives
  // 1. A short stop restarts after T + 1. A long stop takes the larger of the asked minutes and T
  // + 1, so 10 stays 10 but 1 becomes 3. A permanent stop sends 0 as the start time.
  const Case cases[] = {
      {"short, 90 + 30 s", 29, 90, 30, 0, 3, 2, {0, 120, 0, 180, 0}},
      {"long, 10 minutes asked", 30, 90, 30, 10, 10, 2, {0, 120, 0, 600, 0}},
      {"long, less than T + 1 asked", 30, 90, 30, 1, 3, 2, {0, 120, 0, 180, 0}},
      {"permanent", 31, 90, 30, 0, 0, 2, {0, 120, 0, 0, 0}},
      {"short, 240 + 60 s", 29, 240, 60, 0, 6, 5, {0, 300, 0, 360, 0}},
      {"short, 1 s rounds up", 29, 1, 0, 0, 2, 1, {0, 60, 0, 120, 0}},
  };
  UseSegments(3);
  for (const Case& c : cases) {
    SetOwnStopTime(c.appTerm, c.delay);
    auto& commands = Start();
    Answer({Ack(0x91), Ack(0x93)});
    EXPECT_EQ(commands.StopUps(c.kind, StopRequest(0, c.restartMinutes)), 0) << c.what;
    // The start time is sent before the stop, so a UPS that refuses it has not yet been told to go
    // off.
    EXPECT_EQ(Written(), Concat({Authorised(0x91, Minutes(c.startMinutes)),
                                 Authorised(0x93, Minutes(c.stopMinutes))}))
        << c.what;
    ASSERT_EQ(sink_.records.size(), 1u) << c.what;
    EXPECT_EQ(sink_.records[0].first, c.kind) << c.what;
    EXPECT_EQ(sink_.records[0].second, c.record) << c.what;
    EXPECT_EQ(sink_.suspends, 1) << c.what;
    // A stop of the whole UPS requests shutdown for the three segments in use; segment 3 is not in
    // use and must stay clear.
    for (int s = 0; s < 4; ++s) EXPECT_EQ(hx5m::IsShutdownRequested(s), s < 3) << c.what << s;
  }
}

TEST_F(UpsCommandTest, StopFrameBytes) {
  SetOwnStopTime(240, 60);
  auto& commands = Start();
  Answer({Ack(0x91), Ack(0x93)});
  ASSERT_EQ(commands.StopUps(29, StopRequest(0, 0)), 0);
  // Literal bytes check the framing without BuildRequest. The last byte makes the frame add up to
  // 0 modulo 256: 0xAB + 0x03 + 0x91 + 0x06 is 0x145, and adding 0xBB gives 0x200.
  EXPECT_EQ(Written(), Concat({kAuthorisation, {0xAB, 0x03, 0x91, 0x06, 0x00, 0xBB},  //
                               kAuthorisation, {0xAB, 0x03, 0x93, 0x05, 0x00, 0xBA}}));
}

TEST_F(UpsCommandTest, StopRequestsTheUpsRefuses) {
  struct Case {
    const char* what;
    std::function<void(UpsCommandTest&)> answer;
    bool linkRunning;
    int result;
    Bytes written;
    StopStartResult record;
  };
  const Bytes start = Authorised(0x91, Minutes(3));
  const Bytes stop = Authorised(0x93, Minutes(2));
  // If the start command fails, the stop is not sent but still carries result 7 in the record. If
  // only the stop fails, the start keeps its 0. A stopping link returns 3, while the record shows
  // 7 for both commands.
  const Case cases[] = {
      {"first refused: no second command",
       [](UpsCommandTest& t) { t.RefuseEveryTry(0x91); }, true, 7, Repeat(start, 3),
       {0, 120, 7, 180, 7}},
      {"first unanswered", [](UpsCommandTest&) {}, true, 7, Repeat(start, 3), {0, 120, 7, 180, 7}},
      {"second refused",
       [](UpsCommandTest& t) {
         t.Answer({Ack(0x91)});
         t.RefuseEveryTry(0x93);
       },
       true, 7, Concat({start, Repeat(stop, 3)}), {0, 120, 7, 180, 0}},
      {"link stopping", [](UpsCommandTest&) {}, false, 3, {}, {0, 120, 7, 180, 7}},
  };
  SetOwnStopTime(90, 30);
  for (const Case& c : cases) {
    auto& commands = Start();
    linkRunning_ = c.linkRunning;
    // The command set has its own running check in addition to the link's hook; both follow the
    // same member here.
    commands.SetRunning([this] { return linkRunning_; });
    c.answer(*this);
    EXPECT_EQ(commands.StopUps(29, StopRequest(0, 0)), c.result) << c.what;
    EXPECT_EQ(Written(), c.written) << c.what;
    ASSERT_EQ(sink_.records.size(), 1u) << c.what;
    EXPECT_EQ(sink_.records[0].second, c.record) << c.what;
  }
  linkRunning_ = true;
}

TEST_F(UpsCommandTest, HeldControlBlockSendsNothing) {
  SetOwnStopTime(90, 30);
  for (int kind : {29, 30, 31}) {
    auto& commands = Start();
    // The hold field is checked before anything else takes effect: even a valid stop kind sends no
    // frame and posts no record.
    EXPECT_EQ(commands.StopUps(kind, StopRequest(1, 10)), 3) << kind;
    EXPECT_TRUE(Written().empty()) << kind;
    EXPECT_TRUE(sink_.records.empty()) << kind;
  }
  Bytes block(hx5::xcp::kControlBlockSize);
  // Just the upper byte is set, so a check that read the lower byte alone would miss the hold.
  block[hx5::xcp::kControlBlockHoldField + 1] = 0x01;  // 256: any non-zero value holds
  auto& commands = Start();
  EXPECT_EQ(commands.ExecuteControlBlock(block), 3);
  EXPECT_TRUE(Written().empty());
}

TEST_F(UpsCommandTest, EachStopRequestUsesItsOwnBlock) {
  SetOwnStopTime(90, 30);
  auto& commands = Start();
  Answer({Ack(0x91), Ack(0x93), Ack(0x91), Ack(0x93)});
  EXPECT_EQ(commands.StopUps(30, StopRequest(0, 10)), 0);
  EXPECT_EQ(commands.StopUps(30, StopRequest(0, 20)), 0);
  // Both requests run on one command set, so the second must show its own 20 minutes and not the
  // 10 left from the first.
  EXPECT_EQ(Written(), Concat({Authorised(0x91, Minutes(10)), Authorised(0x93, Minutes(2)),
                               Authorised(0x91, Minutes(20)), Authorised(0x93, Minutes(2))}));
  ASSERT_EQ(sink_.records.size(), 2u);
  EXPECT_EQ(sink_.records[0].second.startSeconds, 600);
  EXPECT_EQ(sink_.records[1].second.startSeconds, 1200);
}

TEST_F(UpsCommandTest, ShortStopRequestIsRefused) {
  auto& commands = Start();
  // A bare control block lacks the restart minutes that follow it, and kind 28 lies outside the
  // accepted kinds 29 to 31.
  EXPECT_EQ(commands.StopUps(29, Bytes(hx5::xcp::kControlBlockSize)), 1);
  EXPECT_EQ(commands.StopUps(28, StopRequest(0, 0)), 1);
  EXPECT_TRUE(Written().empty());
  // Polling may be suspended only after the request has passed its checks; otherwise a malformed
  // one would silence the link for nothing.
  EXPECT_EQ(sink_.suspends, 0);
  EXPECT_NE(root_.DiagLogText().find("UPS stop"), std::string::npos);
}

// Every operation checks all the commands it needs before it sends any.
TEST_F(UpsCommandTest, CommandsTheUpsDidNotListSendNothing) {
  struct Case {
    const char* what;
    std::uint8_t missing;
    std::function<int(UpsCommands&)> run;
  };
  const std::time_t now = Noon();
  const Case cases[] = {
      {"short stop without 0x93", 0x93, [](UpsCommands& c) { return c.StopUps(29, StopRequest(0, 0)); }},
      {"long stop without 0x91", 0x91, [](UpsCommands& c) { return c.StopUps(30, StopRequest(0, 5)); }},
      {"segment off without 0x8A", 0x8A, [](UpsCommands& c) { return c.SwitchSegmentOff(1, 60); }},
      {"whole UPS off without 0x8A", 0x8A, [](UpsCommands& c) { return c.SwitchSegmentOff(0, 60); }},
      {"timed switch without 0x8B", 0x8B, [now](UpsCommands& c) { return c.TimedSwitch(1, now + 600, now); }},
      {"timed switch without 0x89", 0x89, [now](UpsCommands& c) { return c.TimedSwitch(1, now + 600, now); }},
      {"switch on now without 0x89", 0x89,
       [](UpsCommands& c) { return c.SwitchOutletTimed(1, hx5::xcp::kSwitchOnNow, 0); }},
      {"scheduled states without 0x97", 0x97, [](UpsCommands& c) { return c.ApplyScheduledStates(); }},
      {"battery test without 0x3B", 0x3B, [](UpsCommands& c) { return c.RunBatteryTest(); }},
      {"battery test without 0xB1", 0xB1, [](UpsCommands& c) { return c.RunBatteryTest(); }},
      {"telegram 33 without 0x93", 0x93,
       [](UpsCommands& c) { return c.ExecuteControlBlock(Bytes(hx5::xcp::kControlBlockSize)); }},
      {"outlet table without 0x41", 0x41, [](UpsCommands& c) { return c.RefreshOutletTable(); }},
  };
  // These settings give the operations below something to do, such as a switchable segment whose
  // scheduled state differs from the outlet's. An empty Written() then comes from the missing
  // command and not from a lack of work.
  UseSegments(2);
  SetSegmentValues(1, '1', 5, true, 1);
  outlets_.Refresh(Bytes{2, 6, 1, 1, 0, 0, 0, 0});
  SetOwnStopTime(90, 30);
  for (const Case& c : cases) {
    Bytes listed;
    for (std::uint8_t command : kAllCommands) {
      if (command != c.missing) listed.push_back(command);
    }
    // Replaces the earlier list instead of adding to it, which is what makes the left-out command
    // unusable.
    table_.MarkUsable(listed);
    auto& commands = Start();
    // Answers are ready for the missing command, so an attempt to send it would not be hidden
    // behind a time-out.
    Answer({Ack(c.missing), Ack(c.missing)});
    EXPECT_EQ(c.run(commands), 1) << c.what;
    EXPECT_TRUE(Written().empty()) << c.what;
    EXPECT_TRUE(sink_.records.empty()) << c.what;
  }
}

TEST_F(UpsCommandTest, SwitchSegmentOff) {
  struct Case {
    const char* what;
    int segment;
    std::uint32_t delay;
    std::function<void(UpsCommandTest&)> answer;
    int result;
    Bytes written;
  };
  const Bytes wholeUps300 = Concat({kAuthorisation, {0xAB, 0x03, 0x8A, 0x2C, 0x01, 0x9B}});
  // For the whole UPS, three refusals of the two-byte delay lead to a second form with one byte,
  // where 300 is cut to 0xFF and 200 fits as it is. A segment has no such form and ends with 7.
  // Delays above 65535 are cut to 0xFFFF, as with 70000.
  const Case cases[] = {
      {"whole UPS, 300 s", 0, 300, [](UpsCommandTest& t) { t.Answer({Ack(0x8A)}); }, 0, wholeUps300},
      {"whole UPS, 300 s refused: one byte 0xFF",
       0, 300,
       [](UpsCommandTest& t) {
         t.RefuseEveryTry(0x8A);
         t.Answer({Ack(0x8A)});
       },
       0, Concat({Repeat(wholeUps300, 3), kAuthorisation, {0xAB, 0x02, 0x8A, 0xFF, 0xCA}})},
      {"whole UPS, 200 s refused: one byte 200",
       0, 200,
       [](UpsCommandTest& t) {
         t.RefuseEveryTry(0x8A);
         t.Answer({Ack(0x8A)});
       },
       0, Concat({Repeat(Authorised(0x8A, Minutes(200)), 3), Authorised(0x8A, {200})})},
      {"whole UPS, both forms refused",
       0, 300,
       [](UpsCommandTest& t) {
         t.RefuseEveryTry(0x8A);
         t.RefuseEveryTry(0x8A);
       },
       7, Concat({Repeat(wholeUps300, 3), Repeat(Authorised(0x8A, {0xFF}), 3)})},
      {"segment 2, 300 s", 2, 300, [](UpsCommandTest& t) { t.Answer({Ack(0x8A)}); }, 0,
       Authorised(0x8A, {0x2C, 0x01, 0x02})},
      {"segment 2 refused: no short form", 2, 300, [](UpsCommandTest& t) { t.RefuseEveryTry(0x8A); }, 7,
       Repeat(Authorised(0x8A, {0x2C, 0x01, 0x02}), 3)},
      {"delay beyond 16 bits is cut", 3, 70000, [](UpsCommandTest& t) { t.Answer({Ack(0x8A)}); }, 0,
       Authorised(0x8A, {0xFF, 0xFF, 0x03})},
  };
  for (const Case& c : cases) {
    // The segment table survives Start(), so the state has to be cleared for the check below to
    // show what this call did.
    segments_.SetSwitchState(c.segment, CSegmentData::kSwitchNone);
    auto& commands = Start();
    c.answer(*this);
    EXPECT_EQ(commands.SwitchSegmentOff(c.segment, c.delay), c.result) << c.what;
    EXPECT_EQ(Written(), c.written) << c.what;
    // The switch state and the shutdown request are expected even when the UPS refuses, so they
    // record the request and not its success.
    EXPECT_EQ(segments_.GetSwitchState(c.segment), CSegmentData::kSwitchOffRequested) << c.what;
    EXPECT_TRUE(hx5m::IsShutdownRequested(c.segment)) << c.what;
    ASSERT_EQ(sink_.records.size(), 1u) << c.what;
    // The record keeps the delay as cut to 16 bits, even if the one-byte form was finally sent.
    // The start fields stay 0 because no switch-on is asked for.
    const StopStartResult expected{static_cast<std::uint16_t>(c.segment),
                                   static_cast<std::uint16_t>(std::min<std::uint32_t>(c.delay, 0xFFFF)),
                                   static_cast<std::uint16_t>(c.result == 0 ? 0 : 7), 0, 0};
    EXPECT_EQ(sink_.records[0], std::make_pair(int{kRunPowerFailure}, expected)) << c.what;
  }
}

TEST_F(UpsCommandTest, PowerFailureSwitchesSegmentsByTheirDelays) {
  // This PC (wink 30 s, 2 min, 90 + 30 s) and a member on segment 1; a
  // device that is in use but not managed does not count. Segment 2 follows
  // the UPS, segment 3 never goes off, segment 4 after 5 minutes.
  AddDevice(0, CLoadObject::kNodeKindController, 1, 30, 2, 90, 30);
  // The slowest device decides. This PC needs 30 + 120 + 90 + 30 = 270 s and the member 300 + 60 =
  // 360 s, so segment 1 is worked out from 360.
  AddDevice(1, CLoadObject::kNodeKindMember, 1, 0, 5, 60, 0);
  AddDevice(2, 0, 1, 0, 60, 0, 0);
  UseSegments(5);
  SetSegmentValues(2, '0', 1, false, 0);
  SetSegmentValues(3, '1', CSegmentData::kPowerFailNever, false, 0);
  SetSegmentValues(4, '1', 5, false, 0);
  struct Case {
    std::uint32_t elapsed;
    std::uint16_t delays[3];  // segments 1, 2, 4
  };
  // After 60 s, 90 s of this PC's wait are left: segment 1 needs
  // max(270, 360) - 90 - 60, segment 2 120 - 60, segment 4 300 - 90 - 60.
  const Case cases[] = {{60, {210, 60, 150}}, {1000, {0, 0, 0}}};
  // After 1000 s the remaining times would be negative; they are sent as 0, so a late call still
  // switches the segments off at once.
  for (const Case& c : cases) {
    // The command passes over segments that are already marked, so the second case needs the marks
    // of the first removed.
    for (int s = 0; s < 5; ++s) segments_.SetSwitchState(s, CSegmentData::kSwitchNone);
    auto& commands = Start();
    Answer({Ack(0x8A), Ack(0x8A), Ack(0x8A)});
    commands.PowerFailureSwitching(c.elapsed);
    const int switched[] = {1, 2, 4};
    Bytes expected;
    for (int i = 0; i < 3; ++i) {
      expected = Concat({expected, Authorised(0x8A, Minutes(c.delays[i], static_cast<std::uint8_t>(switched[i])))});
    }
    EXPECT_EQ(Written(), expected) << c.elapsed;
    EXPECT_FALSE(hx5m::IsShutdownRequested(0)) << c.elapsed;
    EXPECT_FALSE(hx5m::IsShutdownRequested(3)) << c.elapsed;
    EXPECT_EQ(segments_.GetSwitchState(3), CSegmentData::kSwitchNone) << c.elapsed;
    for (int s : switched) {
      EXPECT_TRUE(hx5m::IsShutdownRequested(s)) << c.elapsed << "/" << s;
      EXPECT_EQ(segments_.GetSwitchState(s), CSegmentData::kSwitchOffRequested) << c.elapsed << "/" << s;
    }

    // The same power failure never switches a segment twice.
    const std::size_t sent = Written().size();
    Answer({Ack(0x8A), Ack(0x8A), Ack(0x8A)});
    // More time has passed, but the segments are marked as requested. Answers are queued again, so
    // a repeated frame would go through and show up in Written().
    commands.PowerFailureSwitching(c.elapsed + 600);
    EXPECT_EQ(Written().size(), sent) << c.elapsed;
  }
}

TEST_F(UpsCommandTest, PowerFailureWithDevicesOnTheWholeUps) {
  AddDevice(0, CLoadObject::kNodeKindController, 0, 30, 2, 90, 30);
  UseSegments(3);
  SetSegmentValues(2, '0', 1, false, 0);
  auto& commands = Start();
  Answer({Ack(0x8A), Ack(0x8A)});
  // A device on segment 0 makes the whole UPS the target, with 270 - 90 - 60 = 120 s. Segment 2 is
  // then not switched by itself, and neither is the UPS a second time.
  commands.PowerFailureSwitching(60);
  EXPECT_EQ(Written(), Authorised(0x8A, Minutes(120)));
  EXPECT_TRUE(hx5m::IsShutdownRequested(0));
  EXPECT_FALSE(hx5m::IsShutdownRequested(2));

  commands.PowerFailureSwitching(120);
  EXPECT_EQ(Written(), Authorised(0x8A, Minutes(120)));
}

TEST_F(UpsCommandTest, TimedSwitchOfTheSchedule) {
  const std::time_t now = Noon();
  // Worked through with S = 2: 10 minutes ahead gives start 8 and on 10. For 61 s, A rounds up to
  // 2, which is not above S, so start is 3 and on 5. For 121 s, A is 3, start 1 and on 3.
  struct Case {
    const char* what;
    std::time_t target;
    std::uint16_t onMinutes;
  };
  // Stop S = 2 minutes; the outlet goes off after S + 1 and on after
  // start + S, start = A - S when S < A, else S + 1.
  const Case cases[] = {
      {"10 minutes ahead", now + 600, 10},
      {"in the past: A = 0", now - 3600, 5},
      {"61 s ahead: A = 2", now + 61, 5},
      {"121 s ahead: A = 3", now + 121, 3},
  };
  SetOwnStopTime(90, 30);
  for (const Case& c : cases) {
    segments_.SetSwitchState(2, CSegmentData::kSwitchNone);
    auto& commands = Start();
    Answer({Ack(0x91), Ack(0x93)});
    EXPECT_EQ(commands.TimedSwitch(2, c.target, now), 0) << c.what;
    EXPECT_EQ(Written(), Concat({Authorised(0x91, Minutes(c.onMinutes, 2)), Authorised(0x93, Minutes(3, 2))}))
        << c.what;
    ASSERT_EQ(sink_.records.size(), 1u) << c.what;
    // The record is in seconds although the frames carry minutes: 3 minutes until off are 180, and
    // 10 minutes until on are 600.
    const StopStartResult expected{2, 180, 0, static_cast<std::uint16_t>(c.onMinutes * 60), 0};
    EXPECT_EQ(sink_.records[0], std::make_pair(int{kRunSchedule}, expected)) << c.what;
    EXPECT_EQ(segments_.GetSwitchState(2), CSegmentData::kSwitchOnRequested) << c.what;
    EXPECT_TRUE(hx5m::IsShutdownRequested(2)) << c.what;
  }

  // A switch-off already under way keeps its state.
  segments_.SetSwitchState(2, CSegmentData::kSwitchOffRequested);
  // Start() leaves the segment table alone, so the state set just above is what TimedSwitch meets.
  auto& commands = Start();
  Answer({Ack(0x91), Ack(0x93)});
  commands.TimedSwitch(2, now + 600, now);
  EXPECT_EQ(segments_.GetSwitchState(2), CSegmentData::kSwitchOffRequested);
}

TEST_F(UpsCommandTest, TimedSwitchTheUpsRefuses) {
  const std::time_t now = Noon();
  SetOwnStopTime(90, 30);
  const Bytes on = Authorised(0x91, Minutes(10, 2));
  const Bytes off = Authorised(0x93, Minutes(3, 2));

  auto& commands = Start();
  RefuseEveryTry(0x91);
  EXPECT_EQ(commands.TimedSwitch(2, now + 600, now), 7);
  EXPECT_EQ(Written(), Repeat(on, 3));
  ASSERT_EQ(sink_.records.size(), 1u);
  // The switch-on goes out first. When it is refused, the switch-off is not sent but is recorded
  // as failed too, so the outlet is not left to go off without a time to come back.
  EXPECT_EQ(sink_.records[0].second, (StopStartResult{2, 180, 7, 600, 7}));

  auto& again = Start();
  Answer({Ack(0x91)});
  RefuseEveryTry(0x93);
  EXPECT_EQ(again.TimedSwitch(2, now + 600, now), 7);
  EXPECT_EQ(Written(), Concat({on, Repeat(off, 3)}));
  ASSERT_EQ(sink_.records.size(), 1u);
  // The switch-on was already accepted, so its result stays 0 and only the switch-off shows 7. No
  // further frame follows to take the switch-on back.
  EXPECT_EQ(sink_.records[0].second, (StopStartResult{2, 180, 7, 600, 0}));
}

TEST_F(UpsCommandTest, SwitchOutletOnNow) {
  struct Case {
    const char* what;
    int outlet;
    std::uint16_t start;
    std::function<void(UpsCommandTest&)> answer;
    int result;
    Bytes written;
  };
  // The sequence opens with 0x93 and 0 minutes, and if that is refused the switch-on is not tried.
  // The second frame is 0x89 for now, or 0x91 with the minutes when a start time is given. Outlet
  // 0 uses the forms without an outlet byte.
  const Case cases[] = {
      {"outlet 2", 2, 0, [](UpsCommandTest& t) { t.Answer({Ack(0x93), Ack(0x89)}); }, 0,
       Concat({Authorised(0x93, Minutes(0, 2)), Authorised(0x89, {2})})},
      {"outlet 2 after 5 minutes", 2, 5, [](UpsCommandTest& t) { t.Answer({Ack(0x93), Ack(0x91)}); }, 0,
       Concat({Authorised(0x93, Minutes(0, 2)), Authorised(0x91, Minutes(5, 2))})},
      {"whole UPS", 0, 0, [](UpsCommandTest& t) { t.Answer({Ack(0x93), Ack(0x89)}); }, 0,
       Concat({Authorised(0x93, Minutes(0)), Authorised(0x89, {})})},
      {"cancel refused", 2, 0, [](UpsCommandTest& t) { t.RefuseEveryTry(0x93); }, 7,
       Repeat(Authorised(0x93, Minutes(0, 2)), 3)},
      {"switch-on refused", 2, 0,
       [](UpsCommandTest& t) {
         t.Answer({Ack(0x93)});
         t.RefuseEveryTry(0x89);
       },
       7, Concat({Authorised(0x93, Minutes(0, 2)), Repeat(Authorised(0x89, {2}), 3)})},
  };
  for (const Case& c : cases) {
    auto& commands = Start();
    c.answer(*this);
    EXPECT_EQ(commands.SwitchOutletTimed(c.outlet, hx5::xcp::kSwitchOnNow, c.start), c.result) << c.what;
    EXPECT_EQ(Written(), c.written) << c.what;
    EXPECT_TRUE(sink_.records.empty()) << c.what;
  }
}

TEST_F(UpsCommandTest, ApplyScheduledStates) {
  UseSegments(4);
  SetSegmentValues(0, '0', 0, true, 1);  // the whole UPS has no scheduled state
  SetSegmentValues(1, '0', 0, true, 1);
  SetSegmentValues(2, '0', 0, false, 1);
  // The two bytes differ so that their order shows in the frame, where the low byte comes first:
  // 2, 1. Segment 2 above is not switchable and must be left out.
  SetSegmentValues(3, '0', 0, true, 0x0102);
  struct Case {
    const char* what;
    int outletCount;
    int result;
    Bytes written;
  };
  // With two outlets known, segment 3 makes the result 1, yet the state of segment 1 is still
  // sent.
  const Case cases[] = {
      {"all outlets known", 3, 0,
       Concat({Authorised(0x97, {2, 1, 1, 0}), Authorised(0x97, {2, 3, 2, 1})})},
      {"segment 3 beyond the outlets", 2, 1, Authorised(0x97, {2, 1, 1, 0})},
  };
  for (const Case& c : cases) {
    // A list header alone, the outlet count and the entry size, is enough to set how many outlets
    // are known.
    outlets_.Refresh(Bytes{static_cast<std::uint8_t>(c.outletCount), 6});
    auto& commands = Start();
    Answer({Ack(0x97), Ack(0x97)});
    EXPECT_EQ(commands.ApplyScheduledStates(), c.result) << c.what;
    EXPECT_EQ(Written(), c.written) << c.what;
  }
}

// Adds segment calendars, because reading the outlet list also switches on outlets that the
// schedule wants on at the clock's time, 12 June 2024, 12:00.
class UpsCommandOutletListTest : public UpsCommandTest {
 protected:
  // Every day of segment s's calendar: the given runs.
  void SetDailyRuns(int s, std::uint16_t run0, std::uint16_t run1) {
    SetCalendar(s, [&](int) { return std::pair{run0, run1}; });
  }
  void SetCalendar(int s, const std::function<std::pair<std::uint16_t, std::uint16_t>(int slot)>& day) {
    std::uint8_t* calendar = segments_.GetCalendar(s);
    // The year is stored counted from 1900 but the month from 1, unlike in std::tm.
    calendar[CSegmentData::kCalendarStartYear] = 2024 - 1900;
    calendar[CSegmentData::kCalendarStartMonth] = 6;
    for (int slot = 0; slot < hx5::schedule::kDaySlots; ++slot) {
      std::uint8_t* record = calendar + CSegmentData::kCalendarDays + hx5::schedule::kDayRecordSize * slot;
      // A day record begins with two 16-bit runs in minutes. Bit 15 marks a run as on; without it
      // the run is off.
      const auto [run0, run1] = day(slot);
      WriteU16(record, 0, run0);
      WriteU16(record, 2, run1);
    }
  }

  void SetUp() override {
    UpsCommandTest::SetUp();
    // Outlet 1: no schedule; 2: off now, on from 18:00; 3: on now, off from
    // 18:00; 4: off yesterday and today, on from tomorrow for good (no
    // switch-off ahead).
    SetDailyRuns(2, 1080, 360);
    // The runs fill a day of 1440 minutes: 1080 minutes on until 18:00, then 360 off. Outlet 2 has
    // the same lengths without bit 15, so it is off first.
    SetDailyRuns(3, 0x8000 | 1080, 360);
    const int today = CSegmentData::GetDayIndex(2024, 6, 12);
    SetCalendar(4, [today](int slot) {
      return slot == today || slot == today - 1 ? std::pair<std::uint16_t, std::uint16_t>{1440, 0}
                           : std::pair<std::uint16_t, std::uint16_t>{hx5::schedule::kOnAllDay, 0};
    });
  }

  // The answer starts with the outlet count and the entry size of 6 bytes. Each entry begins with
  // the outlet number and its state; outlets 1 to 3 report 1 and outlet 4 reports 0.
  const Bytes outletList_ = BuildAnswer(17, Bytes{4, 6, 1, 1, 0, 0, 0, 0, 2, 1, 0, 0, 0, 0, 3, 1, 0,
                                                  0, 0, 0, 4, 0, 0, 0, 0, 0});
};

TEST_F(UpsCommandOutletListTest, OutletsTheScheduleWantsOnAreSwitchedOn) {
  auto& commands = Start();
  Answer({outletList_, Ack(0x93), Ack(0x89), Ack(0x93), Ack(0x89)});
  EXPECT_EQ(commands.ReadOutletList(), 0);
  // At noon, outlet 1 has no schedule and outlet 3 is in its on run, so these two are switched on.
  // Outlets 2 and 4 are in an off run and get no frame. The list request itself needs no
  // authorisation.
  EXPECT_EQ(Written(), Concat({BuildRequest(0x41),                                     //
                               Authorised(0x93, Minutes(0, 1)), Authorised(0x89, {1}),  //
                               Authorised(0x93, Minutes(0, 3)), Authorised(0x89, {3})}));
  EXPECT_EQ(outlets_.Count(), 4);
  for (int outlet = 0; outlet <= 4; ++outlet) {
    EXPECT_TRUE(outlets_.IsPresent(outlet)) << outlet;
    EXPECT_TRUE(outlets_.IsTimedCapable(outlet)) << outlet;
    // Entry 0 is the whole UPS: present and capable of timed switching, but not open to the
    // schedule.
    EXPECT_EQ(outlets_.IsSwitchableBySchedule(outlet), outlet != 0) << outlet;
  }
  EXPECT_TRUE(sink_.records.empty());
}

TEST_F(UpsCommandOutletListTest, StopsWhenTheLinkStops) {
  auto& commands = Start();
  Answer({outletList_, Ack(0x93), Ack(0x89), Ack(0x93), Ack(0x89)});
  const std::size_t firstOutletDone =
      BuildRequest(0x41).size() + Authorised(0x93, Minutes(0, 1)).size() + Authorised(0x89, {1}).size();
  // Turns false once the frames for outlet 1 are written, so the stop falls between two outlets.
  // Acknowledgements for outlet 3 are still queued, which shows that the check and not a missing
  // answer ends the work.
  commands.SetRunning([this, firstOutletDone] { return Written().size() < firstOutletDone; });
  EXPECT_EQ(commands.ReadOutletList(), 3);
  EXPECT_EQ(Written().size(), firstOutletDone);
}

TEST_F(UpsCommandOutletListTest, FailedListLeavesTheWholeUps) {
  table_.MarkUsable(Bytes{0x41, 0x97});  // no timed switching
  auto& commands = Start();
  // An unanswered list is not an error here: after three tries the table is reduced to the whole
  // UPS, so switching without single outlets remains possible.
  EXPECT_EQ(commands.ReadOutletList(), 0);
  EXPECT_EQ(Written(), Repeat(BuildRequest(0x41), 3));
  EXPECT_EQ(outlets_.Count(), 1);
  EXPECT_TRUE(outlets_.IsPresent(0));
  EXPECT_FALSE(outlets_.IsPresent(1));
  EXPECT_FALSE(outlets_.IsTimedCapable(0));
}

TEST_F(UpsCommandTest, RefreshResendsScheduledStatesTheUpsLacks) {
  UseSegments(4);
  SetSegmentValues(1, '0', 0, true, 1);   // the UPS holds 1: nothing to send
  SetSegmentValues(2, '0', 0, true, 1);   // the UPS holds 0
  SetSegmentValues(3, '0', 0, false, 1);  // not switchable
  // The last two bytes of an entry hold the scheduled state known to the UPS: 1 for outlet 1 and 0
  // for outlet 2. Only outlet 2 differs from its segment, so it alone is sent again.
  const Bytes list = BuildAnswer(17, Bytes{3, 6, 1, 1, 0, 0, 1, 0, 2, 0, 0, 0, 0, 0, 3, 3, 9, 0, 0, 0});

  auto& commands = Start();
  Answer({list, Ack(0x97)});
  EXPECT_EQ(commands.RefreshOutletTable(), 0);
  EXPECT_EQ(Written(), Concat({BuildRequest(0x41), Authorised(0x97, {2, 2, 1, 0})}));
  EXPECT_EQ(outlets_.Count(), 3);
  EXPECT_EQ(outlets_.Entry(3).state, 3);
  EXPECT_EQ(outlets_.Entry(3).firstValue, 9);

  auto& unanswered = Start();
  // In contrast to ReadOutletList, a refresh without an answer reports the failure as 6.
  EXPECT_EQ(unanswered.RefreshOutletTable(), 6);
  EXPECT_EQ(Written(), Repeat(BuildRequest(0x41), 3));
}

TEST_F(UpsCommandTest, OutletStateWatch) {
  struct Case {
    const char* what;
    std::uint8_t outletState;
    std::int32_t switchBefore;
    std::uint16_t entryState;
    bool flagBefore;
    std::vector<std::pair<int, std::uint16_t>> posted;
    std::int32_t switchAfter;
    bool flagAfter;
  };
  // Outlet states 0 and 2 count as off, 1 and 3 as on. An off that was asked for posts 20, other
  // offs post 21, and coming back on posts 0. The shutdown flag changes together with a post, so
  // the last case settles the switch state but keeps the flag.
  const Case cases[] = {
      {"switched off as asked", 0, 1, 0, false, {{1, 20}}, 2, true},
      {"off while a switch-on is pending", 2, 3, 0, false, {{1, 21}}, 4, true},
      {"off by the UPS itself", 0, 0, 0, false, {{1, 21}}, 0, true},
      {"off and already shown", 0, 2, 20, false, {}, 2, false},
      {"on again", 1, 2, 20, true, {{1, 0}}, 0, false},
      {"on, shown as on", 3, 4, 0, true, {}, 0, true},
  };
  UseSegments(2);
  for (const Case& c : cases) {
    // The entry size is 2 here, so an entry consists of just the number and the state. Entry 0
    // stands for the whole UPS.
    outlets_.Refresh(Bytes{2, 2, 0, 0, 1, c.outletState});
    segments_.SetSwitchState(0, CSegmentData::kSwitchedOff);
    SetEntryState(0, 21);
    segments_.SetSwitchState(1, c.switchBefore);
    SetEntryState(1, c.entryState);
    auto& commands = Start();
    // Has to follow Start(), which clears the shutdown requests.
    if (c.flagBefore) hx5m::SetShutdownRequested(1);
    EXPECT_EQ(commands.UpdateOutletStates(), !c.posted.empty()) << c.what;
    EXPECT_EQ(sink_.outletStates, c.posted) << c.what;
    EXPECT_EQ(segments_.GetSwitchState(1), c.switchAfter) << c.what;
    EXPECT_EQ(hx5m::IsShutdownRequested(1), c.flagAfter) << c.what;
    // The whole UPS only settles its switch state.
    EXPECT_EQ(segments_.GetSwitchState(0), CSegmentData::kSwitchNone) << c.what;
    EXPECT_TRUE(Written().empty()) << c.what;
  }
}

TEST_F(UpsCommandTest, BatteryTest) {
  struct Case {
    const char* what;
    std::vector<Bytes> answers;
    int result;
    int tries;
  };
  // A missing answer is tried three times, but an answer that is a refusal, empty or of the wrong
  // block type ends the test at once with 7.
  const Case cases[] = {
      {"accepted", {Ack(0xB1)}, 0, 1},
      {"refused", {Refusal(0xB1)}, 7, 1},
      {"empty acknowledgement", {BuildAnswer(9, Bytes{0x00})}, 7, 1},
      {"wrong block type", {BuildAnswer(5, Bytes{0x31, 0xB1})}, 7, 1},
      {"no answer", {}, 7, 3},
  };
  const Bytes request = Concat({kAuthorisation, {0xAB, 0x03, 0xB1, 0x01, 0x7D, 0x23}});
  for (const Case& c : cases) {
    // An old date, written again for each case, shows whether the run changed it. A failed test
    // must leave it, as the next test date is worked out from it.
    config_.SetU8(CHx5mConfigData::kBatteryTestMonthField, 1);
    config_.SetU8(CHx5mConfigData::kBatteryTestDayField, 2);
    config_.SetU16(CHx5mConfigData::kBatteryTestYearField, 2020);
    auto& commands = Start();
    for (const Bytes& answer : c.answers) Answer({answer});
    EXPECT_EQ(commands.RunBatteryTest(), c.result) << c.what;
    EXPECT_EQ(Written(), Repeat(request, c.tries)) << c.what;
    // The sink is told the result of failed runs too, while the date and ConfigChanged belong to a
    // successful one.
    EXPECT_EQ(sink_.batteryResults, std::vector<int>{c.result}) << c.what;
    const bool done = c.result == 0;
    EXPECT_EQ(config_.GetU8(CHx5mConfigData::kBatteryTestMonthField), done ? 6 : 1) << c.what;
    EXPECT_EQ(config_.GetU8(CHx5mConfigData::kBatteryTestDayField), done ? 12 : 2) << c.what;
    EXPECT_EQ(config_.GetU16(CHx5mConfigData::kBatteryTestYearField), done ? 2024 : 2020) << c.what;
    EXPECT_EQ(sink_.configChanges, done ? 1 : 0) << c.what;
  }
}

TEST_F(UpsCommandTest, NextBatteryTest) {
  struct Case {
    const char* what;
    int month, day, year;
    std::uint16_t interval;
    int days;  // 0: nothing posted
  };
  // Today is 12 June 2024; months count 30 days.
  const Case cases[] = {
      {"10 days ago", 6, 2, 2024, 30, 20},
      {"a month ago: due, a whole interval", 5, 12, 2024, 30, 30},
      {"last year", 12, 20, 2023, 365, 193},
      {"never tested", 0, 0, 0, 90, 90},
      {"no interval", 6, 2, 2024, 0, 0},
  };
  // The days left are the interval less the days since the last test: 30 - 10 = 20. Across the
  // year end a year counts as 360 days, so 20 December is 360 - 180 - 8 = 172 days ago and 365 -
  // 172 leaves 193. With nothing left or no earlier test, a whole interval is used.
  for (const Case& c : cases) {
    config_.SetU8(CHx5mConfigData::kBatteryTestMonthField, static_cast<std::uint8_t>(c.month));
    config_.SetU8(CHx5mConfigData::kBatteryTestDayField, static_cast<std::uint8_t>(c.day));
    config_.SetU16(CHx5mConfigData::kBatteryTestYearField, static_cast<std::uint16_t>(c.year));
    auto& commands = Start();
    commands.ScheduleNextBatteryTest(c.interval);
    std::vector<std::pair<int, std::uint64_t>> expected;
    // Notice 5 carries the waiting time in seconds, 86400 for a day. An interval of 0 turns the
    // schedule off and posts nothing.
    if (c.days != 0) expected.emplace_back(5, std::uint64_t{86400} * c.days);
    EXPECT_EQ(sink_.notices, expected) << c.what;
  }

  table_.MarkUsable(Bytes{0x3B});  // no battery test
  auto& commands = Start();
  EXPECT_FALSE(commands.IsBatteryTestSupported());
  commands.ScheduleNextBatteryTest(30);
  EXPECT_TRUE(sink_.notices.empty());
  EXPECT_FALSE(Start(10).IsBatteryTestSupported());
}

TEST_F(UpsCommandTest, ExecutorsCheckTheirPayloadSizes) {
  struct Case {
    const char* what;
    int telegram;
    Bytes payload;
    int result;
    bool logged;
  };
  // The accepted sizes are exact: 2 bytes for telegram 14, 52 for 33 and 257 for 68. A telegram 68
  // of the right size that asks for nothing succeeds without a frame.
  const Case cases[] = {
      {"14, 1 byte", 14, Bytes(1), 1, true},
      {"14, 3 bytes", 14, Bytes(3), 1, true},
      {"33, 51 bytes", 33, Bytes(51), 1, true},
      {"33, 53 bytes", 33, Bytes(53), 1, true},
      {"68, 256 bytes", 68, Bytes(256), 1, true},
      {"68, 258 bytes", 68, Bytes(258), 1, true},
      {"68, 257 bytes: nothing to send", 68, Bytes(257), 0, false},
  };
  for (const Case& c : cases) {
    // The log is shared by the cases, so remembering its length limits the search below to what
    // this case added.
    const std::size_t logBefore = root_.DiagLogText().size();
    auto& commands = Start();
    const int result = c.telegram == 14   ? commands.ExecuteUpsRequest(c.payload)
                       : c.telegram == 33 ? commands.ExecuteControlBlock(c.payload)
                                          : commands.ExecuteRawRequest(c.payload);
    EXPECT_EQ(result, c.result) << c.what;
    EXPECT_TRUE(Written().empty()) << c.what;
    EXPECT_EQ(sink_.configChanges, 0) << c.what;
    const std::string log = root_.DiagLogText().substr(logBefore);
    EXPECT_EQ(log.find("refused") != std::string::npos, c.logged) << c.what << ": " << log;
  }
  EXPECT_EQ(config_.GetU16(CHx5mConfigData::kBatteryTestIntervalField), 0);
}

TEST_F(UpsCommandTest, UpsRequestStoresTheTestInterval) {
  config_.SetU8(CHx5mConfigData::kBatteryTestMonthField, 6);
  config_.SetU8(CHx5mConfigData::kBatteryTestDayField, 2);
  config_.SetU16(CHx5mConfigData::kBatteryTestYearField, 2024);
  auto& commands = Start();
  // The interval arrives low byte first. With the last test 10 days ago, 30 days leave 20 until
  // the notice.
  EXPECT_EQ(commands.ExecuteUpsRequest(Bytes{30, 0}), 0);
  EXPECT_EQ(config_.GetU16(CHx5mConfigData::kBatteryTestIntervalField), 30);
  EXPECT_EQ(sink_.configChanges, 1);
  EXPECT_EQ(sink_.notices, (std::vector<std::pair<int, std::uint64_t>>{{5, 20 * 86400}}));

  auto& off = Start();
  // An interval of 0 is stored and reported as a configuration change like other values, but no
  // next test is announced.
  EXPECT_EQ(off.ExecuteUpsRequest(Bytes{0, 0}), 0);
  EXPECT_EQ(config_.GetU16(CHx5mConfigData::kBatteryTestIntervalField), 0);
  EXPECT_EQ(sink_.configChanges, 1);
  EXPECT_TRUE(sink_.notices.empty());
  EXPECT_TRUE(Written().empty());
}

TEST_F(UpsCommandTest, ControlBlockStopsTheUpsAtOnce) {
  struct Case {
    const char* what;
    std::function<void(UpsCommandTest&)> answer;
    int result;
    int tries;
  };
  const Case cases[] = {
      {"acknowledged", [](UpsCommandTest& t) { t.Answer({Ack(0x93)}); }, 0, 1},
      {"refused", [](UpsCommandTest& t) { t.RefuseEveryTry(0x93); }, 7, 3},
  };
  for (const Case& c : cases) {
    auto& commands = Start();
    c.answer(*this);
    EXPECT_EQ(commands.ExecuteControlBlock(Bytes(hx5::xcp::kControlBlockSize)), c.result) << c.what;
    // With the hold field at 0, a control block sends the stop with 0 minutes and no start command
    // before it, unlike StopUps.
    EXPECT_EQ(Written(), Repeat(Authorised(0x93, Minutes(0)), c.tries)) << c.what;
  }
}

// Contact-signal types can only pass a switch-off of the whole UPS to the
// control; types without a UPS link do nothing at all.
TEST_F(UpsCommandTest, ContactSignalModeAndNoLink) {
  const std::time_t now = Noon();
  struct Case {
    const char* what;
    std::function<int(UpsCommands&)> run;
    int contactResult;
    int noLinkResult;
  };
  // Applying scheduled states returns 0 for a contact-signal type, as there is nothing it could
  // send; without a UPS link the same call gives 1.
  const Case cases[] = {
      {"UPS stop", [](UpsCommands& c) { return c.StopUps(29, StopRequest(0, 0)); }, 1, 1},
      {"segment switch-off", [](UpsCommands& c) { return c.SwitchSegmentOff(1, 60); }, 1, 1},
      {"timed switch", [now](UpsCommands& c) { return c.TimedSwitch(1, now + 600, now); }, 1, 1},
      {"scheduled states", [](UpsCommands& c) { return c.ApplyScheduledStates(); }, 0, 1},
      {"battery test", [](UpsCommands& c) { return c.RunBatteryTest(); }, 1, 1},
      {"outlet table", [](UpsCommands& c) { return c.RefreshOutletTable(); }, 1, 1},
      {"telegram 14", [](UpsCommands& c) { return c.ExecuteUpsRequest(Bytes{30, 0}); }, 1, 1},
      {"telegram 33",
       [](UpsCommands& c) { return c.ExecuteControlBlock(Bytes(hx5::xcp::kControlBlockSize)); }, 1, 1},
      {"telegram 68", [](UpsCommands& c) { return c.ExecuteRawRequest(Bytes(hx5::xcp::kRawRequestSize)); },
       1, 1},
  };
  // Switched on so that the results below follow from the communication type and not from a stop
  // signal that is out of use.
  config_.SetU8(CHx5mConfigData::kUpsStopSignalField, 1);
  UseSegments(2);
  SetSegmentValues(1, '0', 0, true, 1);
  for (const Case& c : cases) {
    for (std::uint8_t type : {std::uint8_t{10}, std::uint8_t{0}, std::uint8_t{3}}) {
      auto& commands = Start(type);
      Answer({Ack(0x91), Ack(0x93), Ack(0x8A), Ack(0x97), Ack(0xB1)});
      EXPECT_EQ(c.run(commands), type == 10 ? c.contactResult : c.noLinkResult) << c.what << int{type};
      EXPECT_TRUE(commands.AcceptRequest());
      EXPECT_TRUE(Written().empty()) << c.what << int{type};
      EXPECT_TRUE(sink_.records.empty()) << c.what << int{type};
      EXPECT_TRUE(sink_.notices.empty()) << c.what << int{type};
      EXPECT_EQ(sink_.configChanges, 0) << c.what << int{type};
    }
  }
}

TEST_F(UpsCommandTest, ContactSignalShutdownOfTheWholeUps) {
  struct Case {
    const char* what;
    std::uint8_t type;
    std::uint8_t upsStopSignal;
    int segment;
    int result;
    std::vector<std::pair<int, std::uint64_t>> notices;
  };
  // Notice 7 hands the switch-off to the control. Type 10 passes the delay on and type 18 passes
  // 0. It works for segment 0 with the stop signal in use; otherwise the result is 1 and no notice
  // goes out.
  const Case cases[] = {
      {"type 10 passes the delay", 10, 1, 0, 0, {{7, 120}}},
      {"type 18 passes 0", 18, 1, 0, 0, {{7, 0}}},
      {"stop signal not in use", 10, 0, 0, 1, {}},
      {"a segment", 10, 1, 2, 1, {}},
  };
  for (const Case& c : cases) {
    config_.SetU8(CHx5mConfigData::kUpsStopSignalField, c.upsStopSignal);
    segments_.SetSwitchState(c.segment, CSegmentData::kSwitchNone);
    auto& commands = Start(c.type);
    EXPECT_EQ(commands.SwitchSegmentOff(c.segment, 120), c.result) << c.what;
    EXPECT_EQ(sink_.notices, c.notices) << c.what;
    // Set for refused requests as well, in the same way as over a UPS link.
    EXPECT_EQ(segments_.GetSwitchState(c.segment), CSegmentData::kSwitchOffRequested) << c.what;
    EXPECT_TRUE(Written().empty()) << c.what;
  }

  auto& commands = Start(10);
  // A contact-signal type has no list to ask for, so the read succeeds without a frame and leaves
  // just the whole UPS.
  EXPECT_EQ(commands.ReadOutletList(), 0);
  EXPECT_TRUE(outlets_.IsPresent(0));
  EXPECT_FALSE(outlets_.IsPresent(1));
}

}  // namespace

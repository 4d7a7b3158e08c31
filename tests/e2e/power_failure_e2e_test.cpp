// A power failure end to end on three PCs, each a network namespace of its
// own on one bridge: a controller C on the UPS simulator and two members
// M1 and M2 of it. A UPS alarm 57 counts C and its members down and shuts
// them down in order; its end in time calls it off; a member that goes
// away and comes back is seen by C; setup tools' searches and queries from
// a fourth PC are answered. Times are compared with what C's power log
// says of the moment it saw the alarm (Td), each within 3 seconds.
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>  // also the clocks: <chrono> itself does not compile for CP932
#include <vector>

#include <gtest/gtest.h>

#include "common/file_names.h"
#include "common/iiflog/log_record.h"
#include "common/records/access_code_text.h"
#include "common/records/config_data.h"
#include "common/telegram_header.h"
#include "platform/registry.h"
#include "support/bridged_network.h"
#include "support/iif_log_reader.h"
#include "support/shutdown_history_reader.h"
#include "support/simulated_pc.h"
#include "support/three_pc_lan.h"
#include "support/telegram_peer.h"

namespace {

using hx5test::PowerLogRecord;
using hx5test::SimulatedPc;

using namespace hx5test::lan;

constexpr char kSetupTool[] = "198.51.100.99";
constexpr char kConsole[] = "198.51.100.98";
constexpr int kSlack = 3;  // seconds either side of an expected time

constexpr std::size_t kLastIdentityNumberOffset = 1000;

// The local time at the front of a shutdown-history line.
long long HistoryTime(const std::string& line) {
  std::tm parts{};
  if (std::sscanf(line.c_str(), "%d/%d/%d %d:%d:%d", &parts.tm_year, &parts.tm_mon, &parts.tm_mday, &parts.tm_hour,
                  &parts.tm_min, &parts.tm_sec) != 6) {
    return 0;
  }
  parts.tm_year -= 1900;
  parts.tm_mon -= 1;
  parts.tm_isdst = -1;
  return static_cast<long long>(std::mktime(&parts));
}

std::uint16_t U16(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return at + 2 <= bytes.size() ? static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8) : 0;
}

// A UPS frame of command `command` with these data bytes (frames are logged
// as hex, "AB <length> <command> <data...> <checksum>").
bool IsFrame(const std::string& frame, const std::string& commandAndData) {
  return frame.size() > 6 && frame.compare(6, commandAndData.size(), commandAndData) == 0;
}

// What one power log holds at a time after Td.
struct LogStep {
  Pc pc;
  std::uint16_t code;
  int value;  // -1: any
  int wink;   // -1: any, else 0 or 1
  int from, until;
};

// The run of one power failure that ends in the shutdown of every PC.
struct ShutdownRun {
  const char* what;
  std::uint16_t controllerCountdown;  // minutes, C's and so M1's
  std::string member2Countdown;       // M2's "ShutdownTime"
  std::vector<LogStep> steps;         // each PC's in the order its log must hold them
  // Per PC: the history line without its time, when it is written, and
  // when the power-off runs.
  std::string history[kPcs];
  int historyAt[kPcs];
  int powerOffFrom[kPcs], powerOffUntil[kPcs];
  int earliestShutdown[kPcs];  // W + C x 60 - 1: nothing before
  int lastSecond;              // everything is done by Td + lastSecond
};

class PowerFailureE2eTest : public testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
    ASSERT_TRUE(network_.ok()) << network_.problem();
  }

  SimulatedPc& pc(Pc which) const { return *pcs_[which]; }

  // M2's own settings: no wink, its own countdown, a quick end of its
  // applications through the marker command.
  std::vector<std::string> Member2Settings(const std::string& countdown) const {
    return {"WinkTime=0", "ShutdownTime=" + countdown, "AppTermTimeOut=2", "ShutdownDelay=0",
            "AppTermCommand=" + pc(kM2).MarkerCommand()};
  }

  // The three PCs, started and ready: C in phase 5, the members in
  // phase 4, both members in C's device table as kind 13 in state 0. M2
  // with member2Countdown as its own countdown, or with C's timing when
  // that is empty.
  void StartThreePcs(std::uint16_t controllerCountdown, const std::string& member2Countdown) {
    pcs_[kC] = std::make_unique<SimulatedPc>(network_, "C", kController);
    pcs_[kM1] = std::make_unique<SimulatedPc>(network_, "M1", kMember1);
    pcs_[kM2] = std::make_unique<SimulatedPc>(network_, "M2", kMember2);
    ASSERT_TRUE(pc(kC).MakeController({.wink = 5, .countdownMinutes = controllerCountdown, .appEnd = 3, .systemDown = 10}))
        << pc(kC).problem();
    // A console on a PC of its own may manage C.
    pc(kC).SetRegistryValue(hx5::kProductKey, "ConsoleAddresses", kConsole);
    ASSERT_TRUE(pc(kM1).MakeMember(kController)) << pc(kM1).problem();
    ASSERT_TRUE(pc(kM2).MakeMember(
        kController, member2Countdown.empty() ? std::vector<std::string>{} : Member2Settings(member2Countdown)))
        << pc(kM2).problem();
    for (Pc which : {kC, kM1, kM2}) ASSERT_TRUE(pc(which).Start()) << pc(which).problem();
    ASSERT_EQ(pc(kC).WaitForPhase(5, 90000), 5u) << Describe();
    for (Pc which : {kM1, kM2}) ASSERT_EQ(pc(which).WaitForPhase(4, 60000), 4u) << Describe();
    ASSERT_TRUE(WaitUntil([&] { return MemberInContact(pc(kC), kMember1) && MemberInContact(pc(kC), kMember2); }, 60))
        << "C's device table does not hold both members as kind 13 in state 0: M1 "
        << SeenText(MemberInControllerTable(kMember1)) << ", M2 " << SeenText(MemberInControllerTable(kMember2))
        << "\n"
        << Describe();
  }

  static std::string SeenText(const std::optional<DeviceSeen>& seen) {
    if (!seen) return "absent";
    return "kind " + std::to_string(seen->kind) + " state " + std::to_string(seen->state);
  }

  std::optional<DeviceSeen> MemberInControllerTable(const std::string& address) {
    return MemberInDeviceTable(pc(kC), address);
  }

  // The alarm on; Td, the time of C's first power-log record of 357.
  std::optional<long long> RaiseAlarm57() {
    const long long sent = Now();
    EXPECT_EQ(pc(kC).ups()->Control("alarm 57 on"), "ok");
    std::optional<long long> td;
    WaitUntil(
        [&] {
          const auto log = pc(kC).PowerLog();
          const auto first = std::find_if(log.begin(), log.end(), [](const PowerLogRecord& r) { return r.code == 357; });
          if (first != log.end()) td = first->time;
          return td.has_value();
        },
        10);
    EXPECT_TRUE(td) << "C did not log alarm 57's event 357\n" << Describe();
    if (td) {
      EXPECT_LE(*td - sent, 6) << "C saw the alarm late";
    }
    return td;
  }

  int ShutdownFrames() const {
    const auto frames = pc(kC).ups()->LoggedFrames();
    return static_cast<int>(std::count_if(frames.begin(), frames.end(), [](const std::string& f) { return IsFrame(f, "8A"); }));
  }

  // Telegram requests of an id that pc sent to that peer address, as its
  // communication-event log holds them (the requests it received from the
  // peer carry the peer's node kind).
  int SentRequests(Pc which, std::uint8_t id, const std::string& peer) {
    const int kind = which == kC ? hx5::telegram::kNodeKindControllerService : hx5::telegram::kNodeKindMemberService;
    int count = 0;
    for (const auto& entry : hx5test::ReadTelegramRecords(kind, pc(which).folders().home())) {
      if (hx5test::ImageId(entry) == id && hx5test::ImageResult(entry) == 0xFF && hx5test::ImageAddress(entry) == peer &&
          U16(entry.data, hx5::telegram::kSenderKindOffset) == kind) {
        ++count;
      }
    }
    return count;
  }

  std::string Describe() const { return DescribeAll(pcs_); }

  void CheckShutdownRun(const ShutdownRun& run);

  hx5test::BridgedNetwork network_;
  std::unique_ptr<SimulatedPc> pcs_[kPcs];
};

void PowerFailureE2eTest::CheckShutdownRun(const ShutdownRun& run) {
  SCOPED_TRACE(run.what);
  ASSERT_NO_FATAL_FAILURE(StartThreePcs(run.controllerCountdown, run.member2Countdown));
  const auto td = RaiseAlarm57();
  ASSERT_TRUE(td);
  // M2 goes first; C marks it shut down (state 20) once M2 has told it.
  WaitUntil([&] { return !pc(kM2).PowerOffs().empty(); },
            static_cast<int>(*td + run.powerOffUntil[kM2] + kSlack - Now()));
  EXPECT_TRUE(WaitUntil(
      [&] {
        const auto m2 = MemberInControllerTable(kMember2);
        return m2 && m2->state == 20;
      },
      5))
      << "C's table has M2 as " << SeenText(MemberInControllerTable(kMember2)) << " after its shutdown";
  WaitUntil([&] { return pc(kC).PowerOffs().size() + pc(kM1).PowerOffs().size() + pc(kM2).PowerOffs().size() >= 3; },
            static_cast<int>(*td + run.lastSecond + kSlack - Now()));
  // Late doubles would come within a few seconds more.
  std::this_thread::sleep_for(std::chrono::seconds(kSlack));
  const std::string state = Describe();

  for (Pc which : {kC, kM1, kM2}) {
    SCOPED_TRACE(kPcNames[which]);
    const auto log = pc(which).PowerLog();
    std::size_t next = 0;  // the log holds the steps in order
    for (const LogStep& step : run.steps) {
      if (step.pc != which) continue;
      const auto found = std::find_if(log.begin() + static_cast<long>(next), log.end(), [&](const PowerLogRecord& r) {
        return r.code == step.code && (step.value < 0 || r.value == step.value) &&
               (step.wink < 0 || r.wink == (step.wink == 1));
      });
      if (found == log.end()) {
        ADD_FAILURE() << kPcNames[which] << "'s power log lacks code " << step.code << " value " << step.value
                      << " wink " << step.wink << " at Td+" << step.from << " (in this order)\n"
                      << state;
        continue;
      }
      const long long after = static_cast<long long>(found->time) - *td;
      EXPECT_GE(after, step.from - kSlack) << "code " << step.code << " came too early";
      EXPECT_LE(after, step.until + kSlack) << "code " << step.code << " came too late";
      next = static_cast<std::size_t>(found - log.begin()) + 1;
    }

    const auto history = pc(which).ShutdownHistory();
    ASSERT_EQ(history.size(), 1u) << "one history line\n" << state;
    EXPECT_EQ(hx5test::WithoutTime(history[0]), run.history[which]);
    EXPECT_NEAR(HistoryTime(history[0]) - *td, run.historyAt[which], kSlack) << history[0];
    EXPECT_GE(HistoryTime(history[0]) - *td, run.earliestShutdown[which]) << history[0];

    const auto offs = pc(which).PowerOffs();
    ASSERT_EQ(offs.size(), 1u) << "one power-off\n" << state;
    EXPECT_GE(offs[0].time - *td, run.powerOffFrom[which] - kSlack);
    EXPECT_LE(offs[0].time - *td, run.powerOffUntil[which] + kSlack);
    EXPECT_GE(offs[0].time - *td, run.earliestShutdown[which]);

    // 357 alerted: its event-log line and its command action.
    const auto lines = pc(which).EventLogLines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find("event 0xA0000165 ") != std::string::npos; }))
        << state;
    const auto alerts = pc(which).AlertCommands();
    EXPECT_TRUE(std::any_of(alerts.begin(), alerts.end(),
                            [](const hx5test::RecordedRun& r) { return r.arguments.rfind("357", 0) == 0; }))
        << "357's command action did not run\n"
        << state;
  }

  const auto marker = pc(kM2).MarkerRuns();
  EXPECT_EQ(marker.size(), 1u) << "the application-end command runs once on M2";
  if (!marker.empty()) {
    EXPECT_NEAR(marker[0].time - *td, run.historyAt[kM2], kSlack) << "the application-end command ran off time";
  }
  EXPECT_TRUE(pc(kC).MarkerRuns().empty());
  EXPECT_TRUE(pc(kM1).MarkerRuns().empty());

  const auto frames = pc(kC).ups()->LoggedFrames();
  EXPECT_EQ(ShutdownFrames(), 1) << "one 0x8A to the UPS";
  EXPECT_EQ(std::count_if(frames.begin(), frames.end(), [](const std::string& f) { return IsFrame(f, "8A 0D 00"); }),
            1)
      << "the outlets go off after 13 seconds";

  EXPECT_EQ(SentRequests(kM2, 127, kController), 3) << "M2 reports its shutdown to C three times";
  // C and M1 end their monitoring at about the same moment, in either
  // order: the first to end tells the other three times, and the other,
  // told, may have nobody left to tell.
  const int fromC = SentRequests(kC, 127, kMember1);
  const int fromM1 = SentRequests(kM1, 127, kController);
  EXPECT_TRUE(fromC == 3 || fromM1 == 3) << "C told M1 " << fromC << " times, M1 told C " << fromM1 << " times";
  EXPECT_LE(fromC, 3);
  EXPECT_LE(fromM1, 3);
}

// Set-up and ready state of the fixture, with what exists of the product
// around it: three PCs start on one bridge and reach their phases, and a
// datagram from one namespace reaches another across the bridge.
TEST_F(PowerFailureE2eTest, TheFixtureStartsAControllerAndTwoMembersOnOneBridge) {
  pcs_[kC] = std::make_unique<SimulatedPc>(network_, "C", kController);
  pcs_[kM1] = std::make_unique<SimulatedPc>(network_, "M1", kMember1);
  pcs_[kM2] = std::make_unique<SimulatedPc>(network_, "M2", kMember2);
  ASSERT_TRUE(pc(kC).MakeController({.wink = 5, .countdownMinutes = 2, .appEnd = 3, .systemDown = 10}))
      << pc(kC).problem();
  for (Pc which : {kM1, kM2}) ASSERT_TRUE(pc(which).MakeMember(kController)) << pc(which).problem();
  for (Pc which : {kC, kM1, kM2}) ASSERT_TRUE(pc(which).Start()) << pc(which).problem();
  EXPECT_EQ(pc(kC).WaitForPhase(5, 90000), 5u) << Describe();
  for (Pc which : {kM1, kM2}) EXPECT_EQ(pc(which).WaitForPhase(4, 60000), 4u) << Describe();

  // Unicast across the bridge, with the real source address.
  std::unique_ptr<hx5test::TelegramPeer> receiver, sender;
  {
    const hx5test::NetworkNamespace::Inside inside(pc(kC).space());
    receiver = std::make_unique<hx5test::TelegramPeer>(kController, 0);
  }
  {
    const hx5test::NetworkNamespace::Inside inside(pc(kM1).space());
    sender = std::make_unique<hx5test::TelegramPeer>(kMember1, 0);
  }
  ASSERT_TRUE(receiver->IsOpen());
  ASSERT_TRUE(sender->IsOpen());
  ASSERT_TRUE(sender->Send(kController, receiver->port(), std::vector<std::uint8_t>{1, 2, 3}));
  const auto got = receiver->Receive(5000);
  ASSERT_TRUE(got) << "nothing crossed the bridge";
  EXPECT_EQ(got->bytes, (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(got->source, kMember1);
  EXPECT_EQ(got->sourcePort, sender->port());

  // Each PC logs into its own folders only.
  EXPECT_NE(pc(kC).DiagLog(), "");
  EXPECT_NE(pc(kM1).DiagLog(), "");
  EXPECT_NE(pc(kC).folders().home(), pc(kM1).folders().home());
  EXPECT_GE(pc(kC).ups()->LoggedFrames().size(), 1u) << "C never spoke to its UPS";
  EXPECT_TRUE(pc(kM1).ups() == nullptr);

  for (Pc which : {kC, kM1, kM2}) EXPECT_EQ(pc(which).Stop(), 0) << kPcNames[which] << Describe();
  for (Pc which : {kC, kM1, kM2}) EXPECT_TRUE(pc(which).PowerOffs().empty()) << kPcNames[which];
}

// On a power failure each of many members gets C's UPS record and logs the
// failure, and C's log holds the record telegram it sent to each.
TEST_F(PowerFailureE2eTest, EveryOneOfManyMembersHearsOfThePowerFailure) {
  constexpr int kMembers = 8;
  pcs_[kC] = std::make_unique<SimulatedPc>(network_, "C", kController);
  ASSERT_TRUE(pc(kC).MakeController({.wink = 5, .countdownMinutes = 2, .appEnd = 3, .systemDown = 10}))
      << pc(kC).problem();
  std::vector<std::unique_ptr<SimulatedPc>> members;
  std::vector<std::string> addresses;
  for (int i = 0; i < kMembers; ++i) {
    addresses.push_back("198.51.100." + std::to_string(21 + i));
    members.push_back(std::make_unique<SimulatedPc>(network_, "M" + std::to_string(i + 1), addresses.back()));
    ASSERT_TRUE(members.back()->MakeMember(kController)) << members.back()->problem();
  }
  ASSERT_TRUE(pc(kC).Start()) << pc(kC).problem();
  for (auto& member : members) ASSERT_TRUE(member->Start()) << member->problem();
  ASSERT_EQ(pc(kC).WaitForPhase(5, 90000), 5u) << Describe();
  ASSERT_TRUE(WaitUntil(
      [&] {
        return std::all_of(addresses.begin(), addresses.end(),
                           [&](const std::string& address) { return MemberInContact(pc(kC), address); });
      },
      90))
      << "not every member is in contact with C\n"
      << Describe();

  ASSERT_TRUE(RaiseAlarm57());
  const auto heard = [](const SimulatedPc& member) {
    const auto log = member.PowerLog();
    return std::any_of(log.begin(), log.end(), [](const PowerLogRecord& r) { return r.code == 357; });
  };
  EXPECT_TRUE(WaitUntil(
      [&] { return std::all_of(members.begin(), members.end(), [&](const auto& member) { return heard(*member); }); },
      10));
  for (int i = 0; i < kMembers; ++i) {
    EXPECT_TRUE(heard(*members[i])) << addresses[i] << " did not log event 357\n" << members[i]->DiagLog();
    EXPECT_GE(SentRequests(kC, 141, addresses[i]), 1) << "C's log has no UPS record sent to " << addresses[i];
  }
  EXPECT_EQ(pc(kC).ups()->Control("alarm 57 off"), "ok");
  for (auto& member : members) EXPECT_EQ(member->Stop(), 0) << member->problem();
  EXPECT_EQ(pc(kC).Stop(), 0) << Describe();
}

TEST_F(PowerFailureE2eTest, SlowFullTimingCountsDownAndShutsEveryPcDownInTurn) {
  ShutdownRun run{.what = "full timing",
                  .controllerCountdown = 2,
                  .member2Countdown = "1",
                  .steps = {{kC, 357, -1, 1, 0, 0},        {kM1, 357, -1, 1, 0, 0},
                            {kM2, 357, -1, 0, 0, 0},       {kM2, 1, 1, -1, 0, 0},
                            {kC, 357, -1, 0, 5, 5},        {kC, 0, 2, -1, 5, 5},
                            {kM1, 357, -1, 0, 5, 5},       {kM1, 0, 2, -1, 5, 5},
                            {kM2, 3, -1, -1, 60, 60},      {kM2, 208, -1, -1, 62, 70},
                            {kC, 1, 1, -1, 65, 65},        {kM1, 1, 1, -1, 65, 65},
                            {kC, 3, -1, -1, 125, 125},     {kM1, 3, -1, -1, 125, 125},
                            {kC, 208, -1, -1, 128, 145},   {kM1, 208, -1, -1, 128, 145}},
                  .history = {"Shutdown  Power Failure 5, 2, 3, 10", "Shutdown 198.51.100.10 Power Failure 5, 2, 3, 10",
                              "Shutdown 198.51.100.10 Power Failure 0, 1, 2*, 0"},
                  .historyAt = {125, 125, 60},
                  .powerOffFrom = {128, 128, 62},
                  .powerOffUntil = {145, 145, 70},
                  .earliestShutdown = {5 + 120 - 1, 5 + 120 - 1, 0 + 60 - 1},
                  .lastSecond = 150};
  CheckShutdownRun(run);
}

TEST_F(PowerFailureE2eTest, WithoutCountdownEveryPcShutsDownRightAfterItsWinkTime) {
  ShutdownRun run{.what = "quick",
                  .controllerCountdown = 0,
                  .member2Countdown = "0",
                  .steps = {{kC, 357, -1, 1, 0, 0},   {kM1, 357, -1, 1, 0, 0},    {kM2, 357, -1, 0, 0, 0},
                            {kM2, 3, -1, -1, 0, 0},   {kM2, 208, -1, -1, 0, 12},  {kC, 357, -1, 0, 5, 5},
                            {kC, 3, -1, -1, 5, 5},    {kM1, 357, -1, 0, 5, 5},    {kM1, 3, -1, -1, 5, 5},
                            {kC, 208, -1, -1, 5, 20}, {kM1, 208, -1, -1, 5, 20}},
                  .history = {"Shutdown  Power Failure 5, 0, 3, 10", "Shutdown 198.51.100.10 Power Failure 5, 0, 3, 10",
                              "Shutdown 198.51.100.10 Power Failure 0, 0, 2*, 0"},
                  .historyAt = {5, 5, 0},
                  .powerOffFrom = {5, 5, 0},
                  .powerOffUntil = {20, 20, 12},
                  .earliestShutdown = {5 - 1, 5 - 1, -1},
                  .lastSecond = 25};
  CheckShutdownRun(run);
}

TEST_F(PowerFailureE2eTest, PowerBackDuringTheCountdownCallsTheShutdownOff) {
  ASSERT_NO_FATAL_FAILURE(StartThreePcs(2, "1"));
  const auto td = RaiseAlarm57();
  ASSERT_TRUE(td);
  ASSERT_TRUE(WaitUntil([&] { return Now() >= *td + 30; }, 40));
  ASSERT_EQ(pc(kC).ups()->Control("alarm 57 off"), "ok");

  // 657 and event 2 (the countdown called off) on all three.
  for (Pc which : {kC, kM1, kM2}) {
    const auto has = [&](std::uint16_t code) {
      const auto log = pc(which).PowerLog();
      return std::any_of(log.begin(), log.end(), [&](const PowerLogRecord& r) { return r.code == code; });
    };
    EXPECT_TRUE(WaitUntil([&] { return has(657) && has(2); }, 15))
        << kPcNames[which] << " logged no 657 and event 2\n"
        << Describe();
  }
  // Past the moment M2 would have shut down (Td + 60) nothing has.
  WaitUntil([&] { return Now() >= *td + 75; }, 60);
  for (Pc which : {kC, kM1, kM2}) {
    SCOPED_TRACE(kPcNames[which]);
    EXPECT_TRUE(pc(which).ShutdownHistory().empty());
    EXPECT_TRUE(pc(which).PowerOffs().empty());
    EXPECT_EQ(pc(which).Phase(), which == kC ? 5u : 4u);
  }
  EXPECT_EQ(ShutdownFrames(), 0) << "the UPS was told to switch off";
  EXPECT_TRUE(pc(kM2).MarkerRuns().empty());
}

// Whether one of the access codes a PC keeps in its configuration record
// is code.
bool KeepsAccessCode(const SimulatedPc& which, const std::string& code) {
  using Config = CHx5mConfigData;
  const std::string record = hx5test::ReadFileText(which.folders().home() + hx5::files::kConfigRecord);
  for (int i = 0; i < Config::kAccessCodeEntries; ++i) {
    const std::size_t at = Config::kAccessCodesField + Config::kAccessCodeSize * static_cast<std::size_t>(i);
    if (record.size() < at + Config::kAccessCodeSize) return false;
    if (AccessCodeText(reinterpret_cast<const std::uint8_t*>(record.data()) + at) == code) return true;
  }
  return false;
}

// Whether a measurement-log day file of the PC holds text.
bool MeasureLogHolds(const SimulatedPc& which, const std::string& text) {
  std::error_code ignored;
  for (const auto& file :
       std::filesystem::directory_iterator(which.folders().home() + hx5::files::kMeasureLogFolder, ignored)) {
    if (hx5test::ReadFileText(file.path().string()).find(text) != std::string::npos) return true;
  }
  return false;
}

// A console changes the access code in the middle of a power-failure
// countdown: the members get the new code, and the countdown runs on until
// the mains come back and call it off.
TEST_F(PowerFailureE2eTest, AnAccessCodeChangeDuringTheCountdownReachesTheMembersAndEndsNothing) {
  ASSERT_NO_FATAL_FAILURE(StartThreePcs(2, ""));
  const hx5test::NetworkNamespace* consolePc = network_.Join(kConsole);
  ASSERT_NE(consolePc, nullptr) << network_.problem();
  std::unique_ptr<hx5test::TelegramPeer> console;
  {
    const hx5test::NetworkNamespace::Inside inside(*consolePc);
    console = std::make_unique<hx5test::TelegramPeer>(kConsole, 0);
  }
  ASSERT_TRUE(console->IsOpen());
  const auto ask = [&](std::uint8_t id, std::vector<std::uint8_t> payload) {
    const hx5test::TelegramDraft draft{.id = id,
                                       .senderKind = hx5::telegram::kNodeKindConsole,
                                       .addresseeKind = hx5::telegram::kNodeKindControllerService,
                                       .addressee = kController,
                                       .sender = kConsole,
                                       .payload = std::move(payload)};
    const auto reply = console->Ask(kController, hx5test::kTelegramPort, draft);
    return reply ? static_cast<int>(reply->result()) : -1;
  };
  ASSERT_EQ(ask(111, std::vector<std::uint8_t>(160, 0)), 0) << Describe();
  std::vector<std::uint8_t> signOn(104, 0);
  const auto oldCode = ScrambledAccessCodeRecord(CHx5mConfigData::kDefaultAccessCode);
  std::memcpy(signOn.data() + 54, oldCode.data(), oldCode.size());
  ASSERT_EQ(ask(123, signOn), 0) << Describe();
  for (Pc which : {kM1, kM2}) ASSERT_FALSE(KeepsAccessCode(pc(which), "renewed")) << kPcNames[which];

  const auto td = RaiseAlarm57();
  ASSERT_TRUE(td);
  // 30 seconds into the countdown, which starts after C's wink of 5 s.
  ASSERT_TRUE(WaitUntil([&] { return Now() >= *td + 35; }, 45));
  std::vector<std::uint8_t> change(104, 0);
  const auto newCode = ScrambledAccessCodeRecord("renewed");
  std::memcpy(change.data() + 4, oldCode.data(), oldCode.size());
  std::memcpy(change.data() + 54, newCode.data(), newCode.size());
  ASSERT_EQ(ask(197, change), 0) << Describe();
  EXPECT_TRUE(WaitUntil([&] { return KeepsAccessCode(pc(kM1), "renewed") && KeepsAccessCode(pc(kM2), "renewed"); }, 20))
      << "the members did not get the new access code\n"
      << Describe();
  // C's own save is posted to its control and may land after the members'.
  EXPECT_TRUE(WaitUntil([&] { return KeepsAccessCode(pc(kC), "renewed"); }, 20)) << Describe();

  // The countdown goes on: its last minute comes at Td + 65 on every PC.
  for (Pc which : {kC, kM1, kM2}) {
    EXPECT_TRUE(WaitUntil(
        [&] {
          const auto log = pc(which).PowerLog();
          return std::any_of(log.begin(), log.end(), [](const PowerLogRecord& r) { return r.code == 1; });
        },
        static_cast<int>(*td + 65 + kSlack - Now())))
        << kPcNames[which] << " logged no last minute of its countdown\n"
        << Describe();
  }
  WaitUntil([&] { return Now() >= *td + 90; }, 60);
  const auto endedEarly = [&](Pc which) {
    const auto log = pc(which).PowerLog();
    return std::any_of(log.begin(), log.end(), [](const PowerLogRecord& r) { return r.code == 2 || r.code == 3; });
  };
  for (Pc which : {kC, kM1, kM2}) {
    SCOPED_TRACE(kPcNames[which]);
    EXPECT_FALSE(endedEarly(which)) << "the countdown ended before the mains came back\n" << Describe();
    EXPECT_TRUE(pc(which).ShutdownHistory().empty());
    EXPECT_TRUE(pc(which).PowerOffs().empty());
    EXPECT_FALSE(MeasureLogHolds(pc(which), "Log stopped"));
  }

  ASSERT_EQ(pc(kC).ups()->Control("alarm 57 off"), "ok");
  const long long cleared = Now();
  long long ended = 0;
  EXPECT_TRUE(WaitUntil(
      [&] {
        for (const PowerLogRecord& r : pc(kC).PowerLog()) {
          if (r.code == 2) ended = r.time;
        }
        return ended != 0;
      },
      15))
      << "C did not call the countdown off\n"
      << Describe();
  EXPECT_GE(ended, cleared - 1) << "the countdown ended before the mains came back";
  for (Pc which : {kC, kM1, kM2}) {
    SCOPED_TRACE(kPcNames[which]);
    EXPECT_TRUE(pc(which).ShutdownHistory().empty());
    EXPECT_TRUE(pc(which).PowerOffs().empty());
    EXPECT_FALSE(MeasureLogHolds(pc(which), "Log stopped"));
    EXPECT_EQ(pc(which).Phase(), which == kC ? 5u : 4u);
  }
  EXPECT_EQ(ShutdownFrames(), 0) << "the UPS was told to switch off";
}

TEST_F(PowerFailureE2eTest, AMemberThatGoesAwayIsSeenLostAndBackAgain) {
  ASSERT_NO_FATAL_FAILURE(StartThreePcs(2, "1"));
  const auto events = [&](std::uint8_t event) {
    int count = 0;
    for (const auto& entry :
         hx5test::ReadIifLogEntries(hx5::telegram::kNodeKindControllerService, pc(kC).folders().home())) {
      if (entry.event == event && hx5::iiflog::Ipv4Text(entry.address) == kMember1) ++count;
    }
    return count;
  };
  pc(kM1).Kill();
  EXPECT_TRUE(WaitUntil(
      [&] {
        const auto m1 = MemberInControllerTable(kMember1);
        return m1 && m1->state == 31 && events(hx5::iiflog::kEventCommError) > 0;
      },
      75))
      << "C did not see M1 lost (state 31, communication-event 8)\n"
      << Describe();

  ASSERT_TRUE(pc(kM1).Start()) << pc(kM1).problem();
  EXPECT_TRUE(WaitUntil(
      [&] {
        const auto m1 = MemberInControllerTable(kMember1);
        return m1 && m1->state == 0 && events(hx5::iiflog::kEventCommRestored) > 0;
      },
      75))
      << "C did not see M1 back (state 0, communication-event 9)\n"
      << Describe();
}

TEST_F(PowerFailureE2eTest, SetupToolsOnAnotherPcFindTheControllerAndGetAMemberIdentity) {
  ASSERT_NO_FATAL_FAILURE(StartThreePcs(2, "1"));
  const hx5test::NetworkNamespace* tools = network_.Join(kSetupTool);
  ASSERT_NE(tools, nullptr) << network_.problem();
  std::unique_ptr<hx5test::TelegramPeer> peer;
  {
    const hx5test::NetworkNamespace::Inside inside(*tools);
    peer = std::make_unique<hx5test::TelegramPeer>(kSetupTool, 0);
  }
  ASSERT_TRUE(peer->IsOpen());
  const hx5test::TelegramDraft request{.id = 229,
                                      .senderKind = hx5::telegram::kNodeKindSetupTools,
                                      .addresseeKind = hx5::telegram::kNodeKindControllerService,
                                      .addressee = "",
                                      .sender = kSetupTool,
                                      .payload = {}};
  const auto node = peer->Ask(kController, hx5test::kTelegramPort, request);
  ASSERT_TRUE(node) << "no answer to the search\n" << Describe();
  EXPECT_EQ(node->source, kController);
  const auto record = node->payload();
  ASSERT_EQ(record.size(), 180u);
  EXPECT_EQ(U16(record, 0), 17);
  EXPECT_EQ(U16(record, 6), hx5test::kTelegramPort);

  hx5test::TelegramDraft query = request;
  query.id = 230;
  query.sender = "";
  const auto identity = peer->Ask(kController, hx5test::kTelegramPort, query);
  ASSERT_TRUE(identity) << "no answer to the query\n" << Describe();
  const auto reply = identity->payload();
  ASSERT_EQ(reply.size(), 64u);
  const std::string text(reinterpret_cast<const char*>(reply.data()), strnlen(reinterpret_cast<const char*>(reply.data()), 32));
  ASSERT_GE(text.size(), 4u) << text;
  EXPECT_EQ(text.substr(text.size() - 4), "0001") << text;
  EXPECT_TRUE(WaitUntil(
      [&] {
        const std::string config = hx5test::ReadFileText(pc(kC).folders().home() + "HX5Status.CFG");
        return config.size() > kLastIdentityNumberOffset + 1 &&
               U16(std::vector<std::uint8_t>(config.begin(), config.end()), kLastIdentityNumberOffset) == 1;
      },
      10))
      << "C's configuration does not hold the number given out";
}

}  // namespace

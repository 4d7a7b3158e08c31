// The service's control in a real hx5agent, with its own root, program
// folder and services file, seen by a fake status monitor over the
// loopback IPC: a controller against the UPS simulator on a pty runs up to
// phase 5 and answers the monitor's requests; the other roles and a
// start-up that fails end in their phases; a stop tells the monitor and
// ends the process with 0. Waits are bounded and generous.
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>  // also the clocks: <chrono> itself does not compile for CP932
#include <vector>

#include <gtest/gtest.h>

#include "common/file_names.h"
#include "common/system_info.h"
#include "platform/cp932.h"
#include "platform/loopback_udp.h"
#include "platform/registry.h"
#include "platform/udp_socket.h"
#include "support/agent_process.h"
#include "support/alert_files_fixture.h"
#include "support/child_process.h"
#include "support/device_table_image.h"
#include "support/fake_status_monitor.h"
#include "support/pty_line.h"
#include "support/temp_root.h"
#include "support/upssim_process.h"

namespace {

using hx5test::FakeStatusMonitor;
using Record = FakeStatusMonitor::Record;

constexpr std::size_t kPhase = 0;
constexpr std::size_t kControllerRunning = 8;
constexpr std::size_t kUpsPort = 128;
constexpr std::size_t kServiceStatusSize = 3172;
constexpr std::size_t kInformationSize = 2205;

// Records its arguments, one line each, appended beside itself.
constexpr char kRecorder[] = "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"${0%/*}/ran.txt\"\n";

std::uint16_t FreeUdpPort() {
  hx5::LoopbackUdpSocket probe;
  if (probe.Open(0) != 0) return 0;
  return probe.LocalPort();
}

bool EventBit(const Record& bits, int code) {
  return (bits.data.at(static_cast<std::size_t>(code / 8)) & (0x80 >> (code % 8))) != 0;
}

std::vector<std::uint8_t> Bytes(std::size_t size) { return std::vector<std::uint8_t>(size, 0); }

void PutText(std::vector<std::uint8_t>& bytes, std::size_t at, const std::string& text) {
  std::copy(text.begin(), text.end(), bytes.begin() + static_cast<long>(at));
}

int Count(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

class ControlE2eTest : public testing::Test {
 protected:
  ControlE2eTest() {
    ipcPort_ = FreeUdpPort();
    telegramPort_ = FreeUdpPort();
    temp_.WriteRootFile("etc/services", "hx5umb " + std::to_string(ipcPort_) + "/udp\nhx5um " +
                                            std::to_string(telegramPort_) + "/udp\n");
    if (geteuid() != 0) {
      // The monitor is this user: make it an operator.
      if (const group* own = getgrgid(getegid())) {
        hx5::RegistryStore().SetString(hx5::kProductKey, "OperatorGroup", own->gr_name);
      }
    }
    hx5test::WriteFileText(Recorder(), kRecorder);
    chmod(Recorder().c_str(), 0755);
    hx5::RegistryStore().SetString(hx5::kProductKey, "PowerOffCommand", Recorder());
  }
  ~ControlE2eTest() override {
    monitor_.reset();
    if (agent_ && agent_->IsRunning()) agent_->Signal(SIGKILL);
  }

  std::string Recorder() const { return temp_.base() + "tools/record.sh"; }
  std::string Ran() const { return hx5test::ReadFileText(temp_.base() + "tools/ran.txt"); }
  std::string Home(const std::string& file) const { return temp_.home() + file; }

  void MakeConfig(const std::vector<std::string>& args) {
    std::vector<std::string> command = {hx5test::BinDir() + "/hx5data", "make-config"};
    command.insert(command.end(), args.begin(), args.end());
    ASSERT_EQ(hx5test::RunToEnd(command), 0);
  }
  // Alert definitions of 400-405 (UPS alarms) with the alarm map: 57 and
  // 100, which the simulator has, and 200, which it has not.
  void WriteAlertFiles() {
    std::string main;
    for (int code = 400; code <= 405; ++code) {
      main += hx5test::MainLine(code, "UPSAlarm", "Minor", code % 2 ? "Restoration" : "Outbreak", "Yellow",
                                "alarm " + std::to_string(code));
    }
    hx5test::WriteAlertFiles(temp_, {main, "", "", "400,COM2,\"ATDT1\"\n402,COM2,\"ATDT2\"\n", ""});
    temp_.WriteHomeFile(hx5::files::kAlarmMap,
                        "Ver,1.0\r\nAlarm,Occur,Recover\r\n57,400,401\r\n100,402,403\r\n200,404,405\r\n");
  }

  void StartAgent() {
    agent_ = hx5test::StartAgent(temp_);
    ASSERT_TRUE(agent_->Started());
    monitor_ = std::make_unique<FakeStatusMonitor>();
    ASSERT_TRUE(monitor_->IsOpen());
    // The IPC window comes with the second step of the start-up.
    std::optional<Record> registered;
    for (int attempt = 0; attempt < 40 && !registered; ++attempt) registered = monitor_->Register(500);
    ASSERT_TRUE(registered) << temp_.DiagLogText();
    EXPECT_EQ(registered->data.size(), 1016u);
    monitor_->StartPolling(1000);
  }

  // The phase word once the poll read phase, else the last one read.
  std::uint32_t WaitForPhase(std::uint32_t phase, int waitMs) {
    const auto status = monitor_->WaitForStatus([phase](const Record& r) { return r.U32(kPhase) == phase; }, waitMs);
    return status ? status->U32(kPhase) : 0xFFFFFFFF;
  }

  bool WaitForLog(const std::string& text, int waitMs) {
    for (int waited = 0; waited < waitMs; waited += 100) {
      if (temp_.DiagLogText().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  hx5test::TempRoot temp_;
  std::uint16_t ipcPort_ = 0;
  std::uint16_t telegramPort_ = 0;
  std::unique_ptr<hx5test::ChildProcess> agent_;
  std::unique_ptr<FakeStatusMonitor> monitor_;
};

TEST_F(ControlE2eTest, AControllerRunsAgainstTheSimulatorAndServesTheStatusMonitorUntilItsStop) {
  hx5test::PtyLine line(/*inheritable=*/true);
  ASSERT_TRUE(hx5::RegistryStore().SetString(hx5::kSerialPortsKey, "COM1", line.slavePath()));
  ASSERT_TRUE(hx5::RegistryStore().SetString(hx5::kSerialPortsKey, "COM2", line.slavePath()));
  MakeConfig({"--role", "controller", "--type", "5", "--port", "COM1", "--group", "TEST"});
  WriteAlertFiles();
  hx5test::UpssimProcess ups(temp_.base(), {"--baud", "9600"}, line.master());
  ASSERT_TRUE(ups.Started());
  StartAgent();

  ASSERT_EQ(WaitForPhase(5, 60000), 5u) << temp_.DiagLogText();
  const auto running = monitor_->WaitForStatus([](const Record& r) { return r.U32(kControllerRunning) == 1; }, 10000);
  ASSERT_TRUE(running);
  EXPECT_EQ(running->data.size(), kServiceStatusSize);
  EXPECT_EQ(running->Text(kUpsPort, 64), "COM1");

  const auto information = monitor_->Ask(2233, {}, 2035);
  ASSERT_TRUE(information);
  ASSERT_EQ(information->data.size(), kInformationSize) << "a request without data gets the whole record";
  EXPECT_EQ(information->Text(0, 50), GetLocalHostName());
  EXPECT_EQ(information->Text(2197, 8), "2.86");
  for (const auto& [file, offset] : {std::pair{"HX5OBJ.DAT", 151}, std::pair{"HX5GROUP.DAT", 1863}}) {
    EXPECT_EQ(hx5test::ReadFileText(Home(file)).substr(offset, 16), std::string("ZEDude Ver 2.86\0", 16)) << file;
  }

  const auto bits = monitor_->Ask(2234, {}, 2036);
  ASSERT_TRUE(bits);
  ASSERT_EQ(bits->data.size(), 128u);
  for (int code : {400, 401, 402, 403}) EXPECT_TRUE(EventBit(*bits, code)) << code;
  for (int code : {404, 405}) EXPECT_FALSE(EventBit(*bits, code)) << code << ": its alarm is not the UPS's";

  // Settings, as the privileged monitor changes them.
  ASSERT_TRUE(monitor_->Send(2241, {5, 0}));
  std::string config;
  for (int i = 0; i < 50; ++i) {
    config = hx5test::ReadFileText(Home("HX5Status.CFG"));
    if (config.size() == 1016 && config[996] == 5) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(config.size(), 1016u);
  EXPECT_EQ(config[996], 5);
  EXPECT_EQ(config[997], 0);
  const auto filter = monitor_->Ask(2235, {}, 2038);
  ASSERT_TRUE(filter);
  ASSERT_EQ(filter->data.size(), 2u);
  EXPECT_EQ(filter->U16(0), 5);

  // The UPS port as it is and the modem port changed: the link is left
  // alone, every modem action moves to COM3.
  const auto identifications = [&ups] { return Count(ups.LoggedFrames(), "AB 01 A0 B4"); };
  const int identifiedBefore = identifications();
  ASSERT_GE(identifiedBefore, 1) << [&ups] {
    std::string all;
    for (const std::string& f : ups.LoggedFrames()) all += f + "\n";
    return all;
  }();
  std::vector<std::uint8_t> ports = Bytes(10);
  PutText(ports, 0, "COM1");
  PutText(ports, 5, "COM3");
  ASSERT_TRUE(monitor_->Send(2239, ports));
  std::string modemFile;
  for (int i = 0; i < 50; ++i) {
    modemFile = hx5test::ReadFileText(Home(hx5::files::kAlertModemCustom));
    if (modemFile.find("COM2") == std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(modemFile, "400,COM3,\"ATDT1\"\n402,COM3,\"ATDT2\"\n");
  const auto named = monitor_->Ask(2238, {}, 2037);
  ASSERT_TRUE(named);
  EXPECT_EQ(named->Text(0, 5), "COM1");
  EXPECT_EQ(named->Text(5, 5), "COM3");
  std::this_thread::sleep_for(std::chrono::seconds(3));
  EXPECT_EQ(identifications(), identifiedBefore) << "the link was opened again";

  // The command test runs the command once, $MINUTES as 999.
  std::vector<std::uint8_t> command = Bytes(544);
  command[40] = static_cast<std::uint8_t>(400 & 0xFF);
  command[41] = static_cast<std::uint8_t>(400 >> 8);
  PutText(command, 42, Recorder() + " $MINUTES");
  ASSERT_TRUE(monitor_->Send(2245, command));
  for (int i = 0; i < 50 && Ran().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(Ran(), "999\n");

  // The assignment as the service has it changes nothing: no answer.
  const auto table = monitor_->Ask(2225, {}, 2028);
  ASSERT_TRUE(table);
  ASSERT_EQ(table->data.size(), 40960u);
  ASSERT_TRUE(monitor_->Send(2229, std::vector<std::uint8_t>(table->data.begin(), table->data.begin() + 33844)));
  EXPECT_FALSE(monitor_->WaitForUnasked(2031, 2000));
  EXPECT_FALSE(monitor_->WaitForUnasked(2042, 10));

  // A changed UPS port opens the link anew (COM2 is the same line).
  PutText(ports, 0, "COM2");
  ASSERT_TRUE(monitor_->Send(2239, ports));
  for (int i = 0; i < 150 && identifications() == identifiedBefore; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_GT(identifications(), identifiedBefore) << "a changed port must reopen the link";

  // The stop: the monitor hears of the end, the process ends with 0 and
  // no power-off; a second signal changes nothing.
  hx5test::WriteFileText(temp_.base() + "tools/ran.txt", "");
  agent_->Signal(SIGTERM);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  agent_->Signal(SIGTERM);
  EXPECT_TRUE(monitor_->WaitForUnasked(2025, 15000)) << temp_.DiagLogText();
  EXPECT_EQ(agent_->WaitForExit(15000), 0);
  EXPECT_EQ(Ran(), "") << "a plain stop ran the power-off command";
  EXPECT_TRUE(WaitForLog("UPS event 7 ", 1)) << "the end of monitoring";
}

struct RoleCase {
  const char* what;
  std::vector<std::string> config;
  // Prepares the program folder; may be empty.
  void (*prepare)(const hx5test::TempRoot& temp);
  std::uint32_t phase;
};

void PrintTo(const RoleCase& c, std::ostream* os) { *os << c.what; }

void MakeDeviceTableUnreadable(const hx5test::TempRoot& temp) {
  const std::string path = temp.home() + "HX5OBJ.DAT";
  if (geteuid() == 0) {
    // Root reads any file: a folder in its place cannot be read.
    std::filesystem::create_directories(path);
  } else {
    hx5test::WriteFileText(path, std::string(40960, '\x01'));
    chmod(path.c_str(), 0);
  }
}

void MakeThreeCharacterPort(const hx5test::TempRoot& temp) {
  std::string config = hx5test::ReadFileText(temp.home() + "HX5Status.CFG");
  ASSERT_EQ(config.size(), 1016u);
  config.replace(72, 5, std::string("COM\0\0", 5));
  temp.WriteHomeFile("HX5Status.CFG", config);
}

class ControlRolesE2eTest : public ControlE2eTest, public testing::WithParamInterface<RoleCase> {};

TEST_P(ControlRolesE2eTest, EachRoleEndsItsStartUpInItsPhase) {
  const RoleCase& c = GetParam();
  MakeConfig(c.config);
  WriteAlertFiles();
  if (c.prepare) c.prepare(temp_);
  StartAgent();
  ASSERT_EQ(WaitForPhase(c.phase, 30000), c.phase) << temp_.DiagLogText();
  // The phase stays and the monitor is still answered.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const int polls = monitor_->Polls();
  for (int i = 0; i < 50 && monitor_->Polls() <= polls; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_GT(monitor_->Polls(), polls) << "the status monitor is no longer answered";
  const auto later = monitor_->LatestStatus();
  ASSERT_TRUE(later);
  EXPECT_EQ(later->U32(kPhase), c.phase);

  const std::string log = temp_.DiagLogText();
  if (c.prepare == MakeDeviceTableUnreadable) {
    EXPECT_NE(log.find("the device table was not read whole at start; it is not written in this run"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find(Home("HX5OBJ.DAT") + ": cannot be written"), std::string::npos) << log;
    if (geteuid() == 0) {
      EXPECT_TRUE(std::filesystem::is_directory(Home("HX5OBJ.DAT")));
    } else {
      chmod(Home("HX5OBJ.DAT").c_str(), 0600);
      EXPECT_EQ(hx5test::ReadFileText(Home("HX5OBJ.DAT")), std::string(40960, '\x01'));
    }
  }
  if (c.config[1] == "standalone") {
    // It never took its telegram port.
    hx5::UdpSocket socket;
    EXPECT_EQ(socket.Open(telegramPort_), 0) << "the telegram port is taken";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Roles, ControlRolesE2eTest,
    testing::Values(RoleCase{"stand-alone", {"--role", "standalone", "--type", "0"}, nullptr, 5},
                    RoleCase{"member without controllers", {"--role", "member"}, nullptr, 4},
                    RoleCase{"controller with an unreadable device table",
                             {"--role", "controller", "--type", "0", "--group", "TEST"},
                             MakeDeviceTableUnreadable,
                             7},
                    RoleCase{"controller with a three-character port",
                             {"--role", "controller", "--type", "0", "--group", "TEST"},
                             MakeThreeCharacterPort,
                             7}));

// ---- the shipped alert files

constexpr std::size_t kEventLogFilter = 996;  // u16 of the configuration record

// The diagnostics are UTF-8; the literals here are Shift-JIS.
std::string Utf8(const std::string& cp932) { return hx5::cp932::ToUtf8(cp932); }

std::vector<std::string> LinesWith(const std::string& log, const std::vector<std::string>& parts) {
  std::vector<std::string> lines;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    if (std::all_of(parts.begin(), parts.end(),
                    [&line](const std::string& part) { return line.find(part) != std::string::npos; })) {
      lines.push_back(line);
    }
  }
  return lines;
}

class ShippedAlertFilesE2eTest : public ControlE2eTest {
 protected:
  // A controller as make-config makes it, on the simulator, with its own
  // device entry (10 minutes of countdown, no wink time) and every level
  // of event in the event log.
  void MakeController() {
    ASSERT_TRUE(hx5::RegistryStore().SetString(hx5::kSerialPortsKey, "COM1", line_.slavePath()));
    MakeConfig({"--role", "controller", "--type", "5", "--port", "COM1", "--group", "TEST"});
    devicetable::Image devices;
    devices.SetDevice(0, {.index = 0, .type = 12, .kind = 12, .segment = 0, .name = GetLocalHostName(),
                          .address = "127.0.0.1"});
    devices.SetTiming(0, {.index = 0, .wink = 0, .shutdown = 10, .appTerm = 2, .delay = 20});
    const auto& bytes = devices.bytes();
    temp_.WriteHomeFile(hx5::files::kDeviceTable, std::string(bytes.begin(), bytes.end()));
    std::string config = hx5test::ReadFileText(Home(hx5::files::kConfigRecord));
    ASSERT_EQ(config.size(), 1016u);
    config[kEventLogFilter] = 7;
    temp_.WriteHomeFile(hx5::files::kConfigRecord, config);
  }
  void StartWithUps() {
    ups_ = std::make_unique<hx5test::UpssimProcess>(temp_.base(), std::vector<std::string>{"--baud", "9600"},
                                                    line_.master());
    ASSERT_TRUE(ups_->Started());
    StartAgent();
  }
  bool UpsAnswered(int waitMs) {
    for (int waited = 0; waited < waitMs; waited += 100) {
      for (const std::string& frame : ups_->LoggedFrames()) {
        if (frame.rfind("AB 01 A0", 0) == 0) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  hx5test::PtyLine line_{/*inheritable=*/true};
  std::unique_ptr<hx5test::UpssimProcess> ups_;
};

TEST_F(ShippedAlertFilesE2eTest, AFreshControllerStartsFullyAndItsUpsAlarmsRaiseTheShippedTexts) {
  MakeController();
  StartWithUps();
  ASSERT_EQ(WaitForPhase(5, 60000), 5u) << temp_.DiagLogText();

  // An alarm of the map's own, then a mains failure that is called off.
  ups_->Control("alarm 100 on");
  EXPECT_TRUE(WaitForLog(Utf8("UPSアラーム100が発生しました"), 15000)) << temp_.DiagLogText();
  ups_->Control("alarm 57 on");
  EXPECT_TRUE(WaitForLog(Utf8("停電が発生しました"), 15000)) << temp_.DiagLogText();
  EXPECT_TRUE(WaitForLog(Utf8("停電のため、10分後にシャットダウンします"), 15000)) << temp_.DiagLogText();
  ups_->Control("alarm 57 off");
  ups_->Control("alarm 100 off");
  EXPECT_TRUE(WaitForLog(Utf8("停電から復旧しました"), 15000)) << temp_.DiagLogText();
  EXPECT_TRUE(WaitForLog(Utf8("電源が復旧したため、シャットダウンを中止しました"), 15000)) << temp_.DiagLogText();
  EXPECT_TRUE(WaitForLog(Utf8("UPSアラーム100が解除されました"), 15000)) << temp_.DiagLogText();

  const std::string log = temp_.DiagLogText();
  EXPECT_EQ(log.find("phase 7"), std::string::npos) << log;
  EXPECT_TRUE(LinesWith(log, {" ERROR ", "Control: "}).empty()) << log;
  EXPECT_TRUE(LinesWith(log, {"alert file"}).empty()) << log;
  EXPECT_TRUE(LinesWith(log, {"alarm map"}).empty()) << log;
  EXPECT_EQ(Ran(), "") << "the called-off shutdown ran the power-off command";
  agent_->Signal(SIGTERM);
  EXPECT_EQ(agent_->WaitForExit(15000), 0);
}

struct DamageCase {
  const char* what;
  std::vector<std::string> missing;                             // files removed
  std::vector<std::pair<std::string, std::string>> contents;  // files replaced
  std::uint32_t phase;
  // Parts of the one line that tells each damaged file.
  std::vector<std::vector<std::string>> fileLines;
};

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.what; }

class AlertFileDamageE2eTest : public ShippedAlertFilesE2eTest, public testing::WithParamInterface<DamageCase> {};

// Missing, empty or damaged: one line for each file, the file left as it
// is, the UPS still monitored. A file the start-up cannot do without (a
// missing one, a map without its heading) stops it in phase 7 with one
// ERROR line of the control that names them all.
TEST_P(AlertFileDamageE2eTest, EachDamagedFileIsToldOnceAndLeftAsItIs) {
  const DamageCase& c = GetParam();
  MakeController();
  for (const std::string& name : c.missing) std::filesystem::remove(Home(name));
  for (const auto& [name, contents] : c.contents) temp_.WriteHomeFile(name, contents);
  StartWithUps();
  ASSERT_EQ(WaitForPhase(c.phase, 60000), c.phase) << temp_.DiagLogText();
  EXPECT_TRUE(UpsAnswered(30000)) << "the UPS is no longer monitored";
  // A power failure still counts its shutdown down, as the line says.
  ASSERT_EQ(ups_->Control("alarm 57 on"), "ok");
  EXPECT_TRUE(WaitForLog("UPS event 357 ", 15000)) << temp_.DiagLogText();
  EXPECT_TRUE(WaitForLog("UPS event 0 (value 10,", 15000)) << temp_.DiagLogText();
  ASSERT_EQ(ups_->Control("alarm 57 off"), "ok");
  EXPECT_TRUE(WaitForLog("UPS event 2 ", 15000)) << temp_.DiagLogText();
  // Reloads read the files again (the status monitor's request 2237).
  ASSERT_TRUE(monitor_->Send(2237, {}));
  std::this_thread::sleep_for(std::chrono::seconds(2));

  const std::string log = temp_.DiagLogText();
  for (const auto& parts : c.fileLines) {
    EXPECT_EQ(LinesWith(log, parts).size(), 1u) << parts.front() << "\n" << log;
  }
  const auto control = LinesWith(log, {" ERROR ", "Control: "});
  if (c.phase == 7) {
    ASSERT_EQ(control.size(), 1u) << log;
    for (const std::string& name : c.missing) EXPECT_NE(control[0].find(name), std::string::npos) << control[0];
    for (const auto& file : c.contents) EXPECT_NE(control[0].find(file.first), std::string::npos) << control[0];
    EXPECT_NE(control[0].find("no scheduled shutdown will run"), std::string::npos) << control[0];
    EXPECT_NE(control[0].find("the UPS is still monitored"), std::string::npos) << control[0];
  } else {
    EXPECT_TRUE(control.empty()) << log;
  }
  for (const std::string& name : c.missing) EXPECT_FALSE(std::filesystem::exists(Home(name))) << name;
  for (const auto& [name, contents] : c.contents) EXPECT_EQ(hx5test::ReadFileText(Home(name)), contents) << name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AlertFileDamageE2eTest,
    testing::Values(
        DamageCase{"missing main and network-message files and map",
                   {hx5::files::kAlertMainCustom, hx5::files::kAlertBroadcastCustom, hx5::files::kAlarmMap},
                   {},
                   7,
                   {{"alert file", "HXAALT.CFG cannot be read (file not found)"},
                    {"alert file", "HXAALTB.CFG cannot be read (file not found)"},
                    {"alarm map", "HX5ALT.MAP cannot be read (file not found)"}}},
        DamageCase{"map with a bad first line",
                   {},
                   {{hx5::files::kAlarmMap, "Ver,1.5\r\nAlarm,Occur,Recover\r\n57,357,657\r\n"}},
                   7,
                   {{"alarm map", "HX5ALT.MAP: the first line is not"}}},
        DamageCase{"empty main file and map",
                   {},
                   {{hx5::files::kAlertMainCustom, ""}, {hx5::files::kAlarmMap, ""}},
                   5,
                   {{"alert file", "HXAALT.CFG is empty"}, {"alarm map", "HX5ALT.MAP is empty"}}}));

}  // namespace

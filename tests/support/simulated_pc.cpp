/*
 * Sets up one PC of a multi-PC test on disk, runs the service on it and reads back what the
 * service left. The constructor joins the bridge and writes the ports, the recorder scripts and
 * the first registry values; MakeController or MakeMember then adds the role's configuration, and
 * Start launches hx5agent inside the namespace. Questions to the running service go through Ask,
 * which spawns ipcpeer in the same namespace and parses its printed reply. A failed set-up step is
 * kept in problem_, and MakeController, MakeMember and Start return false while it is set.
 */
#include "support/simulated_pc.h"

#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>  // also the clocks: <chrono> itself does not compile for CP932

#include "common/file_names.h"
#include "platform/ready_wait.h"
#include "support/device_table_image.h"
#include "support/shutdown_history_reader.h"

// POSIX leaves it to the program to declare this; Environment() copies from it.
extern char** environ;

namespace hx5test {

namespace {

constexpr char kProductKey[] = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvo-NEX\\HX5UC";
constexpr char kSerialPortsKey[] = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvo-NEX\\HX5UC\\SerialPorts";
constexpr std::size_t kEventLogFilterOffset = 996;
constexpr std::uint16_t kEventLogFilterBits = 7;
constexpr std::size_t kPhaseOffset = 0;
constexpr std::uint32_t kStatusRequest = 2232;
constexpr std::uint32_t kStatusReply = 2026;

// The member settings as the installer's template has them, with the
// keys set by hand after them.
std::string MemberSettings(const std::string& controller, const std::vector<std::string>& extra) {
  // Only the first of the four controller slots is filled, with the given address and Port1=3069.
  // Lines end in CRLF, which is also added to the extra lines, so these must come without a line
  // end.
  std::string text =
      "#Configure Controller Setting Mode\r\n# 0:Set completion\r\n# 1:Unsetting\r\n#\r\nSetLater=0\r\n"
      "\r\n#Configure Shutdown Control\r\n# 0:Priority Feed\r\n# 1:Priority Shutdown\r\n#\r\nShutdownControl=1\r\n"
      "\r\n#\r\n#Configure Multi Controller's IP Address\r\n#\r\n"
      "IPAddress1=" + controller + "\r\nIPAddress2=\r\nIPAddress3=\r\nIPAddress4=\r\n"
      "\r\n#\r\n#MyID\r\n#\r\nMyID1=\r\nMyID2=\r\nMyID3=\r\nMyID4=\r\n"
      "\r\n#\r\n#ZEROvaduName\r\n#\r\nUGName1=\r\nUGName2=\r\nUGName3=\r\nUGName4=\r\n"
      "\r\n#\r\n#HostName\r\n#\r\nHostName1=\r\nHostName2=\r\nHostName3=\r\nHostName4=\r\n"
      "\r\n#\r\n#Port\r\n#\r\nPort1=" + std::to_string(kTelegramPort) + "\r\nPort2=\r\nPort3=\r\nPort4=\r\n"
      "\r\n";
  for (const std::string& line : extra) text += line + "\r\n";
  return text;
}

}  // namespace

// A failure ends the set-up early and can leave space_ null, so check ok() before calling anything
// that enters the namespace: space() and Spawn dereference the pointer without a test.
SimulatedPc::SimulatedPc(BridgedNetwork& network, std::string name, std::string address)
    : name_(std::move(name)), address_(std::move(address)) {
  space_ = network.Join(address_);
  if (space_ == nullptr) {
    Fail(network.problem());
    return;
  }
  if (folders_.base().empty()) {
    Fail("no temporary folder");
    return;
  }
  folders_.WriteRootFile("etc/services", "hx5umb\t" + std::to_string(kIpcPort) + "/udp\nhx5um\t" +
                                             std::to_string(kTelegramPort) + "/udp\n");
  WriteRecorder("poweroff.sh", "poweroff.txt");
  WriteRecorder("alert.sh", "alert-command.txt");
  WriteRecorder("marker.sh", "marker.txt");
  SetRegistryValue(kProductKey, "EventLogFile", folders_.diagLogPath());
  SetRegistryValue(kProductKey, "PowerOffCommand", folders_.base() + "tools/poweroff.sh");
  // Power-off and reboot share one script, so a reboot appears in PowerOffs() as a run whose
  // arguments are "reboot".
  SetRegistryValue(kProductKey, "RebootCommand", folders_.base() + "tools/poweroff.sh reboot");
  SetRegistryValue(kProductKey, "My IP", address_);
  SetRegistryDword(kProductKey, "InstallType", 1);
}

SimulatedPc::~SimulatedPc() {
  // The agent must not go on using folders and a simulator that are about to go. agent_ is
  // declared after folders_ and ups_, so it is also destroyed before them.
  if (agent_ && agent_->IsRunning()) agent_->Signal(SIGKILL);
}

// Keeps the first problem, since later ones are often its consequences. The result is false so
// that a caller can write "return Fail(...)".
bool SimulatedPc::Fail(const std::string& why) {
  if (problem_.empty()) problem_ = name_ + " (" + address_ + "): " + why;
  return false;
}

void SimulatedPc::WriteRecorder(const std::string& script, const std::string& log) const {
  // One line a run: the time and the arguments.
  const std::string path = folders_.base() + "tools/" + script;
  // The script appends, so runs add up over a restart of the service. "$*" joins the arguments
  // with blanks: a run with "357 5" at time 1000 gives the line "1000 357 5".
  WriteFileText(path, "#!/bin/sh\nprintf '%s %s\\n' \"$(date +%s)\" \"$*\" >> '" + folders_.base() + log + "'\n");
  chmod(path.c_str(), 0755);
}

std::vector<RecordedRun> SimulatedPc::Recorded(const std::string& log) const {
  std::vector<RecordedRun> runs;
  std::istringstream lines(ReadFileText(folders_.base() + log));
  std::string line;
  while (std::getline(lines, line)) {
    RecordedRun run;
    // Splits at the first blank only: "1000 357 5" becomes time 1000 and arguments "357 5". A run
    // without arguments leaves "1000 " and so an empty text; a line without a blank is read as a
    // time alone.
    const std::size_t blank = line.find(' ');
    run.time = std::atoll(line.substr(0, blank).c_str());
    if (blank != std::string::npos) run.arguments = line.substr(blank + 1);
    runs.push_back(run);
  }
  return runs;
}

// Setting a name again replaces its value. The file is written anew each time from registry_, so
// earlier values stay in it.
void SimulatedPc::SetRegistryValue(const std::string& key, const std::string& name, const std::string& value) {
  registry_[key][name] = value;
  WriteRegistry();
}

void SimulatedPc::SetRegistryDword(const std::string& key, const std::string& name, std::uint32_t value) {
  char text[32];
  // The type is part of the stored text: 1 becomes "dword:00000001".
  std::snprintf(text, sizeof text, "dword:%08X", static_cast<unsigned>(value));
  SetRegistryValue(key, name, text);
}

void SimulatedPc::WriteRegistry() const {
  std::string text;
  for (const auto& [key, values] : registry_) {
    text += "[" + key + "]\n";
    for (const auto& [name, value] : values) text += name + "=" + value + "\n";
    text += "\n";
  }
  folders_.WriteRootFile("etc/halvo-nex/registry.ini", text);
}

std::vector<std::string> SimulatedPc::Environment() const {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    // rfind at position 0 tests for a prefix. The test's own root and home are dropped so that the
    // two entries added below are the only ones, and NOTIFY_SOCKET so that a child does not report
    // to the service manager the test itself may run under.
    if (entry.rfind("HX5_ROOT=", 0) == 0 || entry.rfind("HX5_HOME=", 0) == 0 ||
        entry.rfind("NOTIFY_SOCKET=", 0) == 0) {
      continue;
    }
    env.push_back(entry);
  }
  env.push_back("HX5_ROOT=" + folders_.root());
  env.push_back("HX5_HOME=" + folders_.home());
  return env;
}

// arguments must not be empty: its first entry names the command in the problem text. Standard
// output and errors share one file, which is quoted there when the tool exits with anything but 0.
bool SimulatedPc::RunHx5data(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv{BinDir() + "/hx5data"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  ChildProcess tool(argv, ChildOptions{.env = Environment(),
                                       .stdinFile = "/dev/null",
                                       .stdoutFile = folders_.base() + "hx5data.out",
                                       .stderrToStdout = true});
  if (tool.Wait() == 0) return true;
  return Fail("hx5data " + arguments.front() + " failed: " + ReadFileText(folders_.base() + "hx5data.out"));
}

bool SimulatedPc::SetConfigU16(std::size_t offset, std::uint16_t value) {
  const std::string path = folders_.home() + hx5::files::kConfigRecord;
  std::string record = ReadFileText(path);
  // Both bytes must already exist, so make-config has to run first; the record is never extended
  // here.
  if (record.size() < offset + 2) return Fail("no configuration record to change");
  // Low byte first: 7 at offset 996 puts 7 into byte 996 and 0 into byte 997.
  record[offset] = static_cast<char>(value & 0xFF);
  record[offset + 1] = static_cast<char>(value >> 8);
  WriteFileText(path, record);
  return true;
}

void SimulatedPc::SetAlertFiles() {
  // make-config put the shipped files in; the alert recorder on top.
  folders_.WriteHomeFile(hx5::files::kAlertCommandCustom,
                         "357,\"" + folders_.base() + "tools/alert.sh 357 $MINUTES\"\n");
}

// The simulator has to run first, because its link path is what COM1 is mapped to. The
// configuration record is changed only after make-config succeeded, as || stops at the first
// failure.
bool SimulatedPc::MakeController(const ShutdownTiming& timing) {
  if (!ok()) return false;
  std::filesystem::create_directories(folders_.base() + "ups");
  ups_ = std::make_unique<UpssimProcess>(folders_.base() + "ups/", std::vector<std::string>{"--baud", "9600"});
  if (!ups_->Started()) return Fail("the UPS simulator did not start");
  SetRegistryValue(kSerialPortsKey, "COM1", ups_->linkPath());
  if (!RunHx5data({"make-config", "--role", "controller", "--type", "5", "--port", "COM1", "--group", "HX5TEST"}) ||
      !SetConfigU16(kEventLogFilterOffset, kEventLogFilterBits)) {
    return false;
  }
  devicetable::Image devices;
  devices.SetDevice(0, {.index = 0, .type = 12, .kind = 12, .segment = 0, .name = name_, .address = address_});
  // The countdown goes in as minutes, while the other three values are seconds.
  devices.SetTiming(0, {.index = 0,
                        .wink = timing.wink,
                        .shutdown = timing.countdownMinutes,
                        .appTerm = timing.appEnd,
                        .delay = timing.systemDown});
  const auto& bytes = devices.bytes();
  folders_.WriteHomeFile(hx5::files::kDeviceTable, std::string(bytes.begin(), bytes.end()));
  SetAlertFiles();
  return true;
}

bool SimulatedPc::MakeMember(const std::string& controller, const std::vector<std::string>& ownSettings) {
  if (!ok()) return false;
  member_ = true;
  if (!RunHx5data({"make-config", "--role", "member", "--controller",
                   controller + ":" + std::to_string(kTelegramPort)}) ||
      !SetConfigU16(kEventLogFilterOffset, kEventLogFilterBits)) {
    return false;
  }
  // The PC's own address comes before the caller's lines, and both follow the template's keys.
  std::vector<std::string> settings{"IPAddress=" + address_};
  settings.insert(settings.end(), ownSettings.begin(), ownSettings.end());
  folders_.WriteHomeFile(hx5::files::kMemberSettings, MemberSettings(controller, settings));
  SetAlertFiles();
  return true;
}

bool SimulatedPc::Start() {
  if (!ok()) return false;
  {
    // A child inherits the namespace of the thread that starts it, so the guard must span the
    // launch. The block ends before the polling below, where Ask enters the namespace for itself.
    const NetworkNamespace::Inside inside(*space_);
    if (!inside.ok()) return Fail("its namespace cannot be entered");
    // It dies with the test, even a killed one, so it cannot keep its
    // namespace alive.
    agent_ = std::make_unique<ChildProcess>(std::vector<std::string>{"setpriv", "--pdeathsig", "KILL",
                                                                     BinDir() + "/hx5agent"},
                                            ChildOptions{.env = Environment(),
                                                         .stdinFile = "/dev/null",
                                                         .stdoutFile = folders_.base() + "agent.out",
                                                         .stderrFile = folders_.base() + "agent.err"});
  }
  if (!agent_->Started()) return Fail("hx5agent did not start");
  // The IPC comes with the second step of the start-up.
  for (int attempt = 0; attempt < 30 && agent_->IsRunning(); ++attempt) {
    // Up to 30 tries, each with a reply wait of 1000 ms. The loop also ends once the agent has
    // exited, so a crash at start-up does not use up the remaining tries.
    if (Ask(kStatusRequest, kStatusReply, 1000)) return true;
  }
  return Fail("the service never answered the status request");
}

// nullopt when the service was never started. agent_ is kept, so IsRunning() can still be asked
// afterwards.
std::optional<int> SimulatedPc::Stop(std::uint32_t waitMs) {
  if (!agent_) return std::nullopt;
  agent_->Signal(SIGTERM);
  return agent_->WaitForExit(waitMs);
}

// SIGKILL cannot be handled, so the service gets no chance to write anything more. The wait lets
// the process be gone before a test starts it again.
void SimulatedPc::Kill() {
  if (!agent_) return;
  agent_->Signal(SIGKILL);
  agent_->WaitForExit(5000);
}

std::optional<std::uint32_t> SimulatedPc::Phase() const {
  const auto status = Ask(kStatusRequest, kStatusReply, 1000);
  if (!status) return std::nullopt;
  // U32 gives 0 for a reply shorter than four bytes, so a 0 here does not prove that the service
  // sent a phase.
  return status->U32(kPhaseOffset);
}

// The result may differ from the wanted phase, so the caller must compare it. An unanswered
// request leaves the last seen value in place, and nullopt means that no request was answered.
std::optional<std::uint32_t> SimulatedPc::WaitForPhase(std::uint32_t phase, int waitMs) const {
  const hx5::Deadline deadline = hx5::Deadline::In(static_cast<std::uint32_t>(waitMs));
  std::optional<std::uint32_t> seen;
  while (true) {
    if (const auto now = Phase()) seen = now;
    // Tested after asking, so even a waitMs of 0 asks once. The deadline does not cut a request or
    // pause short, so the call can last somewhat longer than waitMs.
    if ((seen && *seen == phase) || deadline.RemainingMs() <= 0) return seen;
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
}

std::optional<IpcReply> SimulatedPc::Ask(std::uint32_t code, std::uint32_t replyMessage, int waitMs) const {
  ChildOptions options{.env = Environment(), .stdinFile = "/dev/null", .stdoutPipe = true};
  const auto peer = Spawn({BinDir() + "/ipcpeer", "send", "--code", std::to_string(code), "--reply",
                           std::to_string(replyMessage), "--wait-ms", std::to_string(waitMs), "--dump", "1"},
                          options);
  if (!peer || !peer->Started()) return std::nullopt;
  // Five seconds more than the reply wait, so that ipcpeer can reach its own timeout first. The
  // output is read before waiting for the exit, as a child blocked on a full pipe would not end.
  peer->ReadOutput("", static_cast<std::uint32_t>(waitMs) + 5000);
  peer->WaitForExit(5000);
  const std::string& output = peer->output();
  const std::size_t at = output.find("\ndata ");
  if (output.rfind("reply ", 0) != 0 || at == std::string::npos) return std::nullopt;
  IpcReply reply;
  // at + 6 skips the line break and "data ". Each two hex digits make one byte, up to the line's
  // end: "0A00" gives 10 and 0, which U16(0) reads as 10.
  for (std::size_t i = at + 6; i + 1 < output.size() && output[i] != '\n'; i += 2) {
    reply.data.push_back(static_cast<std::uint8_t>(std::stoi(output.substr(i, 2), nullptr, 16)));
  }
  return reply;
}

// nullptr when the namespace cannot be entered. The guard lives until the return, so the child is
// created inside.
std::unique_ptr<ChildProcess> SimulatedPc::Spawn(const std::vector<std::string>& argv,
                                                 const ChildOptions& options) const {
  const NetworkNamespace::Inside inside(*space_);
  if (!inside.ok()) return nullptr;
  return std::make_unique<ChildProcess>(argv, options);
}

std::vector<std::string> SimulatedPc::EventLogLines() const {
  std::vector<std::string> lines;
  std::istringstream text(DiagLog());
  std::string line;
  while (std::getline(text, line)) {
    // The blank before "event" is part of the match, so a line that begins with the word is not
    // taken.
    if (line.find(" event 0x") != std::string::npos) lines.push_back(line);
  }
  return lines;
}

std::vector<std::string> SimulatedPc::ShutdownHistory() const { return ReadShutdownHistory(folders_.home()); }

std::string SimulatedPc::Describe() const {
  std::ostringstream out;
  out << "--- " << name_ << " (" << address_ << "), folder " << folders_.base() << "\n";
  // Not asked when the service is down, which spares the wait and keeps this usable on a PC whose
  // set-up failed.
  const auto phase = IsRunning() ? Phase() : std::nullopt;
  out << "phase: " << (phase ? std::to_string(*phase) : std::string("none (no answer)")) << "\n";
  out << "power log:";
  for (const PowerLogRecord& r : PowerLog()) out << " " << r.code << "/" << r.value << (r.wink ? "w" : "");
  out << "\nshutdown history:\n";
  for (const std::string& line : ShutdownHistory()) out << "  " << line << "\n";
  out << "power-offs: " << PowerOffs().size() << ", alert commands: " << AlertCommands().size()
      << ", marker runs: " << MarkerRuns().size() << "\n";
  if (ups_) out << "UPS frames logged: " << ups_->LoggedFrames().size() << "\n";
  std::string log = DiagLog();
  constexpr std::size_t kTail = 6000;
  // The end of the log is kept, being nearest the failure: of 10000 bytes the first 4000 are
  // dropped.
  if (log.size() > kTail) log = "...\n" + log.substr(log.size() - kTail);
  out << "diagnostic log:\n" << log << "\n";
  return out.str();
}

}  // namespace hx5test

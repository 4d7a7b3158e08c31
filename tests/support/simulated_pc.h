// One PC of a multi-PC test: a network namespace on the test's bridge
// (support/bridged_network.h), its own root and program folder, the
// standard telegram and IPC ports 3069/3068, the diagnostic log in a file,
// recorders in place of the power-off command, of alert commands and of an
// application-end command, and, for a controller, the UPS simulator on a
// pty mapped as "COM1". The service runs in the namespace with a status
// monitor's requests sent by `ipcpeer` from inside the namespace (the IPC
// looks its peers up in the socket table of the process's namespace, which
// the test's threads do not share); readers give back what it left in its
// files.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/bridged_network.h"
#include "support/child_process.h"
#include "support/power_log_reader.h"
#include "support/temp_root.h"
#include "support/upssim_process.h"

namespace hx5test {

inline constexpr std::uint16_t kTelegramPort = 3069;
inline constexpr std::uint16_t kIpcPort = 3068;

// A shutdown-timing record: wink time and the two waits in seconds, the
// power-failure countdown in minutes.
struct ShutdownTiming {
  std::uint16_t wink = 0;
  std::uint16_t countdownMinutes = 0;
  std::uint16_t appEnd = 0;
  std::uint16_t systemDown = 0;
};

// The data of an IPC reply.
struct IpcReply {
  std::vector<std::uint8_t> data;

  std::uint16_t U16(std::size_t at) const {
    return at + 2 <= data.size() ? static_cast<std::uint16_t>(data[at] | data[at + 1] << 8) : 0;
  }
  std::uint32_t U32(std::size_t at) const {
    return at + 4 <= data.size() ? static_cast<std::uint32_t>(U16(at) | U16(at + 2) << 16) : 0;
  }
  // A zero-ended text in a field of size bytes.
  std::string Text(std::size_t at, std::size_t size) const {
    std::string text;
    for (std::size_t i = at; i < at + size && i < data.size() && data[i] != 0; ++i) text += static_cast<char>(data[i]);
    return text;
  }
};

// A line a recorder wrote: when (time_t) and its arguments.
struct RecordedRun {
  long long time = 0;
  std::string arguments;
};

class SimulatedPc {
 public:
  // name: for messages ("C", "M1"); address: "198.51.100.n".
  SimulatedPc(BridgedNetwork& network, std::string name, std::string address);
  ~SimulatedPc();
  SimulatedPc(const SimulatedPc&) = delete;
  SimulatedPc& operator=(const SimulatedPc&) = delete;

  // Whether its namespace and folders are there; why not otherwise.
  bool ok() const { return problem_.empty(); }
  const std::string& problem() const { return problem_; }
  const std::string& name() const { return name_; }
  const std::string& address() const { return address_; }
  const NetworkNamespace& space() const { return *space_; }
  const TempRoot& folders() const { return folders_; }

  // Set-up, before Start. Each PC is identified by its address ("My IP",
  // "InstallType" 1) and has the shipped alert files with a recorder of
  // 357's command action (SetAlertFiles) and the event-log filter bits 7.
  //
  // A controller on the simulator; its own device (slot 0, load segment
  // 0) with this timing.
  bool MakeController(const ShutdownTiming& timing);
  // A member of one controller on the standard port, its member settings
  // from the installer's template with extra "key=value" lines.
  bool MakeMember(const std::string& controller, const std::vector<std::string>& ownSettings = {});
  void SetRegistryValue(const std::string& key, const std::string& name, const std::string& value);
  void SetRegistryDword(const std::string& key, const std::string& name, std::uint32_t value);
  // The u16 at offset of HX5Status.CFG.
  bool SetConfigU16(std::size_t offset, std::uint16_t value);
  // The shipped alert files that make-config put in, with 357's command
  // action to the alert recorder.
  void SetAlertFiles();
  // Command line of a script that records its runs in MarkerRuns().
  std::string MarkerCommand() const { return folders_.base() + "tools/marker.sh"; }

  // The service in the namespace, started and answering the IPC.
  bool Start();
  // SIGTERM and the wait for its end; its exit code.
  std::optional<int> Stop(std::uint32_t waitMs = 30000);
  // Ends it at once, as a pulled plug would.
  void Kill();
  bool IsRunning() const { return agent_ && agent_->IsRunning(); }

  // The phase word of the service status (IPC 2232); nullopt without an
  // answer.
  std::optional<std::uint32_t> Phase() const;
  // Asks for the phase every second until it is phase; the last one seen.
  std::optional<std::uint32_t> WaitForPhase(std::uint32_t phase, int waitMs) const;
  // A request without data to the service over the IPC, and its reply.
  std::optional<IpcReply> Ask(std::uint32_t code, std::uint32_t replyMessage, int waitMs = 3000) const;
  // The simulator of a controller; nullptr on a member.
  UpssimProcess* ups() const { return ups_.get(); }

  // A program started in the namespace.
  std::unique_ptr<ChildProcess> Spawn(const std::vector<std::string>& argv, const ChildOptions& options = {}) const;

  // What it left behind.
  std::string DiagLog() const { return ReadFileText(folders_.diagLogPath()); }
  // Event-log lines ("event 0x..."), in order.
  std::vector<std::string> EventLogLines() const;
  std::vector<PowerLogRecord> PowerLog() const { return ReadPowerLog(folders_.home()); }
  std::vector<std::string> ShutdownHistory() const;
  std::vector<RecordedRun> PowerOffs() const { return Recorded("poweroff.txt"); }
  std::vector<RecordedRun> AlertCommands() const { return Recorded("alert-command.txt"); }
  std::vector<RecordedRun> MarkerRuns() const { return Recorded("marker.txt"); }
  // The communication-event log: support/iif_log_reader.h with home().
  // Everything above in one text, for a failure message.
  std::string Describe() const;

  // Runs hx5data on this PC's root and program folder; false (with the
  // problem) when it fails.
  bool RunHx5data(const std::vector<std::string>& arguments);

 private:
  std::vector<std::string> Environment() const;
  void WriteRegistry() const;
  void WriteRecorder(const std::string& script, const std::string& log) const;
  std::vector<RecordedRun> Recorded(const std::string& log) const;
  bool Fail(const std::string& why);

  std::string name_;
  std::string address_;
  const NetworkNamespace* space_ = nullptr;
  TempRoot folders_{TempRoot::Environment::kLeave};
  std::map<std::string, std::map<std::string, std::string>> registry_;
  bool member_ = false;
  std::unique_ptr<UpssimProcess> ups_;
  std::unique_ptr<ChildProcess> agent_;
  std::string problem_;
};

}  // namespace hx5test

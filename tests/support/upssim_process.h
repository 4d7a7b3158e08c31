// The UPS simulator as a test's peer: started on a new pty in a folder of
// the test, with its frame log and its control socket there too.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace hx5test {

class UpssimProcess {
 public:
  // folder ends in '/'. options are upssim's own (--baud, --offer, ...).
  // Without masterFd it makes its own pty; with it, it serves that master
  // (which the test keeps open, so the port stays up while the simulator
  // is gone and a new one can take over).
  UpssimProcess(const std::string& folder, const std::vector<std::string>& options, int masterFd = -1);
  ~UpssimProcess();
  UpssimProcess(const UpssimProcess&) = delete;
  UpssimProcess& operator=(const UpssimProcess&) = delete;

  // Whether it runs and has made its pty.
  bool Started() const { return started_; }
  // Ends it at once, as a pulled cable would.
  void Kill();
  // The symlink to the pty's slave (empty with a master of the test's):
  // what a COM port maps to.
  const std::string& linkPath() const { return linkPath_; }
  const std::string& logPath() const { return logPath_; }

  // Sends one scripted change; the simulator's reply ("ok" or an error),
  // "no reply" when none came.
  std::string Control(const std::string& command);
  // The frames it accepted so far, one hex line each.
  std::vector<std::string> LoggedFrames() const;

 private:
  std::string ClientPath() const;

  std::string folder_;
  std::string linkPath_;
  std::string logPath_;
  std::string controlPath_;
  std::unique_ptr<ChildProcess> process_;
  bool started_ = false;
  int control_ = -1;
};

}  // namespace hx5test

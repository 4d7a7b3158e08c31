/*
 * Starts the simulator as a child process and talks to it over Unix datagram sockets in the test's
 * folder. The constructor clears old socket files, launches the program and waits for its first
 * line of output, which decides Started(). Control opens its own socket on first use and keeps it
 * for later commands, while accepted frames are read back from the log file.
 */
#include "support/upssim_process.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <sstream>

#include "support/temp_root.h"

namespace hx5test {

namespace {

sockaddr_un UnixAddress(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The zeroed struct and the size less one keep the path terminated; a longer path is cut.
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  return address;
}

}  // namespace

// A negative masterFd selects --link and a link path in the folder; otherwise linkPath_ stays
// empty and the descriptor's number goes on the command line.
UpssimProcess::UpssimProcess(const std::string& folder, const std::vector<std::string>& options, int masterFd)
    : folder_(folder),
      linkPath_(masterFd < 0 ? folder + "ups" : ""),
      logPath_(folder + "frames.log"),
      controlPath_(folder + "upssim.control") {
  std::vector<std::string> argv{BinDir() + "/upssim", "--log", logPath_, "--control", controlPath_};
  if (masterFd < 0) {
    argv.insert(argv.end(), {"--link", linkPath_});
  } else {
    argv.insert(argv.end(), {"--master-fd", std::to_string(masterFd)});
  }
  argv.insert(argv.end(), options.begin(), options.end());
  // Left by an earlier simulator in the same folder.
  unlink(controlPath_.c_str());
  // bind fails on a path that already exists, so a leftover client socket would block Control.
  unlink(ClientPath().c_str());
  ChildOptions child;
  child.stdoutPipe = true;
  // Not the test's own stderr: a simulator left behind by a test that
  // aborted would hold CTest's pipe open and stall the run.
  child.stderrFile = folder_ + "upssim.err";
  process_ = std::make_unique<ChildProcess>(argv, child);
  // It prints the slave's path once the pty is there.
  started_ = process_->ReadOutput("\n", 5000);
}

UpssimProcess::~UpssimProcess() {
  if (control_ >= 0) {
    close(control_);
    unlink(ClientPath().c_str());
  }
}

void UpssimProcess::Kill() {
  process_->Signal(SIGKILL);
  // Waits for the exit after the signal, so that a successor on the same master does not normally
  // overlap with it.
  process_->WaitForExit(5000);
  started_ = false;
}

std::string UpssimProcess::ClientPath() const { return folder_ + "upssim.client"; }

std::string UpssimProcess::Control(const std::string& command) {
  if (control_ < 0) {
    control_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // Bound, so the simulator can answer.
    const sockaddr_un self = UnixAddress(ClientPath());
    if (bind(control_, reinterpret_cast<const sockaddr*>(&self), sizeof self) != 0) return "no reply";
  }
  const sockaddr_un to = UnixAddress(controlPath_);
  if (sendto(control_, command.data(), command.size(), 0, reinterpret_cast<const sockaddr*>(&to),
             sizeof to) != static_cast<ssize_t>(command.size())) {
    return "no reply";
  }
  pollfd p{control_, POLLIN, 0};
  // Waits at most two seconds, so a silent simulator gives "no reply" and does not hang the test.
  if (poll(&p, 1, 2000) <= 0) return "no reply";
  char buffer[256];
  const ssize_t n = recv(control_, buffer, sizeof buffer, 0);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : "no reply";
}

// Reads the whole log again on each call, so the list starts with the first logged line, not with
// those new since the last call.
std::vector<std::string> UpssimProcess::LoggedFrames() const {
  std::vector<std::string> frames;
  std::istringstream lines(ReadFileText(logPath_));
  for (std::string line; std::getline(lines, line);) frames.push_back(line);
  return frames;
}

}  // namespace hx5test

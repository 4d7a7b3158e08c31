/*
 * Starts a program with posix_spawn and follows it until it is reaped. The constructor turns the
 * options into descriptor actions and keeps the pid and, on request, the reading end of a pipe.
 * WaitForExit and Wait both record the end through Reaped, and the stored code then keeps later
 * calls from waiting for or signalling that pid again.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <thread>  // also the clocks: <chrono> itself does not compile for CP932

#include "platform/locations.h"
#include "platform/ready_wait.h"

extern char** environ;

namespace hx5test {

std::string BinDir() {
  if (const char* dir = std::getenv("HX5_BIN_DIR")) return dir;
  const std::string self = hx5::ExecutablePath();
  return self.substr(0, self.rfind('/'));
}

std::vector<std::string> EnvironmentWith(const std::string& name, const std::string& value) {
  const std::string prefix = name + "=";
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    // The prefix includes the equals sign, so removing "A" leaves "AB=1" in place; an empty name
    // keeps everything.
    if (name.empty() || std::strncmp(*e, prefix.c_str(), prefix.size()) != 0) env.emplace_back(*e);
  }
  if (!name.empty() && !value.empty()) env.push_back(prefix + value);
  return env;
}

ChildProcess::ChildProcess(std::vector<std::string> argv, const ChildOptions& options) {
  // The pointer arrays refer into these strings, so the strings must stay unchanged until the
  // spawn call; both arrays end with a null pointer.
  std::vector<std::string> env = options.env;
  std::vector<char*> args, envp;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  int pipeFds[2] = {-1, -1};
  // Close-on-exec keeps both pipe ends out of the child; the copy made by dup2 onto its standard
  // output stays open.
  if (options.stdoutPipe && pipe2(pipeFds, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!options.stdinFile.empty()) {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, options.stdinFile.c_str(), O_RDONLY, 0);
  }
  // Actions run in the order added: a descriptor overrides a file given for the same stream, and
  // stderrToStdout follows the final standard output. The folder changes last, so relative file
  // names count from the test's folder.
  if (options.stdinFd >= 0) posix_spawn_file_actions_adddup2(&actions, options.stdinFd, STDIN_FILENO);
  if (!options.stdoutFile.empty()) {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, options.stdoutFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  if (options.stdoutFd >= 0) posix_spawn_file_actions_adddup2(&actions, options.stdoutFd, STDOUT_FILENO);
  if (options.stdoutPipe) posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  if (!options.stderrFile.empty()) {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, options.stderrFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  if (options.stderrToStdout) posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  if (!options.workDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.workDir.c_str());
  const bool byName = argv[0].find('/') == std::string::npos;
  const int rc = byName ? posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), envp.data())
                        : posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) pid_ = -1;
  if (options.stdoutPipe) {
    // While the test held this end open, reading would never meet the end of the output.
    close(pipeFds[1]);
    out_ = pipeFds[0];
  }
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !code_) {
    kill(pid_, SIGKILL);
    // Collects the killed child so that no zombie stays; SIGKILL cannot be caught, so this wait
    // ends.
    waitpid(pid_, nullptr, 0);
  }
  if (out_ >= 0) close(out_);
}

void ChildProcess::Signal(int signal) const {
  if (pid_ > 0 && !code_) kill(pid_, signal);
}

void ChildProcess::Reaped(int status) {
  signaled_ = !WIFEXITED(status);
  // Signal 9 gives 137, the same as a plain exit with 137, which is why signaled_ is kept beside
  // it.
  code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::optional<int> ChildProcess::WaitForExit(std::uint32_t waitMs) {
  const hx5::Deadline deadline = hx5::Deadline::In(waitMs);
  while (!code_ && pid_ > 0) {
    int status = 0;
    // Asked before the deadline is looked at, so a wait of 0 ms, as IsRunning uses, still notices
    // a child that has ended.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      Reaped(status);
      break;
    }
    if (deadline.RemainingMs() <= 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return code_;
}

int ChildProcess::Wait() {
  if (pid_ <= 0) return -1;
  int status = 0;
  if (!code_ && waitpid(pid_, &status, 0) == pid_) Reaped(status);
  return code_.value_or(-1);
}

bool ChildProcess::ReadOutput(const std::string& until, std::uint32_t waitMs) {
  const hx5::Deadline deadline = hx5::Deadline::In(waitMs);
  // Searches all output kept so far, so a text that came with an earlier call is found without
  // reading.
  while (until.empty() || output_.find(until) == std::string::npos) {
    if (out_ < 0 || hx5::WaitReady(out_, POLLIN, deadline) != 0) return false;
    char buffer[4096];
    const ssize_t got = read(out_, buffer, sizeof buffer);
    if (got <= 0) {
      close(out_);
      out_ = -1;
      // The output has closed: that is success when the whole output was wanted, failure when a
      // text was still awaited.
      return until.empty();
    }
    output_.append(buffer, static_cast<std::size_t>(got));
  }
  return true;
}

int RunToEnd(const std::vector<std::string>& argv) {
  ChildProcess child(argv);
  const int code = child.Wait();
  // Wait would give 128 plus the signal, which a caller could take for an exit code.
  return child.EndedBySignal() ? -1 : code;
}

}  // namespace hx5test

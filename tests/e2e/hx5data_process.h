// Runs tools/hx5data as a real process with the test's environment
// (HX5_HOME, HX5_ROOT, TZ), arguments passed as they are, no shell.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace hx5test {

inline std::string Hx5dataPath() {
  const char* bin = std::getenv("HX5_BIN_DIR");
  return std::string(bin ? bin : ".") + "/hx5data";
}

// A started hx5data whose standard output comes through a pipe.
struct Hx5dataProcess {
  pid_t pid = -1;
  int out = -1;  // read end of its standard output
};

inline Hx5dataProcess StartHx5data(const std::vector<std::string>& args) {
  Hx5dataProcess process;
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return process;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  const std::string path = Hx5dataPath();
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  if (posix_spawn(&process.pid, path.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
    process.pid = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  close(pipeFds[1]);
  process.out = pipeFds[0];
  return process;
}

// Reads its output until it has a whole line, it closes it, or timeoutMs.
inline std::string ReadLine(const Hx5dataProcess& process, int timeoutMs) {
  std::string line;
  for (int waited = 0; waited < timeoutMs && line.find('\n') == std::string::npos;) {
    pollfd fd{process.out, POLLIN, 0};
    const int ready = poll(&fd, 1, 50);
    waited += 50;
    if (ready <= 0) continue;
    char buffer[256];
    const ssize_t n = read(process.out, buffer, sizeof buffer);
    if (n <= 0) break;
    line.append(buffer, static_cast<std::size_t>(n));
  }
  return line;
}

// Its exit status, -1 when it did not exit normally.
inline int WaitForExit(Hx5dataProcess& process) {
  int status = 0;
  if (process.pid > 0 && waitpid(process.pid, &status, 0) != process.pid) status = -1;
  if (process.out >= 0) close(process.out);
  process = {};
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Hx5dataResult {
  int exitCode = -1;
  std::string out;
};

// Runs it to its end; one that is still running after timeoutMs is killed
// and gives -1.
inline Hx5dataResult RunHx5data(const std::vector<std::string>& args, int timeoutMs = 20000) {
  Hx5dataProcess process = StartHx5data(args);
  Hx5dataResult result;
  if (process.pid <= 0) return result;
  bool ended = false;
  for (int waited = 0; waited < timeoutMs && !ended;) {
    pollfd fd{process.out, POLLIN, 0};
    const int ready = poll(&fd, 1, 100);
    waited += 100;
    if (ready <= 0) continue;
    char buffer[4096];
    const ssize_t n = read(process.out, buffer, sizeof buffer);
    if (n <= 0) {
      ended = true;
    } else {
      result.out.append(buffer, static_cast<std::size_t>(n));
    }
  }
  if (!ended) kill(process.pid, SIGKILL);
  result.exitCode = WaitForExit(process);
  if (!ended) result.exitCode = -1;
  return result;
}

}  // namespace hx5test

// A program started by a test as a process of its own. The test owns it:
// whatever still runs when the object goes is killed and reaped, so a
// failed assertion never leaves a stray process or a zombie behind.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace hx5test {

// The folder of the build's programs: HX5_BIN_DIR, else the test's own.
std::string BinDir();

// The test's environment with name set to value; an empty value leaves
// name out, so the child cannot inherit the test's own.
std::vector<std::string> EnvironmentWith(const std::string& name, const std::string& value);

// Where the child's standard descriptors come from; anything not set is
// inherited from the test.
struct ChildOptions {
  std::vector<std::string> env = EnvironmentWith("", "");
  std::string stdinFile{};  // opened for reading
  int stdinFd = -1;
  std::string stdoutFile{};  // created or truncated
  int stdoutFd = -1;
  bool stdoutPipe = false;  // read through ReadOutput
  std::string stderrFile{};
  bool stderrToStdout = false;
  std::string workDir{};
};

class ChildProcess {
 public:
  // argv[0] is a path, or a name looked up in PATH.
  explicit ChildProcess(std::vector<std::string> argv, const ChildOptions& options = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool Started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // Only to a child not yet reaped: pid -1 or 0 would reach every process
  // or the test's group, and a reaped pid may belong to another process.
  void Signal(int signal) const;

  // The exit code (128 + the signal when one ended it) once the process
  // ended within waitMs; nullopt while it runs or when it never started.
  std::optional<int> WaitForExit(std::uint32_t waitMs);
  // Waits as long as it takes; -1 when it never started.
  int Wait();
  bool IsRunning() { return Started() && !WaitForExit(0); }
  bool EndedBySignal() const { return signaled_; }

  // With stdoutPipe: reads until the output holds until (empty: until
  // the child closes it) or waitMs passed; whether it came.
  bool ReadOutput(const std::string& until, std::uint32_t waitMs);
  const std::string& output() const { return output_; }

 private:
  void Reaped(int status);

  pid_t pid_ = -1;
  int out_ = -1;
  std::optional<int> code_;
  bool signaled_ = false;
  std::string output_;
};

// Runs a program to its end; its exit code, -1 when it could not start
// or a signal ended it.
int RunToEnd(const std::vector<std::string>& argv);

}  // namespace hx5test

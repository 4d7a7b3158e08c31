// Runs tools/hx5data as a real process with the test's environment
// (HX5_HOME, HX5_ROOT, TZ), arguments passed as they are, no shell.
#pragma once

#include <signal.h>

#include <memory>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace hx5test {

// A started hx5data whose standard output comes through a pipe.
inline std::unique_ptr<ChildProcess> StartHx5data(const std::vector<std::string>& args) {
  std::vector<std::string> argv{BinDir() + "/hx5data"};
  argv.insert(argv.end(), args.begin(), args.end());
  return std::make_unique<ChildProcess>(argv, ChildOptions{.stdoutPipe = true});
}

// Reads its output until it has a whole line, it closes it, or timeoutMs.
inline std::string ReadLine(ChildProcess& process, int timeoutMs) {
  process.ReadOutput("\n", static_cast<std::uint32_t>(timeoutMs));
  return process.output();
}

// Its exit status, -1 when it did not exit normally.
inline int WaitForExit(ChildProcess& process) {
  const int code = process.Wait();
  return process.EndedBySignal() ? -1 : code;
}

struct Hx5dataResult {
  int exitCode = -1;
  std::string out;
};

// Runs it to its end; one that is still running after timeoutMs is killed
// and gives -1.
inline Hx5dataResult RunHx5data(const std::vector<std::string>& args, int timeoutMs = 20000) {
  const std::unique_ptr<ChildProcess> process = StartHx5data(args);
  Hx5dataResult result;
  if (!process->Started()) return result;
  const bool ended = process->ReadOutput("", static_cast<std::uint32_t>(timeoutMs));
  if (!ended) process->Signal(SIGKILL);
  result.exitCode = ended ? WaitForExit(*process) : -1;
  result.out = process->output();
  return result;
}

}  // namespace hx5test

#include "platform/process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/cp932.h"
#include "platform/diag_log.h"

namespace hx5 {

namespace {

// Blanks, tabs and quotes are never the second byte of a two-byte
// character, so they can be found byte by byte; only 0x5C can.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::size_t CharLength(std::string_view text, std::size_t at) {
  return cp932::IsLeadByte(static_cast<unsigned char>(text[at])) && at + 1 < text.size() ? 2 : 1;
}

std::size_t SkipBlanks(std::string_view text, std::size_t at) {
  while (at < text.size() && IsBlank(text[at])) ++at;
  return at;
}

// The program name knows no escapes. Returns the position after it.
std::size_t ReadProgramName(std::string_view line, std::size_t at, std::string& name) {
  if (line[at] == '"') {
    const std::size_t close = line.find('"', at + 1);
    const std::size_t end = close == std::string_view::npos ? line.size() : close;
    name.assign(line.substr(at + 1, end - at - 1));
    return close == std::string_view::npos ? line.size() : close + 1;
  }
  const std::size_t start = at;
  while (at < line.size() && !IsBlank(line[at])) ++at;
  name.assign(line.substr(start, at - start));
  return at;
}

// One argument by the C runtime's rules. Returns the position after it.
std::size_t ReadArgument(std::string_view line, std::size_t at, std::string& word) {
  bool quoted = false;
  while (at < line.size()) {
    std::size_t backslashes = 0;
    while (at < line.size() && line[at] == '\\') ++backslashes, ++at;
    if (at < line.size() && line[at] == '"') {
      word.append(backslashes / 2, '\\');
      if (backslashes % 2 == 1) {
        word += '"';
        ++at;
      } else if (quoted && at + 1 < line.size() && line[at + 1] == '"') {
        word += '"';
        at += 2;
      } else {
        quoted = !quoted;
        ++at;
      }
      continue;
    }
    word.append(backslashes, '\\');
    if (at == line.size() || (!quoted && IsBlank(line[at]))) break;
    // A whole character at once, so a trail byte 0x5C is never counted
    // as a backslash.
    const std::size_t length = CharLength(line, at);
    word.append(line.substr(at, length));
    at += length;
  }
  return at;
}

// The settings every child starts with; released on every path.
class SpawnSettings {
 public:
  SpawnSettings() {
    error_ = posix_spawn_file_actions_init(&actions_);
    if (error_ != 0) return;
    actionsReady_ = true;
    error_ = posix_spawnattr_init(&attributes_);
    if (error_ != 0) return;
    attributesReady_ = true;

    // Descriptors the caller forgot to mark close-on-exec (sockets, lock
    // files) must not leak into a program run as root.
    error_ = posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
    if (error_ != 0) return;

    // Threads of the service block signals for their signal thread and may
    // ignore SIGPIPE; the child must not inherit either.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    error_ = posix_spawnattr_setsigmask(&attributes_, &none);
    if (error_ == 0) error_ = posix_spawnattr_setsigdefault(&attributes_, &all);
    if (error_ == 0) {
      error_ = posix_spawnattr_setflags(&attributes_,
                                        POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
  }
  ~SpawnSettings() {
    if (attributesReady_) posix_spawnattr_destroy(&attributes_);
    if (actionsReady_) posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnSettings(const SpawnSettings&) = delete;
  SpawnSettings& operator=(const SpawnSettings&) = delete;

  int error() const { return error_; }
  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attributes() const { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
  bool actionsReady_ = false, attributesReady_ = false;
  int error_ = 0;
};

// Waits for this one child only: waitpid(-1) would steal the exit status
// of children other parts of the program wait for.
void ReapWhenEnded(pid_t pid) {
  try {
    std::thread([pid] {
      int status;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error& e) {
    DiagLogf(Severity::kError, "process %d started, but no thread can wait for it (%s)", pid,
             e.what());
  }
}

ProcessStart Failed(int error) { return ProcessStart{false, error, -1}; }

// Spawns argv (null-terminated) with the shared child set-up.
ProcessStart Spawn(std::vector<char*>& argv) {
  SpawnSettings settings;
  if (settings.error() != 0) return Failed(settings.error());
  pid_t pid = -1;
  const int error = posix_spawnp(&pid, argv.front(), settings.actions(), settings.attributes(),
                                 argv.data(), environ);
  if (error != 0) return Failed(error);
  return ProcessStart{true, 0, pid};
}

// The end of one child as its reaping thread learns it; shared, since the
// starter may stop waiting long before the child ends.
struct ChildEnd {
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  int status = 0;
};

int ExitStatusOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return status;
}

}  // namespace

std::vector<std::string> SplitCommandLine(std::string_view commandLine) {
  std::vector<std::string> words;
  std::size_t at = SkipBlanks(commandLine, 0);
  if (at == commandLine.size()) return words;

  words.emplace_back();
  at = ReadProgramName(commandLine, at, words.back());
  for (at = SkipBlanks(commandLine, at); at < commandLine.size();
       at = SkipBlanks(commandLine, at)) {
    words.emplace_back();
    at = ReadArgument(commandLine, at, words.back());
  }
  return words;
}

ProcessStart StartProcess(std::string_view commandLine) {
  std::vector<std::string> words = SplitCommandLine(commandLine);
  if (words.empty() || words.front().empty()) return Failed(EINVAL);
  std::vector<char*> argv;
  for (std::string& word : words) {
    if (word.find('\0') != std::string::npos) return Failed(EINVAL);
    argv.push_back(word.data());
  }
  argv.push_back(nullptr);

  const ProcessStart start = Spawn(argv);
  if (start.ok) ReapWhenEnded(start.pid);
  return start;
}

ProgramRun RunProgram(const std::vector<std::string>& argv, int waitMs) {
  ProgramRun run;
  if (argv.empty() || argv.front().empty()) {
    run.error = EINVAL;
    return run;
  }
  std::vector<std::string> words = argv;
  std::vector<char*> pointers;
  for (std::string& word : words) {
    if (word.find('\0') != std::string::npos) {
      run.error = EINVAL;
      return run;
    }
    pointers.push_back(word.data());
  }
  pointers.push_back(nullptr);

  const ProcessStart start = Spawn(pointers);
  if (!start.ok) {
    run.error = start.error;
    return run;
  }
  run.started = true;
  run.pid = start.pid;

  auto end = std::make_shared<ChildEnd>();
  const pid_t pid = start.pid;
  try {
    std::thread([pid, end] {
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      const std::lock_guard<std::mutex> lock(end->mutex);
      end->done = true;
      end->status = status;
      end->ended.notify_all();
    }).detach();
  } catch (const std::system_error& e) {
    DiagLogf(Severity::kError, "process %d started, but no thread can wait for it (%s)", pid,
             e.what());
    return run;
  }

  std::unique_lock<std::mutex> lock(end->mutex);
  if (end->ended.wait_for(lock, std::chrono::milliseconds(waitMs < 0 ? 0 : waitMs),
                          [&end] { return end->done; })) {
    run.exited = true;
    run.exitStatus = ExitStatusOf(end->status);
  }
  return run;
}

}  // namespace hx5

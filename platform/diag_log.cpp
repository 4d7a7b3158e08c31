#include "platform/diag_log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>

#include "platform/cp932.h"
#include "platform/registry.h"

namespace hx5 {

namespace {

std::mutex fileMutex;

// Set while a message is on its way, so a report from the registry store
// cannot call back into the log.
thread_local bool logging = false;

const char* SeverityName(Severity severity) {
  switch (severity) {
    case Severity::kInfo: return "INFO";
    case Severity::kWarning: return "WARNING";
    case Severity::kError: return "ERROR";
  }
  return "ERROR";
}

int SyslogPriority(Severity severity) {
  switch (severity) {
    case Severity::kInfo: return LOG_INFO;
    case Severity::kWarning: return LOG_WARNING;
    case Severity::kError: return LOG_ERR;
  }
  return LOG_ERR;
}

// One call is one line: control characters become blanks. Trail bytes of
// Shift-JIS are never below 0x40, so this cannot split a character.
std::string OneLine(std::string_view text) {
  std::string line(text);
  for (char& c : line) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && c != '\t') || byte == 0x7F) c = ' ';
  }
  return line;
}

void ToSyslog(Severity severity, const std::string& utf8) {
  static std::once_flag opened;
  std::call_once(opened, [] { openlog("HX5UC", LOG_PID, LOG_DAEMON); });
  syslog(SyslogPriority(severity), "%s", utf8.c_str());
}

bool WriteAll(int fd, const std::string& line) {
  const char* p = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    const ssize_t n = write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

int LockFile(int fd, int operation) {
  int result;
  do {
    result = flock(fd, operation);
  } while (result != 0 && errno == EINTR);
  return result;
}

// Moves the file open as fd, full for a line of lineSize, to "<path>.1".
// Writers of other processes that found it full at the same time wait on
// its lock and then see that it has moved: it moves once, never a second
// time over the full one. False when it cannot be moved.
bool MoveAside(int fd, const std::string& path, std::uint32_t limit, std::size_t lineSize) {
  if (LockFile(fd, LOCK_EX) != 0) return false;
  bool moved = true;
  struct stat opened, named;
  if (fstat(fd, &opened) == 0 && stat(path.c_str(), &named) == 0 &&
      opened.st_dev == named.st_dev && opened.st_ino == named.st_ino &&
      static_cast<std::uint64_t>(opened.st_size) + lineSize > limit) {
    moved = rename(path.c_str(), (path + ".1").c_str()) == 0;
  }
  LockFile(fd, LOCK_UN);
  return moved;
}

// Appends text whole or not at all: a write that the disk cuts short is
// taken back, so no half line stays for the next one to be glued to. The
// lock keeps the file's end where this writer found it until then.
bool AppendWhole(int fd, const std::string& text) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  if (WriteAll(fd, text)) return true;
  const int error = errno;
  while (ftruncate(fd, st.st_size) != 0 && errno == EINTR) {
  }
  errno = error;
  return false;
}

std::string Stamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  return stamp;
}

// Lines that went to syslog because the file could not take them; the
// first line the file takes again says how many (under fileMutex).
std::string divertedFile;
std::uint64_t divertedLines = 0;

bool ToFile(const std::string& path, std::uint32_t limit, Severity severity,
            const std::string& utf8) {
  const std::string stamp = Stamp();
  std::string text = stamp + " " + SeverityName(severity) + " " + utf8 + "\n";

  std::lock_guard<std::mutex> lock(fileMutex);
  if (divertedFile != path) {
    divertedFile = path;
    divertedLines = 0;
  }
  if (divertedLines > 0) {
    text = stamp + " WARNING " + std::to_string(divertedLines) + " line" + (divertedLines == 1 ? "" : "s") +
           " went to syslog while this file could not be written\n" + text;
  }
  // A second round only when another process filled the new file at once.
  for (int attempt = 0; attempt < 3; ++attempt) {
    int fd;
    do {
      fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) break;
    if (LockFile(fd, LOCK_EX) != 0) {
      close(fd);
      break;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
      close(fd);
      break;
    }
    // A line longer than the limit stands alone in a file of its own.
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size == 0 || size + text.size() <= limit) {
      const bool written = AppendWhole(fd, text);
      close(fd);  // lets the lock go
      if (!written) break;
      divertedLines = 0;
      return true;
    }
    LockFile(fd, LOCK_UN);
    const bool moved = MoveAside(fd, path, limit, text.size());
    close(fd);
    if (!moved) break;
  }
  ++divertedLines;
  return false;
}

std::uint32_t FileLimit(const RegistryStore& registry) {
  const std::optional<std::uint32_t> limit = registry.GetDword(kProductKey, "EventLogFileLimit");
  if (!limit) return kDiagLogFileLimit;
  if (*limit >= kDiagLogFileLimitMin && *limit <= kDiagLogFileLimitMax) return *limit;
  static std::atomic<bool> reported{false};
  if (!reported.exchange(true)) {
    ToSyslog(Severity::kWarning, "\"EventLogFileLimit\" " + std::to_string(*limit) +
                                     " is outside " + std::to_string(kDiagLogFileLimitMin) + "-" +
                                     std::to_string(kDiagLogFileLimitMax) + "; " +
                                     std::to_string(kDiagLogFileLimit) + " is used");
  }
  return kDiagLogFileLimit;
}

}  // namespace

void DiagLog(Severity severity, std::string_view text) {
  const std::string utf8 = cp932::ToUtf8(OneLine(text));
  if (logging) {
    ToSyslog(severity, utf8);
    return;
  }
  struct Guard {
    Guard() { logging = true; }
    ~Guard() { logging = false; }
  } guard;
  const RegistryStore registry(RegistryStore::Reporting::kQuiet);
  const std::string file = registry.GetString(kProductKey, "EventLogFile").value_or(std::string());
  // A log file that cannot be written must not swallow the message.
  if (file.empty() || !ToFile(file, FileLimit(registry), severity, utf8)) ToSyslog(severity, utf8);
}

void DiagLogf(Severity severity, const char* format, ...) {
  std::string text(256, '\0');
  for (;;) {
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text.data(), text.size(), format, args);
    va_end(args);
    if (n < 0) {
      text = format;
      break;
    }
    if (static_cast<std::size_t>(n) < text.size()) {
      text.resize(static_cast<std::size_t>(n));
      break;
    }
    text.resize(static_cast<std::size_t>(n) + 1);
  }
  DiagLog(severity, text);
}

}  // namespace hx5

#include "platform/diag_log.h"

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>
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

bool ToFile(const std::string& path, Severity severity, const std::string& utf8) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  const std::string line = std::string(stamp) + " " + SeverityName(severity) + " " + utf8 + "\n";

  std::lock_guard<std::mutex> lock(fileMutex);
  int fd;
  do {
    fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  const char* p = line.data();
  std::size_t left = line.size();
  bool ok = true;
  while (left > 0) {
    const ssize_t n = write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  close(fd);
  return ok;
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
  const std::string file = RegistryStore(RegistryStore::Reporting::kQuiet)
                               .GetString(kProductKey, "EventLogFile")
                               .value_or(std::string());
  // A log file that cannot be written must not swallow the message.
  if (file.empty() || !ToFile(file, severity, utf8)) ToSyslog(severity, utf8);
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

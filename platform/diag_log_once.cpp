/*
 * Keeps a bounded list of subjects already told and logs a line only when its subject is not on
 * it. Search and insertion share one lock, so of several threads reporting the same subject at
 * once a single one goes on to DiagLog, which runs after the lock is released. Forgetting a
 * subject takes it off the list.
 */
#include "platform/diag_log_once.h"

#include <cstdarg>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>

namespace hx5 {

namespace {

struct Told {
  std::mutex mutex;
  std::deque<std::string> subjects;  // oldest first; few, so searched in order
};

Told& TheTold() {
  static Told told;
  return told;
}

}  // namespace

bool DiagLogOnce(Severity severity, std::string_view subject, std::string_view text) {
  {
    Told& told = TheTold();
    std::lock_guard guard(told.mutex);
    for (const std::string& known : told.subjects) {
      if (known == subject) return false;
    }
    // Makes room before adding, so the list stays within the cap. A repeated subject does not move
    // to the back: age counts from its first line.
    if (told.subjects.size() >= kDiagLogOnceSubjects) told.subjects.pop_front();
    told.subjects.emplace_back(subject);
  }
  DiagLog(severity, text);
  return true;
}

bool DiagLogOncef(Severity severity, std::string_view subject, const char* format, ...) {
  char buffer[1024];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return DiagLogOnce(severity, subject, n < 0 ? std::string_view(format) : std::string_view(buffer));
}

void ForgetDiagLogOnce(std::string_view subject) {
  Told& told = TheTold();
  std::lock_guard guard(told.mutex);
  for (auto it = told.subjects.begin(); it != told.subjects.end(); ++it) {
    if (*it == subject) {
      told.subjects.erase(it);
      // A subject is listed at most once, and erase has made the iterator invalid.
      return;
    }
  }
}

void ResetDiagLogOnce() {
  Told& told = TheTold();
  std::lock_guard guard(told.mutex);
  told.subjects.clear();
}

}  // namespace hx5

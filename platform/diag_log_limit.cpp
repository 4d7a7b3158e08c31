/*
 * Thins out repeated log lines by keeping, for each reason and sender, the tick of the last logged
 * line and a count of those held back since. A call finds its entry under one mutex, then either
 * counts the line and returns, or resets the entry and hands the line to DiagLog. The count is
 * told by the next line logged for the same key.
 */
#include "platform/diag_log_limit.h"

#include <cstdarg>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>

#include "platform/time_source.h"

namespace hx5 {

namespace {

struct Entry {
  std::uint32_t loggedAt = 0;  // tick of the last logged line
  std::uint64_t leftOut = 0;   // lines held back since
};

struct Limits {
  std::mutex mutex;
  std::map<std::string, Entry> entries;
};

Limits& TheLimits() {
  static Limits limits;
  return limits;
}

// Makes room for one more entry: first those quiet for a whole interval
// with nothing held back, which would be logged at once anyway.
void Prune(std::map<std::string, Entry>& entries, std::uint32_t now) {
  for (auto it = entries.begin(); it != entries.end();) {
    // Unsigned subtraction survives a wrap of the tick counter: logged at 0xFFFFFF00 and now 0x100
    // gives 512 ms. Entries with a count stay, or the number would be lost.
    const bool quiet = now - it->second.loggedAt >= kDiagLimitIntervalMs && it->second.leftOut == 0;
    it = quiet ? entries.erase(it) : std::next(it);
  }
}

}  // namespace

void DiagLogLimited(Severity severity, std::string_view sender, std::string_view reason,
                    std::string_view text) {
  std::string key(reason);
  // The NUL keeps "ab" + "c" and "a" + "bc" from making the same key.
  key += '\0';
  key += sender;
  std::uint64_t leftOut = 0;
  {
    Limits& limits = TheLimits();
    std::lock_guard guard(limits.mutex);
    const std::uint32_t now = GetTickCount();
    auto it = limits.entries.find(key);
    if (it == limits.entries.end()) {
      if (limits.entries.size() >= kDiagLimitEntries) Prune(limits.entries, now);
      if (limits.entries.size() >= kDiagLimitEntries) {
        // The shared entry is per reason, so the map may pass the cap by one entry for each
        // reason.
        key = std::string(reason) + '\0' + "(many senders)";
        it = limits.entries.find(key);
      }
    }
    if (it == limits.entries.end()) {
      limits.entries.emplace(key, Entry{now, 0});
    } else if (now - it->second.loggedAt < kDiagLimitIntervalMs) {
      ++it->second.leftOut;
      return;
    } else {
      leftOut = it->second.leftOut;
      it->second = Entry{now, 0};
    }
  }
  // The mutex is free again here, so a slow log write does not hold up other senders.
  if (leftOut == 0) {
    DiagLog(severity, text);
    return;
  }
  std::string line(text);
  line += " (" + std::to_string(leftOut) + " more like it from this sender were not logged)";
  DiagLog(severity, line);
}

void DiagLogLimitedf(Severity severity, std::string_view sender, std::string_view reason,
                     const char* format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  DiagLogLimited(severity, sender, reason, n < 0 ? std::string_view(format) : std::string_view(buffer));
}

void ResetDiagLogLimits() {
  Limits& limits = TheLimits();
  std::lock_guard guard(limits.mutex);
  limits.entries.clear();
}

}  // namespace hx5

/*
 * Keeps the last cause and the failure count of each failing path in one map under a mutex, and
 * turns each write outcome into at most one log line. A path enters the map at its first failure
 * and leaves it at its next success. The lock is let go before the log is written, so slow logging
 * holds up no other writer.
 */
#include "platform/write_failures.h"

#include <cstdint>
#include <map>
#include <mutex>

#include "platform/diag_log.h"

namespace hx5::filestore {

namespace {

struct Failing {
  Status cause;
  std::uint64_t failures;
};

std::mutex failingMutex;
// Only the files that fail now, so it holds no more than the program's
// own files that fail at once.
std::map<std::string, Failing> failing;

}  // namespace

bool NoteWriteOutcome(const std::string& path, Status status) {
  std::unique_lock<std::mutex> lock(failingMutex);
  const auto it = failing.find(path);
  if (status == Status::kOk) {
    if (it == failing.end()) return true;
    // Copied first, because erase frees the entry and the log line comes after it.
    const std::uint64_t failures = it->second.failures;
    failing.erase(it);
    lock.unlock();
    DiagLogf(Severity::kInfo, "%s: written again after %llu failed write%s", path.c_str(),
             static_cast<unsigned long long>(failures), failures == 1 ? "" : "s");
    return true;
  }
  if (it != failing.end()) {
    ++it->second.failures;
    if (it->second.cause == status) return false;
    it->second.cause = status;
    lock.unlock();
    DiagLogf(Severity::kError, "%s: still cannot be written, now: %s", path.c_str(), StatusText(status));
    return false;
  }
  // With 256 files kept, a 257th is not entered, so each of its failures comes through here and is
  // logged.
  const bool kept = failing.size() < kFailingFilesKept;
  if (kept) failing.emplace(path, Failing{status, 1});
  lock.unlock();
  DiagLogf(Severity::kError, "%s: cannot be written: %s%s", path.c_str(), StatusText(status),
           kept ? " (logged again when it is written or the cause changes)" : "");
  return false;
}

void ForgetWriteFailures() {
  std::lock_guard<std::mutex> lock(failingMutex);
  failing.clear();
}

}  // namespace hx5::filestore

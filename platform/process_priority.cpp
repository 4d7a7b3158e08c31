#include "platform/process_priority.h"

#include <dirent.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>

#include "platform/diag_log.h"

namespace hx5 {

namespace {

// setpriority on a thread; ESRCH (it ended meanwhile) counts as done.
int SetNice(int tid, int nice) {
  if (setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice) == 0) return 0;
  return errno == ESRCH ? 0 : errno;
}

std::set<int> ListThreads() {
  std::set<int> tids;
  DIR* folder = opendir("/proc/self/task");
  if (folder == nullptr) return tids;
  while (const dirent* entry = readdir(folder)) {
    char* end = nullptr;
    const long tid = std::strtol(entry->d_name, &end, 10);
    if (end != entry->d_name && *end == '\0' && tid > 0) tids.insert(static_cast<int>(tid));
  }
  closedir(folder);
  return tids;
}

}  // namespace

int NativeThreadId() { return static_cast<int>(syscall(SYS_gettid)); }

bool SetProcessNice(int nice) {
  // A thread started by one not yet set would keep the old value: list
  // again until a pass finds no thread that has not been set.
  std::set<int> done;
  int refused = 0, firstError = 0;
  for (int pass = 0; pass < 5; ++pass) {
    bool found = false;
    for (int tid : ListThreads()) {
      if (!done.insert(tid).second) continue;
      found = true;
      if (const int error = SetNice(tid, nice)) {
        ++refused;
        if (firstError == 0) firstError = error;
      }
    }
    if (!found) break;
  }
  if (refused > 0) {
    DiagLogf(Severity::kError, "Priority: nice %d refused for %d of %zu threads: %s", nice,
             refused, done.size(), std::strerror(firstError));
    return false;
  }
  return true;
}

bool SetThreadNice(int nativeThreadId, int nice) {
  if (const int error = SetNice(nativeThreadId, nice)) {
    DiagLogf(Severity::kError, "Priority: nice %d refused for thread %d: %s", nice,
             nativeThreadId, std::strerror(error));
    return false;
  }
  return true;
}

std::optional<int> ThreadNice(int nativeThreadId) {
  errno = 0;
  const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(nativeThreadId));
  if (nice == -1 && errno != 0) return std::nullopt;
  return nice;
}

}  // namespace hx5

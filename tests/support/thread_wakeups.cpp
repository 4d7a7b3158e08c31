/*
 * Reads the thread list, names and switch counts of this process from /proc/self/task. Each call
 * reads afresh, so a thread can end between being listed and being read; its files then read as
 * empty text.
 */
#include "support/thread_wakeups.h"

#include <dirent.h>

#include <fstream>
#include <sstream>
#include <thread>  // also the clocks: <chrono> itself does not compile for CP932

namespace hx5test {

namespace {

std::vector<int> Tasks() {
  std::vector<int> tasks;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (const dirent* entry = readdir(dir)) {
      // Skips "." and "..", on which stoi would throw.
      if (entry->d_name[0] != '.') tasks.push_back(std::stoi(entry->d_name));
    }
    closedir(dir);
  }
  return tasks;
}

std::string TaskFile(int tid, const char* file) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/" + file);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

std::size_t ThreadCount() { return Tasks().size(); }

std::vector<int> ThreadsNamed(const std::string& name) {
  std::vector<int> named;
  for (int tid : Tasks()) {
    std::string comm = TaskFile(tid, "comm");
    // The kernel ends comm with a newline. It also keeps only 15 characters of a name, so a longer
    // one finds no thread.
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    if (comm == name) named.push_back(tid);
  }
  return named;
}

std::uint64_t VoluntarySwitches(int tid) {
  std::istringstream status(TaskFile(tid, "status"));
  const std::string prefix = "voluntary_ctxt_switches:";
  for (std::string line; std::getline(status, line);) {
    // Compared at the start of the line, so "nonvoluntary_ctxt_switches:" does not match.
    if (line.compare(0, prefix.size(), prefix) == 0) return std::stoull(line.substr(prefix.size()));
  }
  return 0;
}

// Sums before and after the sleep over the same list: counts of 10 and 20, then 12 and 20, give 2.
// A thread started meanwhile is not counted.
long long SwitchesOfThreadsNamed(const std::string& name, int realMs) {
  const std::vector<int> threads = ThreadsNamed(name);
  if (threads.empty()) return -1;
  std::uint64_t before = 0;
  for (int tid : threads) before += VoluntarySwitches(tid);
  std::this_thread::sleep_for(std::chrono::milliseconds(realMs));
  std::uint64_t after = 0;
  for (int tid : threads) after += VoluntarySwitches(tid);
  return static_cast<long long>(after - before);
}

}  // namespace hx5test

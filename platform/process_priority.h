// Scheduling priority of the service's threads as nice values. Linux keeps
// the nice value per thread, so a priority for the whole process is set on
// every thread listed in /proc/self/task; threads started later inherit it
// from the thread that starts them.
#pragma once

#include <optional>

namespace hx5 {

// The kernel's id of the calling thread (gettid).
int NativeThreadId();

// Sets nice on every thread of the process. False when a thread refused
// (no permission to raise the priority); that is reported to the
// diagnostic log and the other threads keep their new value.
bool SetProcessNice(int nice);

// Sets nice on one thread of this process; false (and a log line) when refused.
bool SetThreadNice(int nativeThreadId, int nice);

// The nice value of one thread; nullopt when it cannot be read.
std::optional<int> ThreadNice(int nativeThreadId);

}  // namespace hx5

// What /proc tells of this process's threads: how many there are, which
// carry a given name, and how often each was switched out (each time it
// went to sleep or was preempted), so that a test sees a thread that
// wakes up while nothing happens.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace hx5test {

std::size_t ThreadCount();
// Kernel ids of the threads whose name (as NameCurrentThread set it) is name.
std::vector<int> ThreadsNamed(const std::string& name);
// Voluntary plus involuntary context switches of thread tid of this
// process; 0 when it is gone.
std::uint64_t ContextSwitches(int tid);
// The context switches of the threads named name during realMs of real
// time; -1 when no such thread runs.
long long SwitchesOfThreadsNamed(const std::string& name, int realMs);

}  // namespace hx5test

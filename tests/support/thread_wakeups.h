// What /proc tells of this process's threads: how many there are, which
// carry a given name, and how often each went to sleep, so that a test sees
// a thread that wakes up while nothing happens.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace hx5test {

std::size_t ThreadCount();
// Kernel ids of the threads whose name (as NameCurrentThread set it) is name.
std::vector<int> ThreadsNamed(const std::string& name);
// Voluntary context switches of thread tid of this process (each time it
// blocked); 0 when it is gone. Preemptions are left out: on a loaded
// machine they count the load, not the thread's own wake-ups.
std::uint64_t VoluntarySwitches(int tid);
// The voluntary context switches of the threads named name during realMs
// of real time; -1 when no such thread runs.
long long SwitchesOfThreadsNamed(const std::string& name, int realMs);

}  // namespace hx5test

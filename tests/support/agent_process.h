// The service started as a process on a test's root: no service manager
// to notify, no input, its output kept beside the root.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/temp_root.h"

namespace hx5test {

inline std::unique_ptr<ChildProcess> StartAgent(const TempRoot& temp) {
  return std::make_unique<ChildProcess>(std::vector<std::string>{BinDir() + "/hx5agent"},
                                        ChildOptions{.env = EnvironmentWith("NOTIFY_SOCKET", ""),
                                                     .stdinFile = "/dev/null",
                                                     .stdoutFile = temp.base() + "agent.out",
                                                     .stderrFile = temp.base() + "agent.err"});
}

}  // namespace hx5test

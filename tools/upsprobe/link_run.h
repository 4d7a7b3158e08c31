// upsprobe's run mode: the service's UPS link thread on the program
// folder's data, one UPS command sent through it, and what the link posts
// printed as it comes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace upsprobe {

struct DeviceTiming {
  std::uint16_t wink = 0;          // +2 seconds
  std::uint16_t shutdownMinutes = 0;  // +4
  std::uint16_t appTermSeconds = 0;   // +6
  std::uint16_t delaySeconds = 0;     // +8
};

struct RunOptions {
  std::string port;                      // empty: the configuration's
  std::optional<DeviceTiming> timing;    // device 0 on segment 0
  std::vector<std::string> command;      // the command and its arguments
};

// The operation's result (0, 1, 3 or 7), 2 for an unknown command, 7 when
// the link did not come up.
int RunLinkCommand(const RunOptions& options);

}  // namespace upsprobe

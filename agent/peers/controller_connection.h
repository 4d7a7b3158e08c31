// What the member control hands the member sequence of one controller at
// its start, from the configuration record and the member settings; the
// sequence keeps it up to date with what it learns of its controller.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace hx5m {

// How the member names a controller in its texts.
enum ControllerNaming : std::uint8_t {
  kNamedByAddress = 0,    // the configuration record's address
  kNamedByGroup = 1,      // its UPS group name
  kNamedByHostName = 2,   // its host name
};

struct ControllerConnection {
  std::uint16_t port = 0;              // the configuration record's port (0: not known)
  std::string configuredEntry;         // the configuration record's address entry
  // "IPAddress%d": a leading blank stands for the "*" of an identity entry,
  // a leading "@" marks a host name to resolve.
  std::string addressValue;
  std::string identity;                // "MyID%d", its first character a blank
  std::uint16_t index = 0;             // 0-3
  std::uint16_t preferredCount = 1;    // divides the port search, at least 1
  std::uint8_t ownTimingFlag = 0;
  std::array<std::uint8_t, 140> ownTiming{};
  std::string groupName;               // "UGName%d" as read
  std::uint8_t naming = kNamedByAddress;
  std::string hostName;
};

}  // namespace hx5m

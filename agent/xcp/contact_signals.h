// Contact-signal UPSs: no data protocol, just two modem-status lines, power
// failure on CTS and low battery on DCD. The communication type (10 and
// above) says at which level each line is active and how DTR is set. Pure
// functions over the modem-status word, so the link only does the port I/O.
#pragma once

#include <cstdint>
#include <optional>

namespace hx5::contact {

inline constexpr std::uint32_t kCts = 0x10;
inline constexpr std::uint32_t kDsr = 0x20;
inline constexpr std::uint32_t kRing = 0x40;
inline constexpr std::uint32_t kDcd = 0x80;

inline constexpr std::uint8_t kFirstContactType = 10;

struct ContactSettings {
  std::uint32_t powerFailureLevel = 0;  // CTS bit value that means a power failure
  std::uint32_t lowBatteryLevel = 0;    // DCD bit value that means a low battery
  bool dtrOn = true;                    // RTS is always on
  bool lowBatteryUsed = false;
  std::uint8_t modelClass = 1;
  bool passesShutdownDelay = true;
};

// The settings of communication type commType; lowBatteryByte is byte +0 of
// the configuration record (0: the low-battery line is ignored).
ContactSettings ContactSettingsFor(std::uint8_t commType, std::uint8_t lowBatteryByte);

struct ContactLines {
  bool powerFailure = false;
  bool lowBattery = false;  // the line's level, also when the alarm is not used
};
ContactLines ReadContactLines(const ContactSettings& settings, std::uint32_t modemStatus);

// Flag bytes 3 and 4 of the status-flag block and their start times.
struct ContactFlags {
  std::uint8_t powerFailureFlag = 0;  // 2 while the power has failed
  std::uint8_t lowBatteryFlag = 0;    // 1 low battery, 2 low battery on a failed power
  std::uint32_t powerFailureSince = 0;
  std::uint32_t lowBatterySince = 0;
};
// One poll: sets the flags from the lines, starting each time when its state
// begins and clearing it when the state ends.
void UpdateContactFlags(const ContactSettings& settings, const ContactLines& lines, std::uint32_t now,
                        ContactFlags& flags);

// The delay to pass to the control for a switch-off of segment, or empty
// when this mode refuses it (the switch-off byte +1 of the configuration is 0,
// or a segment other than 0).
std::optional<std::uint32_t> ContactShutdownDelay(const ContactSettings& settings,
                                                  std::uint8_t switchOffByte, std::uint32_t segment,
                                                  std::uint32_t delay);

}  // namespace hx5::contact

// The serial port of a contact-signal UPS: opened with the control lines
// its communication type asks for, then read for its modem-status lines at
// every poll. The link thread turns the lines into alarms and flags.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "agent/xcp/contact_signals.h"
#include "platform/serial_port.h"

class CHx5mConfigData;

namespace hx5::contact {

inline constexpr int kContactOpen = 0;
inline constexpr int kContactOpenFailed = 7;

inline constexpr int kPowerFailureAlarm = 59;
inline constexpr int kLowBatteryAlarm = 56;

// The alarms a contact-signal UPS reports: the power failure, and the low
// battery when the configuration uses that line (byte +0 non-zero).
std::vector<int> ContactSupportedAlarms(std::uint8_t lowBatteryByte);

class ContactSignalPort {
 public:
  // portFailed marks the port failure in the UPS record.
  explicit ContactSignalPort(std::function<void()> portFailed);

  // Takes the port name and communication type from config; kContactOpen
  // or kContactOpenFailed. Failures are logged once a streak.
  int Open(const CHx5mConfigData& config);
  void Close();
  bool IsOpen() const { return port_.IsOpen(); }

  // The lines now; empty when the port is no longer usable (port failure
  // marked) or the modem status cannot be read.
  std::optional<ContactLines> Read();

  const ContactSettings& settings() const { return settings_; }

 private:
  std::function<void()> portFailed_;
  SerialPort port_;
  ContactSettings settings_;
};

}  // namespace hx5::contact

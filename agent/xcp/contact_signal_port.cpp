/*
 * Watches a UPS that signals over the modem lines of a serial port. Open picks the settings for
 * the configured type and drives the output lines; Read then interprets the modem status by those
 * same settings, so a changed configuration takes effect only at the next Open.
 */
#include "agent/xcp/contact_signal_port.h"

#include <utility>

#include "common/records/config_data.h"

namespace hx5::contact {

namespace {
constexpr std::uint32_t kOpenBaud = 1200;
}  // namespace

std::vector<int> ContactSupportedAlarms(std::uint8_t lowBatteryByte) {
  if (lowBatteryByte != 0) return {kLowBatteryAlarm, kPowerFailureAlarm};
  return {kPowerFailureAlarm};
}

ContactSignalPort::ContactSignalPort(std::function<void()> portFailed)
    : portFailed_(std::move(portFailed)) {}

int ContactSignalPort::Open(const CHx5mConfigData& config) {
  // Read at every open: the type may have changed since the last one.
  settings_ = ContactSettingsFor(config.GetCommunicationType(),
                                 config.GetU8(CHx5mConfigData::kLowBatterySignalField));
  const std::string portName =
      config.GetText(CHx5mConfigData::kUpsPortField, CHx5mConfigData::kPortTextSize);
  if (!port_.Open(portName, kOpenBaud)) {
    // Retried every few seconds: the reason is logged once a streak.
    port_.SetOpenErrorsLogged(false);
    portFailed_();
    return kContactOpenFailed;
  }
  // Turned on again after a success, so the first failure of the next streak is logged.
  port_.SetOpenErrorsLogged(true);
  port_.SetBreak(false);
  port_.SetRts(true);
  port_.SetDtr(settings_.dtrOn);
  return kContactOpen;
}

void ContactSignalPort::Close() { port_.Close(); }

// Empty in two cases: an unusable port, which also reports the port failure, and a failed status
// query, which does not.
std::optional<ContactLines> ContactSignalPort::Read() {
  if (!port_.IsUsable()) {
    portFailed_();
    return std::nullopt;
  }
  std::uint32_t status = 0;
  if (!port_.ModemStatus(&status)) return std::nullopt;
  return ReadContactLines(settings_, status);
}

}  // namespace hx5::contact

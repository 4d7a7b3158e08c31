/*
 * Turns the communication type and modem-status word of a contact-signal UPS into alarm flags with
 * start times. The settings are worked out from the type first; each poll then compares the two
 * lines with them and updates the caller's flags. The functions keep no state of their own.
 */
#include "agent/xcp/contact_signals.h"

namespace hx5::contact {

// The type's bits encode the polarities: bit 1 set means the power-failure
// line is active low (T = 10: CTS low is a failure, T = 13: CTS high), bit 0
// set means the low-battery line is active high.
ContactSettings ContactSettingsFor(std::uint8_t commType, std::uint8_t lowBatteryByte) {
  ContactSettings settings;
  settings.powerFailureLevel = (commType & 0x02) != 0 ? 0 : kCts;
  settings.lowBatteryLevel = (commType & 0x01) != 0 ? kDcd : 0;
  // Types 10 to 13 give on and 14 to 17 off: 14 - 2 = 12 has bit 2 set.
  settings.dtrOn = ((commType - 2) & 0x04) == 0;
  settings.lowBatteryUsed = lowBatteryByte != 0;
  settings.modelClass = commType >= 10 && commType <= 17 ? 1 : 4;
  // False for 18 to 25, since 18 + 6 = 24 has bit 3 set.
  settings.passesShutdownDelay = ((commType + 6) & 0x08) == 0;
  return settings;
}

ContactLines ReadContactLines(const ContactSettings& settings, std::uint32_t modemStatus) {
  ContactLines lines;
  lines.powerFailure = (modemStatus & kCts) == settings.powerFailureLevel;
  lines.lowBattery = (modemStatus & kDcd) == settings.lowBatteryLevel;
  return lines;
}

void UpdateContactFlags(const ContactSettings& settings, const ContactLines& lines, std::uint32_t now,
                        ContactFlags& flags) {
  if (lines.powerFailure) {
    flags.powerFailureFlag = 2;
    // Zero means not started, so polls at 100 and 105 leave 100.
    if (flags.powerFailureSince == 0) flags.powerFailureSince = now;
  } else {
    flags.powerFailureFlag = 0;
    flags.powerFailureSince = 0;
  }
  if (lines.lowBattery && settings.lowBatteryUsed) {
    // Reads the power flag set above, so that step must come first.
    flags.lowBatteryFlag = flags.powerFailureFlag != 0 ? 2 : 1;
    if (flags.lowBatterySince == 0) flags.lowBatterySince = now;
  } else {
    flags.lowBatteryFlag = 0;
    flags.lowBatterySince = 0;
  }
}

std::optional<std::uint32_t> ContactShutdownDelay(const ContactSettings& settings,
                                                  std::uint8_t switchOffByte, std::uint32_t segment,
                                                  std::uint32_t delay) {
  if (switchOffByte == 0 || segment != 0) return std::nullopt;
  // A delay of 0 is still an accepted switch-off, unlike the empty result above.
  return settings.passesShutdownDelay ? delay : 0;
}

}  // namespace hx5::contact

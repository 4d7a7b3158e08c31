// The UPS's state as pages poll it: the contact signals (149) and the
// power state (163, whose layout the self-test running notice 165 shares).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "console/wire/payload_fields.h"

namespace hx5console::wire {

inline constexpr std::size_t kContactSignalsSize = 64;
inline constexpr std::size_t kPowerStateSize = 512;

struct ContactSignal {
  bool valid = false;
  bool normal = false;     // false: the signal is active (abnormal)
  std::uint8_t kind = 0;   // 1 warning, 2 alarm
};

// [0] power failure, [1] battery low.
using ContactSignals = std::array<ContactSignal, 2>;

Payload EncodeContactSignalsRequest();
ContactSignals DecodeContactSignals(std::span<const std::uint8_t> payload);

enum UpsPowerState : std::uint16_t {
  kPowerCharging = 0,
  kPowerDischarging = 1,
  kPowerFloating = 2,
  kPowerChargeComplete = 3,
  kPowerUnknown = 4,
  kPowerNoCommunication = 5,
};

struct PowerStateReport {
  std::uint16_t firstIndex = 0;
  std::uint16_t secondIndex = 0;
  std::uint16_t powerState = 0;  // UpsPowerState
  std::uint32_t time = 0;        // seconds since 1970
};

// 163; secondIndex 0xFFFF: all.
Payload EncodePowerStateRequest(std::uint16_t firstIndex, std::uint16_t secondIndex);
// 163's reply and 165.
PowerStateReport DecodePowerStateReport(std::span<const std::uint8_t> payload);

}  // namespace hx5console::wire

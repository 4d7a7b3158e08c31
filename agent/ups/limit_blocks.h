// The UPS's limits block (type 6, command 0x36) and settings block (type
// 12, command 0x3C): the nominal values, the firmware number and the texts
// of the information block. A field is taken only when the block's data
// reach it; a short block leaves the fields it does not reach as they were.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace hx5::ups {

struct UpsLimitValues {
  std::optional<std::uint16_t> firmwareNumber;    // V0, offset 0
  std::optional<std::uint16_t> frequencyWindow;   // V6, offset 6
  std::optional<std::uint16_t> nominalVoltage;    // V8, offset 8
  std::optional<std::uint16_t> nominalFrequency;  // V10, offset 10
  std::optional<std::uint16_t> statusWord;        // offset 14: present enables the status bits
  std::optional<std::uint16_t> modelWord;         // offset 16: bit 0 model class, bits 2-4 status
  std::optional<std::string> firstText;           // offset 48, 16 bytes
  std::optional<std::string> secondText;          // offset 64, 16 bytes

  bool operator==(const UpsLimitValues&) const = default;
};

// Nothing is read when the identification gave a limits-block size of 0.
void DecodeLimitsBlock(std::span<const std::uint8_t> data, std::uint16_t limitsBlockSize, UpsLimitValues& values);

struct UpsSettingValues {
  // The numbers count as present only when non-zero.
  std::optional<std::uint16_t> nominalInputVoltage;    // offset 0
  std::optional<std::uint16_t> nominalInputFrequency;  // offset 2
  std::optional<std::uint32_t> outputValue;            // offset 4, u16 x 50
  std::string firmwareSuffix;                          // offset 6, 2 bytes
  std::optional<std::uint16_t> outputFrequencyWindow;  // offset 8
  std::optional<std::uint16_t> inputLowLimit;          // offset 18
  std::optional<std::uint16_t> inputHighLimit;         // offset 20
  std::optional<std::uint8_t> batterySlot24Value;      // offset 25
  std::optional<std::uint8_t> batterySlot23Value;      // offset 26

  bool operator==(const UpsSettingValues&) const = default;
};

void DecodeSettingsBlock(std::span<const std::uint8_t> data, UpsSettingValues& values);

}  // namespace hx5::ups

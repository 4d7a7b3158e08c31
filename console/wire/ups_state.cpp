/*
 * Builds the requests for contact signals and power state and decodes their replies into small
 * structs. Both decoders accept a payload of whatever length, fields past its end coming out as
 * zero or false.
 */
#include "console/wire/ups_state.h"

namespace hx5console::wire {

namespace {

// Three parallel runs of bytes, one byte per signal: signal 1 is read from offsets 5, 25 and 45.
constexpr std::size_t kSignalValidOffset = 4;
constexpr std::size_t kSignalStateOffset = 24;
constexpr std::size_t kSignalKindOffset = 44;
constexpr std::size_t kPowerStateTimeOffset = 508;
constexpr std::uint16_t kNoSignalIndex = 0xFFFF;  // -1 in 16 bits

}  // namespace

Payload EncodeContactSignalsRequest() {
  return PayloadWriter(kContactSignalsSize).U16(0, kNoSignalIndex).U16(2, kNoSignalIndex).Take();
}

ContactSignals DecodeContactSignals(std::span<const std::uint8_t> payload) {
  const PayloadReader reader(payload);
  ContactSignals signals;
  for (std::size_t i = 0; i < signals.size(); ++i) {
    // A signal past the end is neither valid nor normal, so normal means something only once valid
    // is set.
    signals[i] = {.valid = reader.U8(kSignalValidOffset + i) != 0,
                  .normal = reader.U8(kSignalStateOffset + i) != 0,
                  .kind = reader.U8(kSignalKindOffset + i)};
  }
  return signals;
}

Payload EncodePowerStateRequest(std::uint16_t firstIndex, std::uint16_t secondIndex) {
  return PayloadWriter(kPowerStateSize).U16(0, firstIndex).U16(2, secondIndex).Take();
}

PowerStateReport DecodePowerStateReport(std::span<const std::uint8_t> payload) {
  const PayloadReader reader(payload);
  // The time fills the last four bytes of the full 512; bytes 6 to 507 are not read.
  return {.firstIndex = reader.U16(0),
          .secondIndex = reader.U16(2),
          .powerState = reader.U16(4),
          .time = reader.U32(kPowerStateTimeOffset)};
}

}  // namespace hx5console::wire

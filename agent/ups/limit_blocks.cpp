/*
 * Decodes two UPS data blocks into optional values. Each decoder wraps the received bytes in a
 * bounds-checking reader and names the offset and the target of each field, so a short block needs
 * no special case. The caller keeps the value structures between reads, which is why an unreached
 * field holds its earlier value.
 */
#include "agent/ups/limit_blocks.h"

#include "common/records/record_fields.h"

namespace hx5::ups {

namespace {

constexpr std::size_t kTextSize = 16;

// Field access that refuses any field the data do not reach.
class BlockFields {
 public:
  explicit BlockFields(std::span<const std::uint8_t> data) : data_(data) {}

  bool Reaches(std::size_t offset, std::size_t size) const {
    // The offset is compared first because the sizes are unsigned: with 20 bytes and offset 26, 20
    // - 26 would wrap to a huge number and pass.
    return offset <= data_.size() && data_.size() - offset >= size;
  }
  void U16(std::size_t offset, std::optional<std::uint16_t>& field) const {
    if (Reaches(offset, 2)) field = hx5::fields::ReadU16(data_.data(), offset);
  }
  // A zero that was received clears the field, while a field out of reach is left alone.
  void NonZeroU16(std::size_t offset, std::optional<std::uint16_t>& field) const {
    if (!Reaches(offset, 2)) return;
    const std::uint16_t value = hx5::fields::ReadU16(data_.data(), offset);
    field = value != 0 ? std::optional(value) : std::nullopt;
  }
  void U8(std::size_t offset, std::optional<std::uint8_t>& field) const {
    if (Reaches(offset, 1)) field = data_[offset];
  }
  void Text(std::size_t offset, std::size_t size, std::string& field) const {
    if (Reaches(offset, size)) field = hx5::fields::ReadText(data_.data(), offset, size);
  }
  void Text(std::size_t offset, std::size_t size, std::optional<std::string>& field) const {
    if (Reaches(offset, size)) field = hx5::fields::ReadText(data_.data(), offset, size);
  }

 private:
  std::span<const std::uint8_t> data_;
};

}  // namespace

void DecodeLimitsBlock(std::span<const std::uint8_t> data, std::uint16_t limitsBlockSize, UpsLimitValues& values) {
  if (limitsBlockSize == 0) return;
  const BlockFields fields(data);
  fields.U16(0, values.firmwareNumber);
  fields.U16(6, values.frequencyWindow);
  fields.U16(8, values.nominalVoltage);
  fields.U16(10, values.nominalFrequency);
  fields.U16(14, values.statusWord);
  fields.U16(16, values.modelWord);
  fields.Text(48, kTextSize, values.firstText);
  fields.Text(64, kTextSize, values.secondText);
}

void DecodeSettingsBlock(std::span<const std::uint8_t> data, UpsSettingValues& values) {
  const BlockFields fields(data);
  fields.NonZeroU16(0, values.nominalInputVoltage);
  fields.NonZeroU16(2, values.nominalInputFrequency);
  // The value goes through a local, so the reach is tested here; otherwise a short block would
  // look like a zero and clear outputValue. A raw 46 gives 2300.
  if (fields.Reaches(4, 2)) {
    std::optional<std::uint16_t> raw;
    fields.NonZeroU16(4, raw);
    values.outputValue = raw ? std::optional<std::uint32_t>(*raw * 50u) : std::nullopt;
  }
  fields.Text(6, 2, values.firmwareSuffix);
  fields.NonZeroU16(8, values.outputFrequencyWindow);
  fields.NonZeroU16(18, values.inputLowLimit);
  fields.NonZeroU16(20, values.inputHighLimit);
  fields.U8(25, values.batterySlot24Value);
  fields.U8(26, values.batterySlot23Value);
}

}  // namespace hx5::ups

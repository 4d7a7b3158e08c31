// What the serial UPS tells about itself: the identification block (type 1),
// the model block (0x43, type 19) and the rate list (0x42, type 18), decoded
// from reply data; plus the model record written from the identification.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class CHx5mModelData;

namespace hx5::xcp {

inline constexpr std::size_t kMaxModelText = 79;
inline constexpr std::size_t kAlarmMapCapacity = 32;
inline constexpr std::size_t kRateListSize = 16;

struct UpsIdData {
  bool valid = false;  // set once the alarm map was read
  bool hasSecondCpuVersion = false;
  std::array<std::uint8_t, 2> secondCpuVersion{};
  bool hasRating = false;
  std::uint32_t rating = 0;  // VA
  std::string modelText;     // at most kMaxModelText bytes, cut at a character boundary
  std::vector<std::uint8_t> meterMap;
  bool hasAlarmMap = false;
  std::uint8_t alarmMapLength = 0;  // never above kAlarmMapCapacity
  std::array<std::uint8_t, kAlarmMapCapacity> alarmMap{};
  std::uint16_t limitsBlockSize = 0;
};

// Decodes a type-1 block. A field reaching past the data ends the decoding
// and keeps what was read before it; a longer alarm map than the 32-byte
// bitmap is cut to 32 bytes.
UpsIdData DecodeIdBlock(std::span<const std::uint8_t> data);

// The model class after identification: from the first u16 of the model
// block when it names a known family, else from bit 0 of byte 16 of the
// type-6 block (2 when set, 3 when clear). modelValue is empty when the
// model block could not be read.
std::uint8_t ModelClassFromModelBlock(std::optional<std::uint16_t> modelValue,
                                      std::uint8_t limitsByte16);
// The first u16 of a model block's data, empty when it holds fewer bytes.
std::optional<std::uint16_t> ModelBlockValue(std::span<const std::uint8_t> data);

using RateList = std::array<std::uint16_t, kRateListSize>;
// The rates a serial port of this system can run at.
bool IsSettableRate(std::uint32_t rate);
// The rates of a type-18 block (count at byte 1, u16 from byte 2), keeping
// only those the port can set, sorted from high to low, empty slots 0.
RateList DecodeRateList(std::span<const std::uint8_t> data,
                        const std::function<bool(std::uint32_t)>& settable = IsSettableRate);
// The rate to switch to: the highest listed when above the current one.
std::optional<std::uint16_t> NegotiatedRate(const RateList& rates, std::uint16_t currentRate);

// Fills the in-memory model record: the product text and the first 21 bytes
// of the model text (which may fill the field without a terminator).
void FillModelRecord(CHx5mModelData& record, std::string_view modelText);

}  // namespace hx5::xcp

#include "common/records/access_code_text.h"

#include <cstring>

#include "common/records/byte_scrambler.h"
#include "platform/cp932.h"

namespace {

constexpr std::size_t kCodeTextSize = 48;

}  // namespace

std::array<std::uint8_t, kAccessCodeRecordSize> ScrambledAccessCodeRecord(std::string_view code) {
  std::array<std::uint8_t, kAccessCodeRecordSize> record{};
  hx5::cp932::CopyToField(reinterpret_cast<char*>(record.data()), kCodeTextSize, code);
  ScrambleBytes(record.data(), record.size());
  return record;
}

std::string AccessCodeText(const std::uint8_t* scrambledRecord) {
  std::array<std::uint8_t, kAccessCodeRecordSize> record{};
  std::memcpy(record.data(), scrambledRecord, record.size());
  UnscrambleBytes(record.data(), record.size());
  const char* text = reinterpret_cast<const char*>(record.data());
  return std::string(text, hx5::cp932::FieldLength(text, kCodeTextSize));
}

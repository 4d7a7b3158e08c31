/*
 * Builds and reads 50-byte access-code records: the code is laid as text into a zeroed local
 * record, and the whole record, padding included, then passes through the scrambler.
 */
#include "common/records/access_code_text.h"

#include <algorithm>
#include <cstring>

#include "common/records/byte_scrambler.h"
#include "common/records/record_fields.h"

namespace {

using Record = std::array<std::uint8_t, kAccessCodeRecordSize>;

Record Scrambled(Record record) {
  ScrambleBytes(record.data(), record.size());
  return record;
}

}  // namespace

Record ScrambledAccessCodeRecord(std::string_view code) {
  Record record{};
  hx5::fields::WriteText(record.data(), 0, kAccessCodeTextSize, code);
  return Scrambled(record);
}

Record ScrambledFullWidthAccessCode(std::string_view code) {
  Record record{};
  hx5::fields::WriteFullWidthText(record.data(), 0, record.size(), code);
  return Scrambled(record);
}

std::string AccessCodeText(const std::uint8_t* scrambledRecord, std::size_t textSize) {
  Record record{};
  // The work is done on a copy, so the caller's record stays scrambled; it must hold 50 bytes even
  // when textSize is smaller.
  std::memcpy(record.data(), scrambledRecord, record.size());
  UnscrambleBytes(record.data(), record.size());
  return hx5::fields::ReadText(record.data(), 0, std::min(textSize, record.size()));
}

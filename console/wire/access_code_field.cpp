/*
 * Turns an access code into its scrambled 50-byte field and back; both directions run over the
 * whole field, so the zero padding is scrambled with the text.
 */
#include "console/wire/access_code_field.h"

#include <cstring>

#include "common/records/byte_scrambler.h"
#include "platform/cp932.h"

namespace hx5console::wire {

AccessCodeField ScrambledCodeField(std::string_view code) {
  AccessCodeField field{};
  const std::size_t length = hx5::cp932::CutLength(code, field.size());
  std::memcpy(field.data(), code.data(), length);
  ScrambleBytes(field.data(), field.size());
  return field;
}

// Unscrambles a copy, because the work is done in place and the caller's field stays scrambled.
std::string CodeFieldText(const AccessCodeField& field) {
  AccessCodeField clear = field;
  UnscrambleBytes(clear.data(), clear.size());
  const char* text = reinterpret_cast<const char*>(clear.data());
  return std::string(text, hx5::cp932::FieldLength(text, clear.size()));
}

}  // namespace hx5console::wire

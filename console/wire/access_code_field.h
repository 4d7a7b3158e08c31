// AccessCodeField: an access code as the console keeps and sends it, 50
// bytes of Shift-JIS text zero-padded and passed through ScrambleBytes. A
// code of all 50 bytes has no NUL. For codes the service can store (up to
// 47 bytes) the field equals the service's own access-code record.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/records/access_code_text.h"

namespace hx5console::wire {

using AccessCodeField = std::array<std::uint8_t, kAccessCodeRecordSize>;

// The scrambled field of code, cut at a character boundary to 50 bytes.
inline AccessCodeField ScrambledCodeField(std::string_view code) { return ScrambledFullWidthAccessCode(code); }
// The code text of a scrambled field: up to its NUL, at most 50 bytes.
inline std::string CodeFieldText(const AccessCodeField& field) {
  return AccessCodeText(field.data(), field.size());
}

}  // namespace hx5console::wire

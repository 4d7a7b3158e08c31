// The access-code record of a code text, as the configuration record
// stores it and as consoles send it (telegrams 123, 197 and the shutdown
// requests): 48 bytes of text and a u16 of 0, through the byte scrambler.
// A console keeps the code in the same 50 bytes, its text taking all of
// them; for codes of up to 47 bytes the two forms are equal.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/records/access_code.h"

// Bytes of text in the service's record (the u16 follows).
inline constexpr std::size_t kAccessCodeTextSize = 48;

// The scrambled record of code (cut to 47 bytes at a character boundary).
std::array<std::uint8_t, kAccessCodeRecordSize> ScrambledAccessCodeRecord(std::string_view code);
// The console's form: cut to 50 bytes at a character boundary, a code of
// all 50 bytes without a NUL.
std::array<std::uint8_t, kAccessCodeRecordSize> ScrambledFullWidthAccessCode(std::string_view code);
// The code text of a scrambled record: up to its NUL, at most textSize
// bytes (the console's form: kAccessCodeRecordSize).
std::string AccessCodeText(const std::uint8_t* scrambledRecord, std::size_t textSize = kAccessCodeTextSize);

// The access-code record of a code text, as the configuration record
// stores it and as consoles send it (telegrams 123, 197 and the shutdown
// requests): 48 bytes of text and a u16 of 0, through the byte scrambler.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/records/access_code.h"

// The scrambled record of code (cut to 47 bytes at a character boundary).
std::array<std::uint8_t, kAccessCodeRecordSize> ScrambledAccessCodeRecord(std::string_view code);
// The code text of a scrambled record.
std::string AccessCodeText(const std::uint8_t* scrambledRecord);

// Shift-JIS (code page 932) text: the programs keep text as these bytes.
// Conversion uses iconv's "CP932", which, unlike "SHIFT_JIS", leaves 0x5C
// and 0x7E as backslash and tilde.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace hx5::cp932 {

// True for the first byte of a two-byte character (0x81-0x9F, 0xE0-0xFC).
bool IsLeadByte(unsigned char c);

// Conversions. Bytes or characters that cannot be converted become '?'.
std::string ToUtf8(std::string_view text);
std::string FromUtf8(std::string_view utf8);
std::u16string ToUtf16(std::string_view text);      // UTF-16LE code units
std::string FromUtf16(std::u16string_view utf16);

// The longest prefix length <= maxBytes that does not end inside a
// two-byte character.
std::size_t CutLength(std::string_view text, std::size_t maxBytes);
std::string Cut(std::string_view text, std::size_t maxBytes);

// Copies text into a fixed field of fieldSize bytes: cut at a character
// boundary to fieldSize - 1 bytes and NUL-terminated. fieldSize 0 writes
// nothing.
void CopyToField(char* field, std::size_t fieldSize, std::string_view text);

// Length of a NUL-terminated text inside a fixed field, never reading past
// fieldSize bytes.
std::size_t FieldLength(const char* field, std::size_t fieldSize);

// Searches that only match at character boundaries, so a trail byte is
// never taken for the start of a match. npos when not found.
std::size_t Find(std::string_view text, std::string_view needle, std::size_t from = 0);
std::size_t FindNoCase(std::string_view text, std::string_view needle, std::size_t from = 0);

// Comparisons without case: only ASCII letters that are whole characters
// are folded; bytes of two-byte characters compare as they are.
int CompareNoCase(std::string_view a, std::string_view b);
bool EqualsNoCase(std::string_view a, std::string_view b);
bool StartsWithNoCase(std::string_view text, std::string_view prefix);

}  // namespace hx5::cp932

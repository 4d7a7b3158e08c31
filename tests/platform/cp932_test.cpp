#include "platform/cp932.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace cp932 = hx5::cp932;
using std::string_view;

// UTF-8 bytes of a u8 literal (ordinary literals are Shift-JIS here).
std::string Utf8(std::u8string_view text) { return std::string(text.begin(), text.end()); }

TEST(Cp932Test, LiteralsAreShiftJis) {
  // The cases below rely on this: both characters end in a 0x5C trail byte.
  EXPECT_EQ(std::string("ソ表"), "\x83\x5C\x95\x5C");
}

TEST(Cp932Test, ConvertsBothWaysWithCodePage932Mappings) {
  struct Case {
    const char* cp932;
    std::u8string_view utf8;
    std::u16string_view utf16;
  };
  const Case cases[] = {
      {"ソ表~\\", u8"ソ表~\\", u"ソ表~\\"},  // 0x5C and 0x7E stay ASCII
      {"plain ASCII", u8"plain ASCII", u"plain ASCII"},
      {"ｱｲｳ", u8"ｱｲｳ", u"ｱｲｳ"},           // half-width katakana
      {"①～－", u8"①～－", u"①～－"},        // NEC row, full-width tilde and minus
      {"", u8"", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf8(c.utf8));
    EXPECT_EQ(cp932::ToUtf8(c.cp932), Utf8(c.utf8));
    EXPECT_EQ(cp932::FromUtf8(Utf8(c.utf8)), c.cp932);
    EXPECT_EQ(cp932::ToUtf16(c.cp932), c.utf16);
    EXPECT_EQ(cp932::FromUtf16(c.utf16), c.cp932);
  }
}

TEST(Cp932Test, UnconvertibleInputBecomesQuestionMarkAndConversionGoesOn) {
  struct Case {
    string_view cp932;
    std::u8string_view utf8;
  };
  const Case toUtf8[] = {
      {"a\x80" "b", u8"a?b"},          // not a character
      {"a\x83", u8"a?"},               // lead byte cut off at the end
      {"\x83\n" "b", u8"?\nb"},        // broken pair keeps the line break
      {"\xFD" "ソ", u8"?ソ"},
  };
  for (const Case& c : toUtf8) {
    EXPECT_EQ(cp932::ToUtf8(c.cp932), Utf8(c.utf8));
    // The same replacements towards UTF-16.
    EXPECT_EQ(cp932::FromUtf16(cp932::ToUtf16(c.cp932)), cp932::FromUtf8(Utf8(c.utf8)));
  }

  const Case fromUtf8[] = {
      {"a?b", u8"a\U0001F600b"},  // not in the code page
      {"a?b", u8"a\u00E9b"},
  };
  for (const Case& c : fromUtf8) EXPECT_EQ(cp932::FromUtf8(Utf8(c.utf8)), c.cp932);
  EXPECT_EQ(cp932::FromUtf8("a\xFF" "b"), "a?b");           // invalid UTF-8
  EXPECT_EQ(cp932::FromUtf8("ok\xE3\x81"), "ok?");          // cut off at the end

  EXPECT_EQ(cp932::FromUtf16(u"a\U0001F600b"), "a?b");      // one '?' for a surrogate pair
  const char16_t lone[] = {u'a', 0xD800, u'b'};
  EXPECT_EQ(cp932::FromUtf16(std::u16string_view(lone, 3)), "a?b");
}

TEST(Cp932Test, IsLeadByteRanges) {
  for (int c = 0; c < 256; ++c) {
    bool lead = (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
    EXPECT_EQ(cp932::IsLeadByte(static_cast<unsigned char>(c)), lead) << c;
  }
}

TEST(Cp932Test, CutNeverSplitsATwoByteCharacter) {
  const string_view text = "aソb表";  // a 83 5C b 95 5C
  const std::size_t expected[] = {0, 1, 1, 3, 4, 4, 6, 6};
  for (std::size_t max = 0; max < std::size(expected); ++max) {
    SCOPED_TRACE(max);
    EXPECT_EQ(cp932::CutLength(text, max), expected[max]);
    EXPECT_EQ(cp932::Cut(text, max), text.substr(0, expected[max]));
  }
}

TEST(Cp932Test, CopyToFieldCutsAtBoundaryAndClearsTheRest) {
  struct Case {
    std::size_t fieldSize;
    string_view expected;  // whole field
  };
  const Case cases[] = {
      {5, string_view("aソ\0\0", 5)},
      {4, string_view("aソ\0", 4)},
      {3, string_view("a\0\0", 3)},  // ソ would need bytes 1-2, only 1 is free
      {1, string_view("\0", 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fieldSize);
    char field[8];
    std::memset(field, 'x', sizeof field);
    cp932::CopyToField(field, c.fieldSize, "aソ");
    EXPECT_EQ(string_view(field, c.fieldSize), c.expected);
    EXPECT_EQ(field[c.fieldSize], 'x');  // nothing written past the field
  }
  char untouched = 'x';
  cp932::CopyToField(&untouched, 0, "abc");
  EXPECT_EQ(untouched, 'x');
}

TEST(Cp932Test, FieldLengthStopsAtNulOrFieldEnd) {
  const char field[4] = {'a', 'b', '\0', 'c'};
  EXPECT_EQ(cp932::FieldLength(field, 4), 2u);
  const char full[3] = {'a', 'b', 'c'};
  EXPECT_EQ(cp932::FieldLength(full, 3), 3u);
}

TEST(Cp932Test, FindMatchesOnlyAtCharacterBoundaries) {
  struct Case {
    string_view text, needle;
    std::size_t from, expected, expectedNoCase;
  };
  constexpr std::size_t npos = string_view::npos;
  const Case cases[] = {
      {"ソ", "\\", 0, npos, npos},              // trail byte 0x5C is no backslash
      {"表\\x", "\\", 0, 2, 2},
      {"C:\\表\\", "\\", 3, 5, 5},
      {"ソ", "\x83", 0, npos, npos},            // no match ending inside a character
      {"\x83\x61", "A", 0, npos, npos},         // trail byte 'a' is not a letter
      {"ソHX5um", "hx5UM", 0, npos, 2},
      {"xABx", "ab", 0, npos, 1},
      {"abab", "ab", 1, 2, 2},
      {"abc", "", 1, 1, 1},
      {"ab", "abc", 0, npos, npos},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " / " + std::string(c.needle));
    EXPECT_EQ(cp932::Find(c.text, c.needle, c.from), c.expected);
    EXPECT_EQ(cp932::FindNoCase(c.text, c.needle, c.from), c.expectedNoCase);
  }
}

TEST(Cp932Test, NoCaseFoldsOnlySingleByteLetters) {
  struct Case {
    string_view a, b;
    int expected;  // sign of CompareNoCase
  };
  const Case cases[] = {
      {"HX5UM", "hx5um", 0},
      {"ソ表", "ソ表", 0},
      {"\x83\x41", "\x83\x61", -1},  // two different characters, not one letter in two cases
      {"ａ", "a", 1},                // full-width letters are not ASCII
      {"abc", "ABD", -1},
      {"b", "A", 1},
      {"ab", "A", 1},
      {"z", "ソ", -1},               // bytes compare unsigned
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + std::string(c.b));
    int result = cp932::CompareNoCase(c.a, c.b);
    EXPECT_EQ((result > 0) - (result < 0), c.expected);
    int reverse = cp932::CompareNoCase(c.b, c.a);
    EXPECT_EQ((reverse > 0) - (reverse < 0), -c.expected);
    EXPECT_EQ(cp932::EqualsNoCase(c.a, c.b), c.expected == 0);
  }
}

TEST(Cp932Test, StartsWithNoCase) {
  EXPECT_TRUE(cp932::StartsWithNoCase("HKEY_local_MACHINE\\x", "hkey_LOCAL"));
  EXPECT_TRUE(cp932::StartsWithNoCase("abc", ""));
  EXPECT_FALSE(cp932::StartsWithNoCase("ソ", "\x83"));
  EXPECT_FALSE(cp932::StartsWithNoCase("ab", "abc"));
  EXPECT_FALSE(cp932::StartsWithNoCase("\x83\x61x", "\x83\x41"));
}

}  // namespace

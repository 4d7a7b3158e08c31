/*
 * Splits CP932 lines into fields and compares them with expected lists. A table drives the
 * splitting rules for separators, quotes, blanks and double-byte characters; two further tests
 * cover number conversion, access beyond the last field and reuse of one tokenizer.
 */
#include "common/field_tokenizer.h"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace {

struct SplitCase {
  const char* name;
  std::string_view separators;
  // A view with its own length, so a line can hold a NUL: StopsAtNul passes 7 bytes and expects
  // only the fields before the fourth.
  std::string_view line;
  std::vector<std::string> fields;
};

// Literals are compiled to CP932: "ソ" is 0x83 0x5C and "表" is 0x95 0x5C, so
// both end in the byte of a backslash.
const SplitCase kSplitCases[] = {
    {"EmptyFieldBetweenSeparators", ",", "a,,b", {"a", "", "b"}},
    {"TrailingSeparatorAddsNoField", ",", "a,", {"a"}},
    {"BlankRunSeparatesOnce", " ,", "  x   y", {"x", "y"}},
    {"CommaAfterBlankRunStoresEmptyField", " ,", "x ,z", {"x", "", "z"}},
    {"QuotesProtectSeparator", ",", "\"a,b\",c", {"a,b", "c"}},
    {"QuotesProtectBlanks", " ", "\"a  b\" c", {"a  b", "c"}},
    {"OnlyQuotesGiveOneEmptyField", ",", "\"\"", {""}},
    {"EmptyLineGivesNoField", ",", "", {}},
    {"NewlineSeparatorTrimsLeadingBlanks", "\n", "   leading", {"leading"}},
    {"FieldsTrimmed", ",", " a \t, b\r\n", {"a", "b"}},
    {"TrailByte5CIsNoSeparator", "\\", "\x83\x5C\\x", {"\x83\x5C", "x"}},
    {"TrailByte5CInShiftJisLiterals", "\\", "ソ\\表", {"ソ", "表"}},
    {"TrailByte22IsNoQuote", ",", "\x83\x22" "a,b", {"\x83\x22" "a", "b"}},
    {"TrailByte22InsideQuotes", ",", "\"\x83\x22,\",c", {"\x83\x22,", "c"}},
    {"LeadByteAtEndOfLine", ",", "a,\x83", {"a", "\x83"}},
    {"StopsAtNul", ",", std::string_view("a,b\0c,d", 7), {"a", "b"}},
};

class FieldTokenizerSplit : public testing::TestWithParam<SplitCase> {};

TEST_P(FieldTokenizerSplit, GivesFields) {
  const SplitCase& c = GetParam();
  CHx5mFieldTokenizer tokenizer(c.separators);
  // The count returned by Split is checked here, and GetCount through the loop below, so the two
  // must agree.
  EXPECT_EQ(tokenizer.Split(c.line), static_cast<int>(c.fields.size()));
  std::vector<std::string> fields;
  for (int i = 0; i < tokenizer.GetCount(); ++i) fields.push_back(tokenizer.GetAt(i));
  EXPECT_EQ(fields, c.fields);
}

// The case name becomes part of the test name, so it must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Lines, FieldTokenizerSplit, testing::ValuesIn(kSplitCases),
                         [](const testing::TestParamInfo<SplitCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(FieldTokenizer, ConvertsFieldsAndAnswersEmptyBeyondTheEnd) {
  CHx5mFieldTokenizer tokenizer(",");
  // The blanks around 2.5 are trimmed before the conversion, although only the comma separates.
  ASSERT_EQ(tokenizer.Split("42, 2.5 ,text"), 3);
  EXPECT_EQ(tokenizer.GetLong(0), 42);
  EXPECT_DOUBLE_EQ(tokenizer.GetDouble(1), 2.5);
  EXPECT_STREQ(tokenizer.GetText(2), "text");

  // Below the first index, exactly one past the last, and far beyond. None of them may fail; text
  // comes back empty and numbers as 0.
  for (int beyond : {-1, 3, 100}) {
    EXPECT_STREQ(tokenizer.GetText(beyond), "");
    EXPECT_EQ(tokenizer.GetAt(beyond), "");
    EXPECT_EQ(tokenizer.GetLong(beyond), 0);
    EXPECT_EQ(tokenizer.GetDouble(beyond), 0.0);
  }
}

TEST(FieldTokenizer, SplitReplacesPreviousFields) {
  CHx5mFieldTokenizer tokenizer(",");
  ASSERT_EQ(tokenizer.Split("a,b,c"), 3);
  // Fewer fields than before, so index 1 would still show "b" if the old fields were kept.
  ASSERT_EQ(tokenizer.Split("d"), 1);
  EXPECT_STREQ(tokenizer.GetText(0), "d");
  EXPECT_STREQ(tokenizer.GetText(1), "");
}

}  // namespace

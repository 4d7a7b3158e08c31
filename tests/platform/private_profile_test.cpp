/*
 * Pins down how INI values are read and written, on a temporary file that is new for each test.
 * Written files are compared byte for byte, so spelling, line ends and untouched lines all count.
 * Single values are read through the fixture's Read, which also watches the buffer's bounds. The
 * text is Shift-JIS, where a character can take two bytes, so a result that is cut short must end
 * on a whole character.
 */
#include "platform/private_profile.h"

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_root.h"

namespace {

using hx5::GetPrivateProfileInt;
using hx5::GetPrivateProfileString;
using hx5::WritePrivateProfileString;
using hx5test::ReadFileText;
using hx5test::WriteFileText;

class PrivateProfileTest : public testing::Test {
 protected:
  // The value as read into a buffer of size bytes.
  std::string Read(const char* section, const char* name, const char* def = "default",
                   std::uint32_t size = 64) {
    // One byte more than the callee is told about; it stays 'x' unless something is written past
    // the end.
    std::string buffer(size + 1, 'x');
    std::uint32_t length = GetPrivateProfileString(section, name, def, buffer.data(), size, file_);
    EXPECT_EQ(buffer[size], 'x') << "written past the buffer";
    // The returned length leaves out the closing NUL, so it is at most size - 1.
    EXPECT_EQ(buffer[length], '\0');
    return buffer.substr(0, length);
  }

  hx5test::TempRoot temp_;
  // Built from temp_, so it must be declared after it.
  std::string file_ = temp_.home() + "APP.INI";
};

TEST_F(PrivateProfileTest, FirstWriteCreatesTheFileAndReadsIgnoreCase) {
  EXPECT_EQ(Read("Main", "Port"), "default");
  ASSERT_TRUE(WritePrivateProfileString("Main", "Port", "3071", file_));
  EXPECT_EQ(ReadFileText(file_), "[Main]\nPort=3071\n");
  // The name is trimmed and matched without case, and the line keeps the spelling it was first
  // written with.
  ASSERT_TRUE(WritePrivateProfileString("MAIN", " port ", "3072", file_));
  // Both characters end in the byte 0x5C, a backslash in ASCII, which must not be taken for an
  // escape.
  ASSERT_TRUE(WritePrivateProfileString("main", "Name", "ソ表", file_));
  EXPECT_EQ(ReadFileText(file_), "[Main]\nPort=3072\nName=ソ表\n");
  EXPECT_EQ(Read("mAiN", "PORT"), "3072");
  EXPECT_EQ(Read("main", "name"), "ソ表");
}

TEST_F(PrivateProfileTest, WriteKeepsCommentsUnknownLinesAndCrLf) {
  const std::string before =
      "; settings\r\n[Main]\r\nPort=1\r\n\r\nthis is not a value\r\n[Other]\r\nx=y\r\n";
  WriteFileText(file_, before);
  ASSERT_TRUE(WritePrivateProfileString("Main", "Port", "2", file_));
  // A new name goes after the section's last value, before the blank line, and takes on the file's
  // CR LF.
  ASSERT_TRUE(WritePrivateProfileString("Main", "New", "3", file_));
  EXPECT_EQ(ReadFileText(file_),
            "; settings\r\n[Main]\r\nPort=2\r\nNew=3\r\n\r\nthis is not a value\r\n[Other]\r\nx=y\r\n");
}

TEST_F(PrivateProfileTest, NullNameDeletesSectionAndNullValueDeletesName) {
  WriteFileText(file_, "[A]\na=1\nb=2\n[B]\nc=3\n");
  ASSERT_TRUE(WritePrivateProfileString("a", "A", nullptr, file_));
  EXPECT_EQ(ReadFileText(file_), "[A]\nb=2\n[B]\nc=3\n");
  ASSERT_TRUE(WritePrivateProfileString("A", nullptr, nullptr, file_));
  EXPECT_EQ(ReadFileText(file_), "[B]\nc=3\n");
  // Deleting from a section that is not there succeeds and must not create it.
  EXPECT_TRUE(WritePrivateProfileString("missing", "x", nullptr, file_));
  EXPECT_EQ(ReadFileText(file_), "[B]\nc=3\n");
}

TEST_F(PrivateProfileTest, ReadsUnquoteAndCutAtCharacterBoundaries) {
  // Blanks around the equals sign and after the closing quote are dropped, while those inside the
  // quotes stay. A quote without a partner is kept as text.
  WriteFileText(file_, "[s]\nquoted = \"  padded \" \nhalf=\"open\nkanji=ソソ\n");
  struct Case {
    const char* name;
    std::uint32_t size;
    std::string expected;
  };
  // One byte of size goes to the closing NUL. "ソソ" takes 4 bytes, so size 4 leaves room for one
  // character and size 2 for none. The default is cut in the same way.
  const Case cases[] = {
      {"quoted", 64, "  padded "},
      {"half", 64, "\"open"},
      {"kanji", 64, "ソソ"},
      {"kanji", 4, "ソ"},  // 3 bytes free: the second character does not fit
      {"kanji", 3, "ソ"},
      {"kanji", 2, ""},
      {"missing", 4, "def"},
      {"missing", 3, "de"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.size));
    EXPECT_EQ(Read("s", c.name, "def", c.size), c.expected);
  }
  EXPECT_EQ(Read("s", "missing", nullptr), "");
}

TEST_F(PrivateProfileTest, NullSectionOrNameListsNamesDoubleNulEnded) {
  // [One] and [one] are one section, listed once in its first spelling with the names of both
  // parts. B repeats b and is dropped.
  WriteFileText(file_, "[One]\nb=1\nB=dup\n[Two]\nソソ=2\n[one]\nc=3\n");
  struct Case {
    const char* section;
    std::uint32_t size;
    std::string expected;  // including the closing NULs
    std::uint32_t length;
  };
  // The length counts the NUL after each name but not the final one: "One", "Two" and their NULs
  // make 8. A cut name still needs its own NUL and the final one, so after "One" a single "T" fits
  // in size 7 but not in 6.
  const Case cases[] = {
      {nullptr, 64, std::string("One\0Two\0\0", 9), 8},
      {nullptr, 6, std::string("One\0\0", 5), 4},
      {nullptr, 7, std::string("One\0T\0\0", 7), 6},
      {"ONE", 64, std::string("b\0c\0\0", 5), 4},
      {"two", 5, std::string("\x83\x5C\0\0", 4), 3},  // cut to whole characters
      {"two", 3, std::string("\0\0", 2), 0},
      {"none", 64, std::string("\0\0", 2), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size));
    std::string buffer(c.size + 1, 'x');
    // The default is passed but must not appear: a section that does not exist gives an empty
    // list.
    std::uint32_t length = GetPrivateProfileString(c.section, c.section ? nullptr : "ignored", "def",
                                                   buffer.data(), c.size, file_);
    EXPECT_EQ(buffer.substr(0, c.expected.size()), c.expected);
    EXPECT_EQ(length, c.length);
    EXPECT_EQ(buffer[c.size], 'x');
  }
}

TEST_F(PrivateProfileTest, GetIntReadsLeadingDecimalDigits) {
  WriteFileText(file_,
                "[n]\nplain=42\nneg=-1\nplus=+7\ntrail=12abc\nword=abc\nempty=\nquoted=\"15\"\n"
                "huge=99999999999\n");
  struct Case {
    const char* name;
    std::uint32_t expected;
  };
  // A negative number wraps to unsigned, while a huge one stops at the maximum; wrapping
  // 99999999999 would give 1215752191. Text without digits reads as 0, and only an empty or
  // missing value yields the default 5.
  const Case cases[] = {
      {"plain", 42},  {"neg", 0xFFFFFFFFu}, {"plus", 7},    {"trail", 12},
      {"word", 0},    {"empty", 5},         {"quoted", 15}, {"huge", 0xFFFFFFFFu},
      {"missing", 5},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GetPrivateProfileInt("n", c.name, 5, file_), c.expected) << c.name;
  }
}

TEST_F(PrivateProfileTest, WriteFailsWithoutTouchingWhatCannotBeRead) {
  EXPECT_FALSE(WritePrivateProfileString("s", "k", "v", temp_.home() + "no/such/folder/A.INI"));
  // A folder in the file's place cannot be read, so it must not be replaced.
  std::filesystem::create_directories(file_);
  EXPECT_FALSE(WritePrivateProfileString("s", "k", "v", file_));
  EXPECT_TRUE(std::filesystem::is_directory(file_));
  // The line break would split the value into two lines of the file, so the write is refused
  // before a file is created.
  EXPECT_FALSE(WritePrivateProfileString("s", "k", "two\nlines", temp_.home() + "B.INI"));
  EXPECT_FALSE(std::filesystem::exists(temp_.home() + "B.INI"));
}

TEST_F(PrivateProfileTest, RewriteKeepsTheFileMode) {
  WriteFileText(file_, "[s]\nk=1\n");
  // Set by hand to a mode unlike the usual 0644 of a new file, so a rewrite that fails to carry it
  // over shows up.
  ASSERT_EQ(chmod(file_.c_str(), 0640), 0);
  ASSERT_TRUE(WritePrivateProfileString("s", "k", "2", file_));
  struct stat st;
  ASSERT_EQ(stat(file_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

}  // namespace

/*
 * Checks the ini text that remembers whether a check's dialog is to be skipped, from reading one
 * key to rewriting the file. SettingsSaySkip reads a file and answers for one kind of check,
 * WithChoice builds the new text in memory, StampLine formats the time line, and RecordChoice
 * carries out the rewrite on disk. WithChoice's result is fed back to SettingsSaySkip, so writer
 * and reader have to agree on which line counts. Bytes that belong to other settings must survive
 * a rewrite. A path that cannot be handled yields false and is left as it was.
 */
#include "alertlib_ui/check_settings.h"

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <regex>

#include <gtest/gtest.h>

#include "support/temp_root.h"

namespace {

using namespace std::string_literals;
using hx5ui::kBrowserCheck;
using hx5ui::kResourceCheck;

struct ReadCase {
  const char* name;
  std::optional<std::string> file;  // nullopt: no file
  hx5ui::CheckKind kind;
  bool skip;
};

TEST(CheckSettings, FirstKeyLineDecides) {
  // The key has to start its line, in exact case and directly followed by the equals sign; section
  // names are not looked at. The first such line decides even when its value is empty, and only
  // the first character of the value counts, so 10 reads as 1. The binary case carries the s
  // suffix because a plain literal would end at its first zero byte. In the huge case 3,145,728 x
  // characters stand before the 0 key on one line, so that line is no key line and the next one,
  // with 1, decides.
  const ReadCase cases[] = {
      {"no file", std::nullopt, kResourceCheck, false},
      {"skip", "[CHK_RESOURCE_DIALOG]\r\nSTAMP=2024/05/01 09:30:00\r\nRESOURCE_SHOW_DIALOG=1\r\n", kResourceCheck, true},
      {"show", "[CHK_RESOURCE_DIALOG]\r\nSTAMP=2024/05/01 09:30:00\r\nRESOURCE_SHOW_DIALOG=0\r\n", kResourceCheck, false},
      {"no key", "[CHK_RESOURCE_DIALOG]\r\n", kResourceCheck, false},
      {"first wins", "RESOURCE_SHOW_DIALOG=0\nRESOURCE_SHOW_DIALOG=1\n", kResourceCheck, false},
      {"empty value wins", "RESOURCE_SHOW_DIALOG=\nRESOURCE_SHOW_DIALOG=1\n", kResourceCheck, false},
      {"any section", "[OTHER]\nRESOURCE_SHOW_DIALOG=1", kResourceCheck, true},
      {"only the first character", "RESOURCE_SHOW_DIALOG=10\n", kResourceCheck, true},
      {"indented", " RESOURCE_SHOW_DIALOG=1\n", kResourceCheck, false},
      {"other case", "resource_show_dialog=1\n", kResourceCheck, false},
      {"longer name", "XRESOURCE_SHOW_DIALOG=1\nRESOURCE_SHOW_DIALOG_X=1\n", kResourceCheck, false},
      {"other check", "IE_VERSION_SHOW_DIALOG=1\r\n", kResourceCheck, false},
      {"browser", "RESOURCE_SHOW_DIALOG=0\r\nIE_VERSION_SHOW_DIALOG=1\r\n", kBrowserCheck, true},
      {"binary lines before", "\0\xff\x81\r\n\0RESOURCE_SHOW_DIALOG=0\n\x81\nRESOURCE_SHOW_DIALOG=1\n"s, kResourceCheck, true},
      {"huge line before", std::string(3 << 20, 'x') + "RESOURCE_SHOW_DIALOG=0\nRESOURCE_SHOW_DIALOG=1\n", kResourceCheck,
       true},
  };
  hx5test::TempRoot temp;
  const std::string path = temp.home() + "HX5Console.ini";
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the previous case's file, so that a case with no file really meets none.
    std::filesystem::remove(path);
    if (c.file) hx5test::WriteFileText(path, *c.file);
    EXPECT_EQ(hx5ui::SettingsSaySkip(path, c.kind), c.skip);
  }
  // Not a plain file: shown, without blocking on a pipe.
  std::filesystem::remove(path);
  // Opening a pipe for reading normally waits for a writer, and none exists here, so a blocking
  // open would hang the test. ASSERT stops the test when the pipe cannot be made, since the checks
  // below would then prove nothing.
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  EXPECT_FALSE(hx5ui::SettingsSaySkip(path, kResourceCheck));
  EXPECT_FALSE(hx5ui::RecordChoice(path, kResourceCheck, true));
  // The pipe has to go first, because a directory cannot be created over it.
  std::filesystem::remove(path);
  std::filesystem::create_directory(path);
  EXPECT_FALSE(hx5ui::SettingsSaySkip(path, kResourceCheck));
}

// Holds no line end: WithChoice adds the one the file uses, as the CRLF and LF cases below show.
constexpr char kStamp[] = "STAMP=2024/05/01 09:30:00";

struct WriteCase {
  const char* name;
  std::string before;
  // Tells a missing file from an empty one, which have the same text: a new file starts straight
  // with the section, an empty one gets a blank line before it.
  bool existed;
  hx5ui::CheckKind kind;
  bool hide;
  std::string after;
};

TEST(CheckSettings, RecordsOnlyStampAndKeyKeepingEveryOtherByte) {
  // With no key line present, a section is appended to an existing file after a blank line. With
  // one present, the first is replaced in place and the stamp goes on the line above, replacing a
  // STAMP line there or being inserted. An unfinished last line is ended first: Interval=5 without
  // a line end gets one LF to close it and one more for the blank line. A key that was the last
  // bytes of the file stays without a line end. Another check's section and stamp stay as they
  // are.
  const WriteCase cases[] = {
      {"new file", "", false, kResourceCheck, true,
       "[CHK_RESOURCE_DIALOG]\r\nSTAMP=2024/05/01 09:30:00\r\nRESOURCE_SHOW_DIALOG=1\r\n"},
      {"empty file", "", true, kResourceCheck, false,
       "\r\n[CHK_RESOURCE_DIALOG]\r\nSTAMP=2024/05/01 09:30:00\r\nRESOURCE_SHOW_DIALOG=0\r\n"},
      {"program settings", "[SETTING]\r\nInterval=5\r\n", true, kResourceCheck, true,
       "[SETTING]\r\nInterval=5\r\n\r\n[CHK_RESOURCE_DIALOG]\r\nSTAMP=2024/05/01 09:30:00\r\nRESOURCE_SHOW_DIALOG=1\r\n"},
      {"LF file without last line end", "[SETTING]\nInterval=5", true, kResourceCheck, true,
       "[SETTING]\nInterval=5\n\n[CHK_RESOURCE_DIALOG]\nSTAMP=2024/05/01 09:30:00\nRESOURCE_SHOW_DIALOG=1\n"},
      {"own lines between others",
       "[A]\r\nx=1\r\n\r\n[CHK_RESOURCE_DIALOG]\r\nSTAMP=2001/01/01 00:00:00\r\nRESOURCE_SHOW_DIALOG=0\r\n\r\n[B]\r\ny=2\r\n",
       true, kResourceCheck, true,
       "[A]\r\nx=1\r\n\r\n[CHK_RESOURCE_DIALOG]\r\nSTAMP=2024/05/01 09:30:00\r\nRESOURCE_SHOW_DIALOG=1\r\n\r\n[B]\r\ny=2\r\n"},
      {"key without section or stamp", "[A]\r\nRESOURCE_SHOW_DIALOG=0\r\nz=3\r\n", true, kResourceCheck, true,
       "[A]\r\nSTAMP=2024/05/01 09:30:00\r\nRESOURCE_SHOW_DIALOG=1\r\nz=3\r\n"},
      {"stamp as first line", "STAMP=2001/01/01 00:00:00\r\nRESOURCE_SHOW_DIALOG=0\r\n", true, kResourceCheck, true,
       "STAMP=2024/05/01 09:30:00\r\nRESOURCE_SHOW_DIALOG=1\r\n"},
      {"key as last bytes", "RESOURCE_SHOW_DIALOG=1", true, kResourceCheck, false,
       "STAMP=2024/05/01 09:30:00\r\nRESOURCE_SHOW_DIALOG=0"},
      {"LF layout", "[CHK_RESOURCE_DIALOG]\nSTAMP=x\nRESOURCE_SHOW_DIALOG=1 ; by hand\n", true, kResourceCheck, false,
       "[CHK_RESOURCE_DIALOG]\nSTAMP=2024/05/01 09:30:00\nRESOURCE_SHOW_DIALOG=0\n"},
      {"first key line only", "RESOURCE_SHOW_DIALOG=1\r\nRESOURCE_SHOW_DIALOG=1\r\n", true, kResourceCheck, false,
       "STAMP=2024/05/01 09:30:00\r\nRESOURCE_SHOW_DIALOG=0\r\nRESOURCE_SHOW_DIALOG=1\r\n"},
      {"beside the browser check",
       "[CHK_IE_VERSION_DIALOG]\r\nSTAMP=2001/01/01 00:00:00\r\nIE_VERSION_SHOW_DIALOG=1\r\n", true, kResourceCheck, true,
       "[CHK_IE_VERSION_DIALOG]\r\nSTAMP=2001/01/01 00:00:00\r\nIE_VERSION_SHOW_DIALOG=1\r\n\r\n"
       "[CHK_RESOURCE_DIALOG]\r\nSTAMP=2024/05/01 09:30:00\r\nRESOURCE_SHOW_DIALOG=1\r\n"},
      {"browser after resource",
       "[CHK_RESOURCE_DIALOG]\r\nSTAMP=2001/01/01 00:00:00\r\nRESOURCE_SHOW_DIALOG=1\r\n\r\n"
       "[CHK_IE_VERSION_DIALOG]\r\nSTAMP=2001/01/01 00:00:00\r\nIE_VERSION_SHOW_DIALOG=1\r\n",
       true, kBrowserCheck, false,
       "[CHK_RESOURCE_DIALOG]\r\nSTAMP=2001/01/01 00:00:00\r\nRESOURCE_SHOW_DIALOG=1\r\n\r\n"
       "[CHK_IE_VERSION_DIALOG]\r\nSTAMP=2024/05/01 09:30:00\r\nIE_VERSION_SHOW_DIALOG=0\r\n"},
      {"binary bytes", "\0\xff\x81\\\r\nRESOURCE_SHOW_DIALOG=0\r\n\x81\r\r\n"s, true, kResourceCheck, true,
       "\0\xff\x81\\\r\nSTAMP=2024/05/01 09:30:00\r\nRESOURCE_SHOW_DIALOG=1\r\n\x81\r\r\n"s},
  };
  hx5test::TempRoot temp;
  const std::string path = temp.home() + "HX5Console.ini";
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string after = hx5ui::WithChoice(c.before, c.existed, c.kind, c.hide, kStamp);
    EXPECT_EQ(after, c.after);
    // What was written is what the next check reads.
    hx5test::WriteFileText(path, after);
    // In the case with two key lines the first becomes 0 and the second stays 1; reading back
    // false shows that both sides pick the first.
    EXPECT_EQ(hx5ui::SettingsSaySkip(path, c.kind), c.hide);
  }
}

TEST(CheckSettings, StampIsLocalTimeWithFixedWidths) {
  // Zeroes the fields not set below. tm_year counts from 1900 and tm_mon from 0, so month 0 has to
  // print as 01, and the one-digit values have to be padded to two.
  std::tm time{};
  time.tm_year = 2024 - 1900;
  time.tm_mon = 0;
  time.tm_mday = 2;
  time.tm_hour = 3;
  time.tm_min = 4;
  time.tm_sec = 5;
  EXPECT_EQ(hx5ui::StampLine(time), "STAMP=2024/01/02 03:04:05");
}

TEST(CheckSettings, RecordChoiceRewritesTheFileWithTheCurrentTime) {
  hx5test::TempRoot temp;
  const std::string path = temp.home() + "HX5Console.ini";
  hx5test::WriteFileText(path, "[SETTING]\r\nInterval=5\r\n");
  // A mode narrower than the usual default, so the check at the end can tell whether the rewrite
  // kept the file's permissions.
  chmod(path.c_str(), 0600);
  ASSERT_TRUE(hx5ui::RecordChoice(path, kResourceCheck, true));
  // The stamp is the real time of the call, so only its shape can be matched. Seconds may go up to
  // 69 in the pattern, which leaves room for a leap second of 60.
  const std::regex expected(
      "\\[SETTING\\]\r\nInterval=5\r\n\r\n\\[CHK_RESOURCE_DIALOG\\]\r\n"
      "STAMP=20[0-9]{2}/[01][0-9]/[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9]\r\nRESOURCE_SHOW_DIALOG=1\r\n");
  EXPECT_TRUE(std::regex_match(hx5test::ReadFileText(path), expected)) << hx5test::ReadFileText(path);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(CheckSettings, UnreadableOrOversizedFileIsLeftAlone) {
  hx5test::TempRoot temp;
  // A directory under the settings name gives a path that exists but has no text to read.
  const std::string folder = temp.home() + "HX5Console.ini";
  std::filesystem::create_directory(folder);
  EXPECT_FALSE(hx5ui::RecordChoice(folder, kResourceCheck, true));
  EXPECT_TRUE(std::filesystem::is_directory(folder));

  const std::string big = temp.home() + "HXWConsole.ini";
  // The key line comes first and could be rewritten, so the refusal is due to the size alone:
  // 17,825,792 x characters follow it. The text is kept to compare the whole file afterwards.
  const std::string contents = "RESOURCE_SHOW_DIALOG=0\r\n" + std::string(17 << 20, 'x');
  hx5test::WriteFileText(big, contents);
  EXPECT_FALSE(hx5ui::RecordChoice(big, kResourceCheck, true));
  EXPECT_EQ(hx5test::ReadFileText(big), contents);

  // Both refusals have to leave their path in the diagnostic log, as the caller gets nothing but
  // false.
  const std::string log = temp.DiagLogText();
  EXPECT_NE(log.find(folder), std::string::npos) << log;
  EXPECT_NE(log.find(big), std::string::npos) << log;
}

}  // namespace

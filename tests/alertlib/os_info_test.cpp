/*
 * Tests the path from an os-release file to the two texts the exported call hands out: the parser,
 * the file reader, and the composing of name and version, with the kernel's name as fallback. A
 * temporary root takes the place of the system's own, so each case writes its own files there and
 * then looks into that root's diagnostic log for warnings. A fresh root per case keeps the
 * warnings of one case out of the next.
 */
#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "alertlib/hxaact.h"
#include "platform/host_info.h"
#include "platform/os_release.h"
#include "support/temp_root.h"

namespace {

// File contents must be UTF-8 whatever the literals' character set is.
std::string Utf8(const char8_t* text) { return reinterpret_cast<const char*>(text); }

// The full text expected when no file names a system. It is cut to 24 bytes, which with the NUL
// fills the 25-byte field.
std::string KernelFullText() {
  const auto kernel = hx5::KernelNameAndRelease();
  EXPECT_TRUE(kernel.has_value());
  return kernel ? (kernel->name + "(" + kernel->release + ")").substr(0, 24) : "";
}

std::string KernelName() {
  const auto kernel = hx5::KernelNameAndRelease();
  return kernel ? kernel->name : "";
}

constexpr std::size_t kCallerBufferSize = 52;  // what the programs pass
// Not zero, so that even a stray NUL written past a field is noticed.
constexpr char kUntouched = '\x55';

struct OsTexts {
  std::string full, shortName;
};

// Calls through the exported name with the callers' buffer size and checks
// that nothing is written past the 25- and 48-byte fields.
OsTexts CallGetRegOsInfo() {
  // The call does not learn the buffer size. Of the 52 bytes, 27 behind the full text and 4 behind
  // the short name must keep their filler.
  char full[kCallerBufferSize], shortName[kCallerBufferSize];
  std::memset(full, kUntouched, sizeof full);
  std::memset(shortName, kUntouched, sizeof shortName);
  D_cm_GetRegOsInfo(full, shortName);
  for (std::size_t i = 25; i < kCallerBufferSize; ++i) EXPECT_EQ(full[i], kUntouched) << "full[" << i << "]";
  for (std::size_t i = 48; i < kCallerBufferSize; ++i) EXPECT_EQ(shortName[i], kUntouched) << "short[" << i << "]";
  // The bounded length keeps the read inside the field even if the NUL were missing.
  return {std::string(full, strnlen(full, 25)), std::string(shortName, strnlen(shortName, 48))};
}

struct OsCase {
  const char* name;
  // Without a value the file is not created at all, which differs from a file that exists but
  // names no system.
  std::optional<std::string> etcFile, usrLibFile;
  std::string full, shortName;  // Shift-JIS; empty: what the kernel says
  bool warns = false;
};

TEST(GetRegOsInfo, ComposesOsTexts) {
  // The literal is split before "ELF" because a hex escape takes in all hex digits that follow,
  // and E is one.
  static const char kJunk[] = "\x7F" "ELF\x02\x01\x00\x00\n\x89PNG\r\n\x1A\n\xFF\xFE=\x00\x01NAME\x80=\"\n=\x00";
  // The explicit length keeps the NUL bytes inside; a plain conversion would stop at the first.
  const std::string junk(kJunk, sizeof kJunk - 1);
  // The files are not merged: where etc has a VERSION_ID but no NAME, both values come from
  // usr/lib. In the long name, X and 11 two-byte characters make 23 bytes and a twelfth would need
  // 25, over the 24 allowed. The short name stops at 46 for the same reason, so no character is
  // cut in half.
  const std::vector<OsCase> cases = {
      {"debian",
       "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n"
       "VERSION=\"12 (bookworm)\"\nID=debian\nHOME_URL=\"https://www.debian.org/\"\n",
       std::nullopt, "Debian GNU/Linux(12)", "Debian GNU/Linux"},
      {"usr/lib when etc has none", std::nullopt, "NAME=\"Fedora Linux\"\nVERSION_ID=40\n", "Fedora Linux(40)",
       "Fedora Linux"},
      {"usr/lib when etc names no system", "VERSION_ID=1\n", "NAME=Alpine\nVERSION_ID=3.19.1\n", "Alpine(3.19.1)",
       "Alpine"},
      {"quotes, escapes, comments, CR LF",
       "# comment\r\n\r\n  NAME='A \"B\" $C'  # note\r\nVERSION_ID=\"1\\\"2\\\\3\"\r\n", std::nullopt,
       "A \"B\" $C(1\"2\\3)", "A \"B\" $C"},
      {"no VERSION_ID", "NAME=Gentoo\n", std::nullopt, "Gentoo", "Gentoo"},
      {"no files", std::nullopt, std::nullopt, "", ""},
      {"no NAME anywhere", "ID=foo\n", "VERSION_ID=2\n", "", ""},
      {"empty NAME", "NAME=\"\"\nVERSION_ID=2\n", std::nullopt, "", ""},
      // 'X' puts a two-byte character across byte 24, 'A' another across byte 47.
      {"long Japanese NAME",
       Utf8(u8"NAME=\"X一二三四五六七八九十百千A甲乙丙丁戊己庚辛壬癸子\"\nVERSION_ID=1\n"), std::nullopt,
       "X一二三四五六七八九十百", "X一二三四五六七八九十百千A甲乙丙丁戊己庚辛壬癸"},
      {"garbled lines skipped", "NAME=Foo\nthis is no assignment\nVERSION_ID=\"7\n", std::nullopt, "Foo", "Foo",
       true},
      {"binary junk", junk, "NAME=Bar\n", "Bar", "Bar", true},
  };
  for (const OsCase& c : cases) {
    SCOPED_TRACE(c.name);
    hx5test::TempRoot root;
    if (c.etcFile) root.WriteRootFile("etc/os-release", *c.etcFile);
    if (c.usrLibFile) root.WriteRootFile("usr/lib/os-release", *c.usrLibFile);

    const OsTexts texts = CallGetRegOsInfo();
    EXPECT_EQ(texts.full, c.full.empty() ? KernelFullText() : c.full);
    EXPECT_EQ(texts.shortName, c.shortName.empty() ? KernelName() : c.shortName);
    // Checked both ways: a case with a missing or incomplete file must not warn, one with garbled
    // lines must.
    EXPECT_EQ(root.DiagLogText().find("WARNING") != std::string::npos, c.warns) << root.DiagLogText();
  }
}

TEST(GetRegOsInfo, AcceptsNullPointers) {
  hx5test::TempRoot root;
  root.WriteRootFile("etc/os-release", "NAME=Debian\nVERSION_ID=12\n");
  char text[kCallerBufferSize] = {};

  D_cm_GetRegOsInfo(nullptr, nullptr);
  D_cm_GetRegOsInfo(text, nullptr);
  EXPECT_STREQ(text, "Debian(12)");
  // Writes over the longer "Debian(12)" in the same buffer, so the check below also proves that
  // the new text is ended.
  D_cm_GetRegOsInfo(nullptr, text);
  EXPECT_STREQ(text, "Debian");
}

TEST(GetRegOsInfo, ReadsTheFileOnEveryCall) {
  hx5test::TempRoot root;
  root.WriteRootFile("etc/os-release", "NAME=Debian\nVERSION_ID=12\n");
  EXPECT_EQ(CallGetRegOsInfo().full, "Debian(12)");
  // Same root, new contents: a value remembered from the first call would still give 12.
  root.WriteRootFile("etc/os-release", "NAME=Debian\nVERSION_ID=13\n");
  EXPECT_EQ(CallGetRegOsInfo().full, "Debian(13)");
}

struct ParseCase {
  const char* name;
  std::string contents;
  hx5::OsReleaseValues expected;
  const char* warning = nullptr;  // text the diagnostic log must hold
};

TEST(ParseOsRelease, ReadsShellAssignments) {
  // Within double quotes a backslash is dropped only before a quote, backslash, dollar or
  // backtick, so \n stays two characters. Single quotes keep every backslash.
  const std::vector<ParseCase> cases = {
      {"comments and blank lines", "# x=1\n\n   \n\tA=1\n", {{"A", "1"}}},
      {"double quotes", "A=\"x \\\"y\\\" \\\\ \\$ \\` \\n\"\n", {{"A", "x \"y\" \\ $ ` \\n"}}},
      {"single quotes", "A='x \\\" $y'\n", {{"A", "x \\\" $y"}}},
      {"unquoted escape", "A=a\\ b\n", {{"A", "a b"}}},
      {"quoted and unquoted runs joined", "A=\"a\"'b'c\n", {{"A", "abc"}}},
      {"trailing comment", "A=1 # note\nB=\"2\"\t# note\n", {{"A", "1"}, {"B", "2"}}},
      {"empty value", "A=\nB=\"\"\n", {{"A", ""}, {"B", ""}}},
      {"later assignment wins", "A=1\nA=2\n", {{"A", "2"}}},
      {"CR LF", "A=1\r\nB=2\r\n", {{"A", "1"}, {"B", "2"}}},
      {"no final newline", "A=1\nB=2", {{"A", "1"}, {"B", "2"}}},
      {"UTF-8 kept", Utf8(u8"A=\"日本\"\n"), {{"A", Utf8(u8"日本")}}},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.name);
    hx5test::TempRoot root;
    EXPECT_EQ(hx5::ParseOsRelease(c.contents, "test-file"), c.expected);
    EXPECT_EQ(root.DiagLogText(), "");
  }
}

TEST(ParseOsRelease, SkipsGarbledLinesAndKeepsTheRest) {
  // An open quote must not run on into the next line, or L=w would be lost. The entry with a NUL
  // gives its length of 4 so that the bytes behind the NUL are kept.
  const std::vector<std::string> garbledLines = {
      "no equals sign",  "=x",        "1A=x",       "A B=x",      "A-B=x",    "A=\"open",
      "A='open",         "A=x y",     "A=\"x\"y z", "A=$(rm -rf)", "A=`id`",  "A=x;y",
      "A=\x01",          "A=\"a\x1B\"", "A=x\\",    std::string("A=\0x", 4), "\xFF\xFE\x80=\x90",
  };
  for (const std::string& garbled : garbledLines) {
    SCOPED_TRACE(garbled);
    hx5test::TempRoot root;
    const hx5::OsReleaseValues values = hx5::ParseOsRelease("K=v\n" + garbled + "\nL=w\n", "test-file");
    EXPECT_EQ(values, (hx5::OsReleaseValues{{"K", "v"}, {"L", "w"}}));
    EXPECT_NE(root.DiagLogText().find("test-file line 2"), std::string::npos) << root.DiagLogText();
  }
}

TEST(ParseOsRelease, JunkFileDoesNotFloodTheLog) {
  hx5test::TempRoot root;
  std::string junk;
  // The length of 12 is needed because the line begins with a NUL.
  for (int i = 0; i < 1000; ++i) junk += std::string("\x00\x9F garbage\x01\n", 12);
  EXPECT_TRUE(hx5::ParseOsRelease(junk, "junk").empty());

  const std::string log = root.DiagLogText();
  std::size_t lines = 0;
  for (char c : log) lines += c == '\n';
  EXPECT_LE(lines, 10u) << log;
  // After the first few warnings the rest are summed up, so 1,000 bad lines leave at most 10 in
  // the log.
  EXPECT_NE(log.find("more garbled lines"), std::string::npos) << log;
}

TEST(ReadOsRelease, RefusesWhatIsNoReadableFile) {
  hx5test::TempRoot root;
  EXPECT_FALSE(hx5::ReadOsRelease(root.root() + "missing"));
  // Linux lets a folder be opened for reading, so a successful open does not prove there is a file
  // to read.
  EXPECT_FALSE(hx5::ReadOsRelease(root.root() + "etc"));  // a folder

  root.WriteRootFile("huge", std::string(1024 * 1024, 'x'));
  EXPECT_FALSE(hx5::ReadOsRelease(root.root() + "huge"));
  EXPECT_NE(root.DiagLogText().find("too large"), std::string::npos);

  root.WriteRootFile("good", "NAME=x\n");
  EXPECT_EQ(hx5::ReadOsRelease(root.root() + "good"), (hx5::OsReleaseValues{{"NAME", "x"}}));
}

}  // namespace

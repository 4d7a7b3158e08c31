/*
 * Checks a store of key=value settings that loads its file on construction, hands out trimmed
 * values and writes changes back. SetValue changes only the copy in memory, and Save carries it to
 * the file. Save works from the file as it is at that moment and replaces the lines whose values
 * changed, so comments, unknown lines and later additions survive. Each test writes Membercnt.cfg
 * into its own temporary home folder and compares bytes after saving, because line ends, quotes
 * and spacing are part of what is checked.
 */
#include "common/member_config_store.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "support/file_access.h"
#include "support/temp_root.h"

namespace {

// The installer's template for a member, as Windows text mode wrote it.
const char kTemplate[] =
    "#Configure Controller Setting Mode\r\n# 0:Set completion\r\n# 1:Unsetting\r\n#\r\n"
    "SetLater=0\r\n"
    "\r\n#Configure Shutdown Control\r\n# 0:Priority Feed\r\n# 1:Priority Shutdown\r\n#\r\n"
    "ShutdownControl=1\r\n"
    "\r\n#\r\n#Configure Multi Controller's IP Address\r\n#\r\n"
    "IPAddress1=192.0.2.3\r\nIPAddress2=192.0.2.6\r\nIPAddress3=\r\nIPAddress4=\r\n"
    "\r\n#\r\n#MyID\r\n#\r\nMyID1=\r\nMyID2=\r\nMyID3=\r\nMyID4=\r\n"
    "\r\n#\r\n#ZEROvaduName\r\n#\r\nUGName1=GROUP A\r\nUGName2=\r\nUGName3=\r\nUGName4=\r\n"
    "\r\n#\r\n#HostName\r\n#\r\nHostName1=\r\nHostName2=\r\nHostName3=\r\nHostName4=\r\n"
    "\r\n#\r\n#Port\r\n#\r\nPort1=3269\r\nPort2=0\r\nPort3=\r\nPort4=\r\n";

class MemberConfigStoreTest : public testing::Test {
 protected:
  std::string Path() const { return temp_.home() + "Membercnt.cfg"; }
  void Write(const std::string& text) const { hx5test::WriteFileText(Path(), text); }
  std::string Read() const { return hx5test::ReadFileText(Path()); }

  hx5test::TempRoot temp_;
};

struct LoadCase {
  const char* name;
  const char* file;
  const char* key;
  const char* value;
};

// Blanks are trimmed before the quotes are dropped, so those inside quotes stay. Only the first
// equals sign separates key from value. In the Shift-JIS row the second byte is 0x5C, a backslash
// in ASCII, and must pass as part of its character.
const LoadCase kLoadCases[] = {
    {"BlanksAroundKeyAndValue", " \tMyID1 \t= \t abc \t\r\n", "MyID1", "abc"},
    {"LineFeedOnly", "A=1\nB=2\n", "B", "2"},
    {"LastLineWithoutLineEnd", "A=1\r\nB=2", "B", "2"},
    {"StrayCarriageReturn", "A=x\r\r\n", "A", "x"},
    {"QuotesAreDropped", "UGName1=\" two words \"\r\n", "UGName1", " two words "},
    {"LeadingQuoteAlone", "UGName1=\"open\r\n", "UGName1", "open"},
    {"EqualsInValue", "AppTermCommand=run a=b\r\n", "AppTermCommand", "run a=b"},
    {"LaterLineWins", "Port1=1\r\nPort1=2\r\n", "Port1", "2"},
    {"CommentIsNoSetting", "#Port1=1\r\n", "Port1", ""},
    {"ShiftJisValue", "UGName1=\x83\x5C\x83\x74\x83\x67\r\n", "UGName1", "\x83\x5C\x83\x74\x83\x67"},
};

TEST_F(MemberConfigStoreTest, LoadTrimsKeysAndValues) {
  for (const LoadCase& c : kLoadCases) {
    SCOPED_TRACE(c.name);
    Write(c.file);
    const CHx5mMemberConfigStore store(Path());
    EXPECT_TRUE(store.IsLoaded());
    EXPECT_EQ(store.GetValue(c.key), c.value);
  }
}

TEST_F(MemberConfigStoreTest, MissingFileIsNotLoadedAndFileWithoutSettingsIs) {
  const CHx5mMemberConfigStore missing(Path());
  EXPECT_FALSE(missing.IsLoaded());
  EXPECT_EQ(missing.GetValue("SetLater"), "");

  Write("# only comments\r\n\r\nno setting here\r\n");
  const CHx5mMemberConfigStore empty(Path());
  // Loaded means that the file could be read, not that it held a setting. A line without an equals
  // sign gives no key.
  EXPECT_TRUE(empty.IsLoaded());
  EXPECT_EQ(empty.GetValue("no setting here"), "");
}

TEST_F(MemberConfigStoreTest, FileIsFoundWhateverItsCase) {
  hx5test::WriteFileText(temp_.home() + "MEMBERCNT.CFG", "MyID1=X\r\n");
  CHx5mMemberConfigStore store(Path());
  ASSERT_TRUE(store.IsLoaded());
  store.SetValue("MyID1", "Y");
  ASSERT_TRUE(store.Save());
  // Save writes to the file that was found, under its own upper-case name, although the store was
  // given another spelling.
  EXPECT_EQ(hx5test::ReadFileText(temp_.home() + "MEMBERCNT.CFG"), "MyID1=Y\r\n");
}

TEST_F(MemberConfigStoreTest, ChangingOneValueKeepsEveryOtherByte) {
  Write(kTemplate);
  CHx5mMemberConfigStore store(Path());
  ASSERT_TRUE(store.IsLoaded());
  store.SetValue("MyID1", "*ABCDEF");
  ASSERT_TRUE(store.Save());
  std::string expected = kTemplate;
  // Eight characters are the whole line with its CR LF. The search includes the line end, so it
  // finds the key with an empty value.
  expected.replace(expected.find("MyID1=\r\n"), 8, "MyID1=*ABCDEF\r\n");
  EXPECT_EQ(Read(), expected);
}

TEST_F(MemberConfigStoreTest, ChangedLineKeepsItsTextUpToTheEqualsAndItsQuotes) {
  Write("  Port1 \t=  3069  \r\nUGName1 = \"OLD\"  \r\nHostName1=host \t\r\n");
  CHx5mMemberConfigStore store(Path());
  store.SetValue("Port1", "3169");
  store.SetValue("UGName1", "NEW GROUP");
  store.SetValue("HostName1", "host");  // unchanged: written back with its trailing blanks
  ASSERT_TRUE(store.Save());
  // A changed line keeps its text up to the equals sign and loses the blanks around the old value.
  // Quotes return only where the old value had them, so Port1 gets none.
  EXPECT_EQ(Read(), "  Port1 \t=3169\r\nUGName1 =\"NEW GROUP\"\r\nHostName1=host \t\r\n");
  // What was written reads back as set.
  const CHx5mMemberConfigStore again(Path());
  EXPECT_EQ(again.GetValue("UGName1"), "NEW GROUP");
}

TEST_F(MemberConfigStoreTest, SaveMergesRunsOfEmptyLinesAndEndsLinesInCrLf) {
  // Comment lines do not separate two empty lines; a setting does.
  Write("A=1\n\n\n#c\n\nB=2\n\nC=3\n  \n\n");
  CHx5mMemberConfigStore store(Path());
  ASSERT_TRUE(store.Save());
  EXPECT_EQ(Read(), "A=1\r\n\r\n#c\r\nB=2\r\n\r\nC=3\r\n  \r\n\r\n");
}

TEST_F(MemberConfigStoreTest, KeysTheFileDoesNotHoldAreNotWritten) {
  Write("A=1\r\n");
  CHx5mMemberConfigStore store(Path());
  EXPECT_EQ(store.GetValue("Absent"), "");
  // Setting a key that the file lacks does not append a line, and Save still succeeds.
  store.SetValue("New", "x");
  ASSERT_TRUE(store.Save());
  EXPECT_EQ(Read(), "A=1\r\n");
}

TEST_F(MemberConfigStoreTest, LinesAddedSinceTheLoadAreKept) {
  Write("A=1\r\n");
  CHx5mMemberConfigStore store(Path());
  // Stands in for another program writing between load and save. Writing back only the lines known
  // at load time would lose B.
  Write("A=1\r\nB=added by another program\r\n");
  store.SetValue("A", "2");
  ASSERT_TRUE(store.Save());
  EXPECT_EQ(Read(), "A=2\r\nB=added by another program\r\n");
}

TEST_F(MemberConfigStoreTest, ValuesThatWouldBreakTheLinesAreNotStored) {
  Write("HostName1=old\r\nIPAddress2=\r\n");
  CHx5mMemberConfigStore store(Path());
  store.SetValue("HostName1", "\n");
  store.SetValue("HostName1", "evil\r\nIPAddress2=198.51.100.66");
  // The explicit length of 5 is needed, since building from the literal alone would stop at the
  // zero byte.
  store.SetValue("HostName1", std::string("nul\0x", 5));
  // A key is held to the same rule as a value.
  store.SetValue("\n", "x");
  EXPECT_EQ(store.GetValue("HostName1"), "old");
  ASSERT_TRUE(store.Save());
  EXPECT_EQ(Read(), "HostName1=old\r\nIPAddress2=\r\n");
}

TEST_F(MemberConfigStoreTest, SaveKeepsTheFilesMode) {
  Write("MyID1=\r\n");
  // A newly created file would take its mode from the umask, so a save that replaces the file has
  // to carry the mode over.
  ASSERT_EQ(chmod(Path().c_str(), 0600), 0);
  CHx5mMemberConfigStore store(Path());
  store.SetValue("MyID1", "X");
  ASSERT_TRUE(store.Save());
  EXPECT_EQ(hx5test::AccessOf(Path())->mode, 0600u);
}

TEST_F(MemberConfigStoreTest, FailedSaveLeavesTheFileAsItWas) {
  Write(kTemplate);
  CHx5mMemberConfigStore store(Path());
  // Long enough to push the file past the limit of 1024 bytes set below.
  store.SetValue("MyID1", std::string(2000, 'x'));

  // A file size limit makes the write fail half-way, for root too.
  rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // By default this signal ends the process. Ignored, it lets the write return an error that Save
  // can report.
  const sighandler_t savedHandler = signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  // Only the soft limit is lowered, so the process may raise it again without privileges.
  small.rlim_cur = 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const bool saved_ok = store.Save();
  // The limit covers the whole process, so it is lifted before the checks and before any later
  // test writes a file.
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, savedHandler);

  EXPECT_FALSE(saved_ok);
  EXPECT_EQ(Read(), kTemplate);
}

TEST_F(MemberConfigStoreTest, SaveOfAVanishedFileFails) {
  Write("A=1\r\n");
  CHx5mMemberConfigStore store(Path());
  // Save needs the existing file for the lines it keeps, and does not create a new one from the
  // values in memory.
  std::remove(Path().c_str());
  EXPECT_FALSE(store.Save());
}

}  // namespace

/*
 * Exercises RegistryStore, which keeps registry keys and values as the sections and lines of a
 * text file. The fixture's store already holds the setting that sends the diagnostic log to a
 * file, so a test can both inspect the stored bytes and read what was reported. Some tests write
 * through the store and look at the file; others write the file by hand and read it through the
 * store. State lives in the file, so a second store object, or another process, must see the same
 * values.
 */
#include "platform/registry.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/temp_root.h"

namespace {

using hx5::kProductKey;
using hx5::RegistryStore;
using hx5test::ReadFileText;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

// Kept apart from the product key, whose section holds the log setting.
constexpr char kKey[] = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Test";

class RegistryTest : public testing::Test {
 protected:
  // The place where a RegistryStore made without a path looks under the temporary root.
  std::string StorePath() const { return temp_.root() + "etc/halvo-nex/registry.ini"; }

  // Store text beginning with the fixture's two lines that route the
  // diagnostic log to its file.
  std::string WithLogSetting(const std::string& rest) const {
    return std::string("[") + kProductKey + "]\nEventLogFile=" + temp_.diagLogPath() + "\n" + rest;
  }
  void WriteStore(const std::string& text) const { hx5test::WriteFileText(StorePath(), text); }

  static unsigned ModeOf(const std::string& path) {
    // A failed stat gives a value that no masked mode can equal, so a missing file fails the
    // comparison.
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : ~0u;
  }

  hx5test::TempRoot temp_;
};

TEST_F(RegistryTest, StringsAndDwordsRoundTripWithoutCase) {
  RegistryStore store;
  ASSERT_TRUE(store.SetString(kProductKey, "PowerOffCommand", "systemctl poweroff"));
  ASSERT_TRUE(store.SetDword(kProductKey, "Retries", 0xBEEF));
  ASSERT_TRUE(store.SetString(kKey, "Name", "表示ソ"));

  // A separate store object shows that the values come from the file and not from the writer's
  // memory.
  RegistryStore reader;
  const char* upper = "HKEY_LOCAL_MACHINE\\SOFTWARE\\HALVO-NEX\\hx5uc";
  EXPECT_EQ(reader.GetString(upper, "POWEROFFCOMMAND"), "systemctl poweroff");
  EXPECT_EQ(reader.GetDword(upper, "retries"), 0xBEEFu);
  EXPECT_EQ(reader.GetString(kKey, "name"), "表示ソ");
  // Each type reads only as itself.
  EXPECT_EQ(reader.GetString(kProductKey, "Retries"), std::nullopt);
  EXPECT_EQ(reader.GetDword(kProductKey, "PowerOffCommand"), std::nullopt);
  EXPECT_EQ(reader.GetString(kProductKey, "Missing"), std::nullopt);
  EXPECT_EQ(reader.GetString("HKEY_LOCAL_MACHINE\\SOFTWARE\\None", "Name"), std::nullopt);
  // Names come back in file order and in their stored spelling, although the key was asked for in
  // another case. EventLogFile is first because the fixture wrote it.
  EXPECT_THAT(reader.ValueNames(upper), ElementsAre("EventLogFile", "PowerOffCommand", "Retries"));

  // Numbers are stored with eight upper-case hex digits, padded with zeros.
  EXPECT_THAT(ReadFileText(StorePath()), HasSubstr("\nRetries=dword:0000BEEF\n"));
  EXPECT_EQ(ModeOf(StorePath() + ".lock"), 0600u);
}

TEST_F(RegistryTest, DwordNeedsExactlyEightHexDigits) {
  // "+1234567" and " 1234567" are eight characters long and would pass a lenient number parser, so
  // length alone is not enough: each character must be a hex digit.
  WriteStore(WithLogSetting(
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Test]\n"  // line 3
      "lower=dword:0000beef\n"
      "upper=DWORD:FFFFFFFF\n"
      "zero=dword:00000000\n"
      "short=dword:1234567\n"  // line 7
      "long=dword:123456789\n"
      "notHex=dword:1234567G\n"
      "empty=dword:\n"
      "signed=dword:+1234567\n"
      "blank=dword: 1234567\n"));  // line 12
  RegistryStore store;
  EXPECT_EQ(store.GetDword(kKey, "lower"), 0xBEEFu);
  EXPECT_EQ(store.GetDword(kKey, "upper"), 0xFFFFFFFFu);
  EXPECT_EQ(store.GetDword(kKey, "zero"), 0u);
  const char* malformed[] = {"short", "long", "notHex", "empty", "signed", "blank"};
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(malformed[i]);
    EXPECT_EQ(store.GetDword(kKey, malformed[i]), std::nullopt);
    // A malformed number is not handed out as a string either; it reads as absent.
    EXPECT_EQ(store.GetString(kKey, malformed[i]), std::nullopt);
    EXPECT_THAT(temp_.DiagLogText(),
                HasSubstr("registry.ini line " + std::to_string(7 + i) + " ignored: bad dword value"));
  }
  EXPECT_THAT(store.ValueNames(kKey), ElementsAre("lower", "upper", "zero"));
}

TEST_F(RegistryTest, GarbledLinesReadAsAbsentAreLoggedOnceAndTheFileStays) {
  // The last line has no line end and must still be read. The overlong line and the bad number
  // stand before it, so it also shows that reading goes on after them.
  const std::string text = WithLogSetting(
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Test]\n"  // line 3
      "good=1\n"
      "\x01\x02junk=x\n"  // line 5
      "no equals here\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Broken\n"
      "inBroken=lost\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Test2]\n"
      "long=" + std::string(5000, 'x') + "\n"  // line 10
      "bad=dword:xyz\r\n"
      "last=ok");
  WriteStore(text);

  // The second round uses a new store, so the memory of what was already logged has to outlive a
  // single store object.
  for (int round = 0; round < 2; ++round) {
    RegistryStore store;
    EXPECT_EQ(store.GetString(kKey, "good"), "1");
    EXPECT_EQ(store.GetString("HKEY_LOCAL_MACHINE\\SOFTWARE\\Test2", "last"), "ok");
    // A value after the unclosed header must belong neither to the key before it nor to the broken
    // one.
    for (const char* name : {"junk", "inBroken"}) {
      EXPECT_EQ(store.GetString(kKey, name), std::nullopt) << name;
      EXPECT_EQ(store.GetString("HKEY_LOCAL_MACHINE\\SOFTWARE\\Broken", name), std::nullopt);
    }
    EXPECT_EQ(store.GetString("HKEY_LOCAL_MACHINE\\SOFTWARE\\Test2", "long"), std::nullopt);
    EXPECT_EQ(store.GetDword("HKEY_LOCAL_MACHINE\\SOFTWARE\\Test2", "bad"), std::nullopt);
  }

  const std::string log = temp_.DiagLogText();
  const char* expected[] = {
      "registry.ini line 5 ignored: control bytes",
      "registry.ini line 6 ignored: no '='",
      "registry.ini line 7 ignored: no ']'",
      "registry.ini line 10 ignored: line too long",
      "registry.ini line 11 ignored: bad dword value",
  };
  for (const char* entry : expected) {
    std::size_t first = log.find(entry);
    EXPECT_NE(first, std::string::npos) << entry;
    // A second hit would mean that the later reads or the second round logged the line again.
    EXPECT_EQ(log.find(entry, first + 1), std::string::npos) << "logged twice: " << entry;
  }
  // Reading must not repair or drop the lines it skipped.
  EXPECT_EQ(ReadFileText(StorePath()), text);
}

TEST_F(RegistryTest, WritesKeepLinesTheyDoNotUnderstand) {
  // Line ends are mixed: the two lines of the log setting end in LF, the rest in CR LF.
  const std::string text = WithLogSetting(
      "; kept comment\r\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Test]\r\n"
      "good=1\r\n"
      "garbage \x7F line\r\n"
      "[unclosed\r\n"
      "orphan=2\r\n");
  WriteStore(text);
  RegistryStore store;
  ASSERT_TRUE(store.SetString(kKey, "GOOD", "2"));
  ASSERT_TRUE(store.SetDword("HKEY_LOCAL_MACHINE\\SOFTWARE\\New", "n", 1));

  std::string expected = text;
  // The value changes in place, so the line keeps its lower-case name and its CR LF even though
  // "GOOD" was written.
  expected.replace(expected.find("good=1"), 6, "good=2");
  // The new key goes at the very end, after the line that belongs to no key, and gets plain LF as
  // the first lines have.
  expected += "[HKEY_LOCAL_MACHINE\\SOFTWARE\\New]\nn=dword:00000001\n";
  EXPECT_EQ(ReadFileText(StorePath()), expected);
}

TEST_F(RegistryTest, DeleteValueAndKey) {
  RegistryStore store;
  const std::string sub = std::string(kKey) + "\\Sub";
  ASSERT_TRUE(store.SetString(kKey, "a", "1"));
  ASSERT_TRUE(store.SetString(kKey, "b", "2"));
  ASSERT_TRUE(store.SetString(sub, "c", "3"));

  EXPECT_TRUE(store.DeleteValue(kKey, "A"));
  EXPECT_EQ(store.GetString(kKey, "a"), std::nullopt);
  EXPECT_EQ(store.GetString(kKey, "b"), "2");
  EXPECT_TRUE(store.DeleteValue(kKey, "a"));  // already gone: nothing to do

  // Each key is a section of its own, so deleting one leaves the keys below it, such as Sub, in
  // place.
  EXPECT_TRUE(store.DeleteKey("hkey_local_machine\\software\\test"));
  EXPECT_EQ(store.GetString(kKey, "b"), std::nullopt);
  EXPECT_EQ(store.GetString(sub, "c"), "3");
  EXPECT_EQ(store.GetString(kProductKey, "EventLogFile"), temp_.diagLogPath());
}

TEST_F(RegistryTest, MissingStoreReadsEmptyAndTheFirstWriteCreatesIt) {
  const std::string path = temp_.base() + "new/etc/registry.ini";
  RegistryStore store(path, RegistryStore::Reporting::kLogErrors);
  EXPECT_EQ(store.GetString(kKey, "a"), std::nullopt);
  EXPECT_TRUE(store.ValueNames(kKey).empty());
  // Reading must not create even the folder.
  EXPECT_FALSE(std::filesystem::exists(temp_.base() + "new"));

  // Two folder levels are missing here, and the write has to make both.
  ASSERT_TRUE(store.SetString(kKey, "a", "1"));
  EXPECT_EQ(ReadFileText(path), std::string("[") + kKey + "]\na=1\n");
  // The store can be read by other users, while its lock file is for the owner alone.
  EXPECT_EQ(ModeOf(path), 0644u);
  EXPECT_EQ(ModeOf(path + ".lock"), 0600u);
  // This store reports errors, so an empty log shows that a missing file does not count as one.
  EXPECT_EQ(temp_.DiagLogText(), "");
}

TEST_F(RegistryTest, RefusedAndFailedWritesReportAndChangeNothing) {
  RegistryStore store;
  const std::string before = ReadFileText(StorePath());
  EXPECT_FALSE(store.SetString(kKey, "a", "dword:00000001"));  // would read back as a number
  // A line break would turn one value into two lines of the file.
  EXPECT_FALSE(store.SetString(kKey, "a", "two\nlines"));
  // The bracket would end the section header early, and the key would read back under another
  // name.
  EXPECT_FALSE(store.SetString("HKEY_LOCAL_MACHINE\\a]b", "a", "1"));
  EXPECT_EQ(ReadFileText(StorePath()), before);

  // A store whose folder cannot be made: a file stands in its way.
  hx5test::WriteFileText(temp_.base() + "blocker", "x");
  RegistryStore blocked(temp_.base() + "blocker/registry.ini", RegistryStore::Reporting::kLogErrors);
  EXPECT_FALSE(blocked.SetString(kKey, "a", "1"));
  // A store that exists but cannot be read is never replaced.
  std::filesystem::create_directories(temp_.base() + "dir.ini");
  // A folder in the store's place exists but cannot be read as a file. Taking it for a missing
  // store would let the write replace it.
  RegistryStore unreadable(temp_.base() + "dir.ini", RegistryStore::Reporting::kLogErrors);
  EXPECT_EQ(unreadable.GetString(kKey, "a"), std::nullopt);
  EXPECT_FALSE(unreadable.SetString(kKey, "a", "1"));
  EXPECT_TRUE(std::filesystem::is_directory(temp_.base() + "dir.ini"));

  // Refusals and failures each leave a message, and those about a file name it, so the stores can
  // be told apart.
  const std::string log = temp_.DiagLogText();
  EXPECT_THAT(log, HasSubstr("\"dword:\" refused"));
  EXPECT_THAT(log, HasSubstr("cannot set a value: the text cannot be stored"));
  EXPECT_THAT(log, HasSubstr("blocker/registry.ini: cannot set a value"));
  EXPECT_THAT(log, HasSubstr("dir.ini cannot be read"));
}

TEST_F(RegistryTest, QuietStoreNeverLogs) {
  // The log setting is kept here, so an empty log at the end proves silence and not a lost route
  // to the file. The bad lines, the refused text and the blocked folder are of the kinds that a
  // reporting store logs.
  WriteStore(WithLogSetting("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Test]\njunk\nbad=dword:1\n"));
  RegistryStore quiet(RegistryStore::Reporting::kQuiet);
  EXPECT_EQ(quiet.GetDword(kKey, "bad"), std::nullopt);
  EXPECT_FALSE(quiet.SetString(kKey, "a", "dword:1"));
  hx5test::WriteFileText(temp_.base() + "blocker", "x");
  EXPECT_FALSE(RegistryStore(temp_.base() + "blocker/r.ini", RegistryStore::Reporting::kQuiet)
                   .SetString(kKey, "a", "1"));
  EXPECT_EQ(temp_.DiagLogText(), "");
}

TEST_F(RegistryTest, ConcurrentWritersFromTwoProcessesKeepEveryValue) {
  const std::string key = std::string(kKey) + "\\Load";
  constexpr int kValuesPerWriter = 50;
  // A write has to read the whole file, change it and put it back as one locked step; otherwise
  // one writer would overwrite values the other had just added. Separate processes are used
  // because a mutex inside one process would not protect against that.
  pid_t children[2];
  for (int writer = 0; writer < 2; ++writer) {
    children[writer] = fork();
    ASSERT_GE(children[writer], 0);
    if (children[writer] == 0) {
      RegistryStore store;
      bool ok = true;
      for (int i = 0; i < kValuesPerWriter; ++i) {
        std::string name = "w" + std::to_string(writer) + "_" + std::to_string(i);
        // The call stands before "&& ok", so the remaining values are still written after a
        // failure.
        ok = store.SetString(key, name, name) && ok;
      }
      // Leaves without running the fixture's destructors or the test runner's shutdown, which
      // belong to the parent.
      _exit(ok ? 0 : 1);
    }
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  RegistryStore store;
  // Two writers with 50 different names each must leave 100; a lost update would lower the count.
  EXPECT_EQ(store.ValueNames(key).size(), 2u * kValuesPerWriter);
  for (int writer = 0; writer < 2; ++writer) {
    for (int i = 0; i < kValuesPerWriter; ++i) {
      std::string name = "w" + std::to_string(writer) + "_" + std::to_string(i);
      EXPECT_EQ(store.GetString(key, name), name);
    }
  }
  // The section that was there before must survive the hundred rewrites.
  EXPECT_EQ(store.GetString(kProductKey, "EventLogFile"), temp_.diagLogPath());
  // Waiting for the other process's lock is normal and must not be reported as a store error.
  EXPECT_THAT(temp_.DiagLogText(), Not(HasSubstr("registry")));
}

}  // namespace

// The member's reconciliation of its controller list where no controller
// has to be told: which lines Controller.log gets, what becomes of the
// configuration record, and the timing and shutdown-control values read
// from the member settings. The exchange with real controllers has its
// own tests (registration_socket_test, and the member e2e test).
#include "common/member/controller_list.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/member/controller_log.h"
#include "platform/time_source.h"
#include "support/file_access.h"
#include "support/scoped_time_zone.h"
#include "support/temp_root.h"

namespace {

// The exact size a record must have to be rewritten; 1000 and 1017 bytes are both refused further
// down.
constexpr std::size_t kRecordSize = 1016;

struct Entry {
  std::string address;
  std::uint16_t port = 0;
};
using Entries = std::array<Entry, 4>;

// A member's record: its controllers at 780 + 32 i (ports at 942 + 2 i),
// every other byte a pattern that must survive the rewrite.
std::string Record(const Entries& entries) {
  std::string record(kRecordSize, '\0');
  // The pattern runs modulo 256 and changes from byte to byte (1, 8, 15, ...), so a byte that the
  // rewrite moved or cleared shows in the comparison.
  for (std::size_t i = 0; i < kRecordSize; ++i) record[i] = static_cast<char>(i * 7 + 1);
  for (std::size_t i = 0; i < 4; ++i) {
    // Clearing the slot first leaves a shorter address padded with zeros, without remains of the
    // pattern behind it.
    std::memset(&record[780 + 32 * i], 0, 32);
    std::memcpy(&record[780 + 32 * i], entries[i].address.data(),
                std::min<std::size_t>(entries[i].address.size(), 32));
    // Ports are stored low byte first: 3269 is 0x0CC5 and becomes C5 0C.
    record[942 + 2 * i] = static_cast<char>(entries[i].port & 0xFF);
    record[942 + 2 * i + 1] = static_cast<char>(entries[i].port >> 8);
  }
  return record;
}

// Membercnt.cfg as the installer writes it, with the addresses named and
// extra settings appended.
std::string MemberFile(const std::array<std::string, 4>& named, const std::string& control = "0",
                       const std::string& extra = "") {
  std::string text =
      "#Configure Controller Setting Mode\r\n# 0:Set completion\r\n# 1:Unsetting\r\n#\r\n"
      "SetLater=0\r\n\r\n#Configure Shutdown Control\r\n# 0:Priority Feed\r\n"
      "# 1:Priority Shutdown\r\n#\r\nShutdownControl=" +
      control + "\r\n\r\n#\r\n#Configure Multi Controller's IP Address\r\n#\r\n";
  // The keys count from 1, so named[0] becomes IPAddress1. An empty name still gets its line, with
  // nothing after the equals sign.
  for (int i = 0; i < 4; ++i) text += "IPAddress" + std::to_string(i + 1) + "=" + named[i] + "\r\n";
  text += "\r\n#\r\n#MyID\r\n#\r\nMyID1=\r\nMyID2=\r\nMyID3=\r\nMyID4=\r\n";
  // The extra text follows the last setting directly, so its lines must bring their own line ends.
  return text + extra;
}

class ControllerListTest : public testing::Test {
 protected:
  std::string RecordPath() const { return temp_.home() + "HX5Status.CFG"; }
  std::string LogPath() const { return temp_.home() + "CONTROLLER/Controller.log"; }

  // Runs the reconciliation; no controller listens at 127.0.0.1:1.
  std::uint8_t Run() {
    // A new list for each run: what carries over from one run to the next is the files and the two
    // timing members of the fixture.
    CHx5mControllerList list;
    return list.ReconcileControllers("127.0.0.1", 1, temp_.home(), timing_, timingLoaded_);
  }

  // The texts of the log's lines, without their time stamps.
  std::vector<std::string> LogLines() const {
    std::vector<std::string> lines;
    const std::string log = hx5test::ReadFileText(LogPath());
    std::size_t start = 0;
    while (start < log.size()) {
      const std::size_t end = log.find("\r\n", start);
      if (end == std::string::npos) {
        // A last line without CR LF is marked rather than dropped, so that it fails the comparison
        // with the expected texts.
        lines.push_back("unterminated: " + log.substr(start));
        break;
      }
      const std::string line = log.substr(start, end - start);
      // The stamp and the blank after it take 20 characters, as in "2004/11/09 20:33:20 ". A line
      // no longer than that has no text and is marked short.
      lines.push_back(line.size() > 20 ? line.substr(20) : "short: " + line);
      start = end + 2;
    }
    return lines;
  }

  hx5test::TempRoot temp_;
  CHx5mControllerList::TimingRecord timing_{};
  // Starts as neither 0 nor 1, so a test can tell that the run really set it.
  std::uint8_t timingLoaded_ = 0xEE;
};

// One reconciliation: the record before it, the addresses and shutdown control named in the
// settings, then the log texts, record and return value expected after it.
struct Case {
  const char* name;
  Entries configured;
  std::array<std::string, 4> named;
  std::string control;
  std::vector<std::string> log;
  // When true, the record must stay as it was byte for byte and expected is not looked at.
  bool recordUnchanged;
  Entries expected;  // when the record is rewritten
  std::uint8_t result;
};

// Lengths around the limit: 31 characters leave room for a terminating zero in the 32-byte slot,
// while 32 and 33 are refused.
const std::string k31(31, '9');
const std::string k32(32, '9');
const std::string k33(33, '9');

const Case kCases[] = {
    {"SameAddressTwice", {{{"192.0.2.3", 3269}}}, {"192.0.2.3", "", "192.0.2.3", ""}, "1",
     {"There is none of IP Address or same it"}, true, {}, 1},
    {"NoAddressAtAll", {{{"192.0.2.3", 3269}}}, {"", "", "", ""}, "0",
     {"There is none of IP Address or same it"}, true, {}, 0},
    {"AddressOf33Characters", {{{"192.0.2.3", 3269}}}, {"192.0.2.3", k33, "", ""}, "0",
     {"IP Address is too wordy"}, true, {}, 0},
    {"AddressOf32CharactersCannotBeSentEither", {{{"192.0.2.3", 3269}}}, {k32, "", "", ""}, "0",
     {"IP Address is too wordy"}, true, {}, 0},
    {"AddressOf31CharactersIsTaken", {}, {k31, "", "", ""}, "0",
     {"Add Controller (" + k31 + ")"}, false, {{{k31, 0}}}, 0},
    {"StillNamedKeepsItsPortNewGetsPortZero",
     {{{"192.0.2.3", 3269}, {"192.0.2.4", 3369}}},
     {"192.0.2.6", "192.0.2.4", "192.0.2.3", ""}, "1",
     {"Add Controller (192.0.2.6)"}, false,
     {{{"192.0.2.6", 0}, {"192.0.2.4", 3369}, {"192.0.2.3", 3269}}}, 1},
    {"DroppedWithoutPortFailsWithoutAsking",
     {{{"192.0.2.3", 3269}, {"192.0.2.4", 0}}},
     {"192.0.2.3", "", "", ""}, "0",
     {"Delete Controller (192.0.2.4)", "Uninstall Failure (192.0.2.4)"}, false,
     {{{"192.0.2.3", 3269}}}, 0},
    {"ShutdownControlOtherThanZeroOrOneIsZero", {{{"192.0.2.3", 3269}}},
     {"192.0.2.3", "", "", ""}, "2", {}, false, {{{"192.0.2.3", 3269}}}, 0},
    {"NamedByIdentityKeepsItsEntryAndRemovesNothing",
     {{{"192.0.2.3", 3269}, {"192.0.2.4", 3369}}},
     {"*ID000001", "", "", ""}, "1", {}, false, {{{"192.0.2.3", 3269}}}, 1},
    {"NamedByHostKeepsItsEntry",
     {{{"192.0.2.3", 3269}, {"192.0.2.4", 3369}}},
     {"192.0.2.5", "@ctrl-host", "", ""}, "0", {"Add Controller (192.0.2.5)"}, false,
     {{{"192.0.2.5", 0}, {"192.0.2.4", 3369}}}, 0},
};

TEST_F(ControllerListTest, RecordAndLogFollowTheNamedControllers) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Removes the log of the previous row, so that LogLines returns the lines of this row alone.
    std::remove(LogPath().c_str());
    const std::string before = Record(c.configured);
    hx5test::WriteFileText(RecordPath(), before);
    hx5test::WriteFileText(temp_.home() + "Membercnt.cfg", MemberFile(c.named, c.control));

    // The return value is the shutdown control, given even where the address list is refused:
    // SameAddressTwice has control 1 and returns 1.
    EXPECT_EQ(Run(), c.result);

    EXPECT_EQ(LogLines(), c.log);
    const std::string after = hx5test::ReadFileText(RecordPath());
    // Comparing whole records also checks that unused slots are zeroed and that the pattern
    // between the fields survives.
    EXPECT_EQ(after, c.recordUnchanged ? before : Record(c.expected));
  }
}

// Only the record exists here, without Membercnt.cfg. The run must still set timingLoaded_, which
// goes from 0xEE to 0.
TEST_F(ControllerListTest, MissingSettingsAreLoggedAndChangeNothing) {
  const std::string before = Record({{{"192.0.2.3", 3269}}});
  hx5test::WriteFileText(RecordPath(), before);
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(LogLines(), std::vector<std::string>{"Configuration File Lost"});
  EXPECT_EQ(hx5test::ReadFileText(RecordPath()), before);
  EXPECT_EQ(timingLoaded_, 0);
}

// One size is too short and the other a single byte too long, so a check for a minimum size would
// not pass. The settings ask for shutdown control 1, yet the run returns 0.
TEST_F(ControllerListTest, RecordOfAnotherSizeIsLoggedAndNotRewritten) {
  for (const std::size_t size : {std::size_t{1000}, std::size_t{1017}}) {
    SCOPED_TRACE(size);
    std::string record = Record({{{"192.0.2.3", 3269}}});
    record.resize(size, 'x');
    hx5test::WriteFileText(RecordPath(), record);
    hx5test::WriteFileText(temp_.home() + "Membercnt.cfg", MemberFile({"192.0.2.6", "", "", ""}, "1"));
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(hx5test::ReadFileText(RecordPath()), record);
    // The wrong size is reported in the diagnostic log, with the size found, and not in
    // Controller.log.
    EXPECT_TRUE(LogLines().empty());
    EXPECT_NE(temp_.DiagLogText().find("holds " + std::to_string(size) + " bytes"), std::string::npos);
  }
}

TEST_F(ControllerListTest, RewrittenRecordGetsTheAccessCodePermissions) {
  hx5test::WriteFileText(RecordPath(), Record({{{"192.0.2.3", 3269}}}));
  // Starts from a wider mode, so that 0600 afterwards can only come from the rewrite. The record
  // is rewritten although its one address stays the same.
  ASSERT_EQ(chmod(RecordPath().c_str(), 0644), 0);
  hx5test::WriteFileText(temp_.home() + "Membercnt.cfg", MemberFile({"192.0.2.3", "", "", ""}));
  Run();
  EXPECT_EQ(hx5test::AccessOf(RecordPath())->mode, 0600u) << "no operator group: owner only";
}

struct TimingCase {
  const char* name;
  std::string settings;
  bool loaded;
  // In the order WinkTime, ShutdownTime, AppTermTimeOut, ShutdownDelay; left at zero where loading
  // must fail.
  std::array<std::uint16_t, 4> values;
  std::string command;
};

// A value is one to four digits, so 0001 reads as 1 while 10000, -1 and 1O (with a letter) are
// refused. One bad or missing number voids the whole set, including the good ones before it. A
// command may have at most 127 characters, and an empty one is accepted.
const TimingCase kTimingCases[] = {
    {"AllValues",
     "WinkTime=30\r\nShutdownTime=120\r\nAppTermTimeOut=60\r\nShutdownDelay=0\r\n"
     "AppTermCommand=\"/usr/bin/save --all\"\r\n",
     true, {30, 120, 60, 0}, "/usr/bin/save --all"},
    {"FourDigitsWithoutCommand",
     "WinkTime=9999\r\nShutdownTime=0001\r\nAppTermTimeOut=5\r\nShutdownDelay=10\r\nAppTermCommand=\r\n",
     true, {9999, 1, 5, 10}, ""},
    {"FiveDigitWinkTime",
     "WinkTime=10000\r\nShutdownTime=1\r\nAppTermTimeOut=5\r\nShutdownDelay=10\r\n", false, {}, ""},
    {"LetterInShutdownDelay",
     "WinkTime=1\r\nShutdownTime=1\r\nAppTermTimeOut=5\r\nShutdownDelay=1O\r\n", false, {}, ""},
    {"SignInShutdownTime",
     "WinkTime=1\r\nShutdownTime=-1\r\nAppTermTimeOut=5\r\nShutdownDelay=1\r\n", false, {}, ""},
    {"MissingValue", "WinkTime=1\r\nShutdownTime=1\r\nAppTermTimeOut=5\r\n", false, {}, ""},
    {"CommandOf127Characters",
     "WinkTime=1\r\nShutdownTime=2\r\nAppTermTimeOut=3\r\nShutdownDelay=4\r\nAppTermCommand=" +
         std::string(127, 'c') + "\r\n",
     true, {1, 2, 3, 4}, std::string(127, 'c')},
    {"CommandOf128Characters",
     "WinkTime=1\r\nShutdownTime=2\r\nAppTermTimeOut=3\r\nShutdownDelay=4\r\nAppTermCommand=" +
         std::string(128, 'c') + "\r\n",
     false, {}, ""},
};

TEST_F(ControllerListTest, OwnTimingComesFromTheSettingsOrStaysZero) {
  for (const TimingCase& c : kTimingCases) {
    SCOPED_TRACE(c.name);
    hx5test::WriteFileText(RecordPath(), Record({{{"192.0.2.3", 3269}}}));
    hx5test::WriteFileText(temp_.home() + "Membercnt.cfg",
                           MemberFile({"192.0.2.3", "", "", ""}, "0", c.settings));
    // Filled with junk, so a failed load has to zero the record and not merely leave it alone.
    timing_.fill(0xAA);
    Run();
    EXPECT_EQ(timingLoaded_, c.loaded ? 1 : 0);
    CHx5mControllerList::TimingRecord expected{};
    for (std::size_t i = 0; i < 4; ++i) {
      // The four values take bytes 2 to 9, low byte first: a WinkTime of 9999 is 0x270F and gives
      // 0F 27 at bytes 2 and 3.
      expected[2 + 2 * i] = static_cast<std::uint8_t>(c.values[i] & 0xFF);
      expected[3 + 2 * i] = static_cast<std::uint8_t>(c.values[i] >> 8);
    }
    // Byte 10 marks that a command is present and its text starts at byte 12. Without a command
    // both stay zero.
    if (!c.command.empty()) {
      expected[10] = 1;
      std::memcpy(expected.data() + 12, c.command.data(), c.command.size());
    }
    EXPECT_EQ(timing_, expected);
  }
}

TEST_F(ControllerListTest, LinesBeginWithTheLocalTime) {
  // In a POSIX zone string the sign is reversed: JST-9 lies nine hours ahead of UTC, which turns
  // 11:33:20 into 20:33:20.
  hx5test::ScopedTimeZone zone("JST-9");
  hx5::FakeTimeSource clock(0, 1100000000);  // 2004-11-09 11:33:20 UTC
  hx5::SetTimeSource(&clock);
  Run();  // no record: nothing logged
  hx5test::WriteFileText(RecordPath(), Record({}));
  Run();  // no settings
  // The clock is a local object, so it is withdrawn as time source before it goes out of scope.
  hx5::SetTimeSource(nullptr);
  EXPECT_EQ(hx5test::ReadFileText(LogPath()), "2004/11/09 20:33:20 Configuration File Lost\r\n");
  EXPECT_EQ(hx5::member::ControllerLogTime(0), "1970/01/01 09:00:00");
}

TEST_F(ControllerListTest, OtherActionsAndResultsWriteNothingMore) {
  CHx5mControllerList list;
  // The folder given here holds the log directly, whereas the reconciliation puts it into
  // CONTROLLER below the home folder.
  list.SetLogFolder(temp_.home());
  EXPECT_EQ(list.LogChange(2, 0, "192.0.2.1"), 0);
  EXPECT_EQ(list.LogChange(1, 5, "192.0.2.2"), 0);
  EXPECT_EQ(list.LogError(3), 0);
  const std::string log = hx5test::ReadFileText(temp_.home() + "Controller.log");
  // Of the three calls only the one with action 1 writes, and its result 5 adds no second line.
  // All three return 0.
  ASSERT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  EXPECT_NE(log.find(" Delete Controller (192.0.2.2)\r\n"), std::string::npos) << log;
}

}  // namespace

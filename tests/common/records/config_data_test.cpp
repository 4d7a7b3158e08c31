// The configuration record HX5Status.CFG: its file, the installer's
// values, the management-link moves and the locked field access.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "common/records/byte_scrambler.h"
#include "common/records/config_data.h"
#include "common/records/record_fields.h"
#include "common/system_info.h"
#include "support/temp_root.h"

namespace {

namespace fields = hx5::fields;
using Config = CHx5mConfigData;
using Record = std::array<std::uint8_t, Config::kLength>;

// A program folder of its own for each test; the system information
// caches the folder.
class ConfigData : public testing::Test {
 protected:
  // The body runs after root is built, so the next lookup of the program folder finds the
  // temporary one and not that of an earlier test.
  ConfigData() { ResetSystemInfoCache(); }
  ~ConfigData() override { ResetSystemInfoCache(); }

  std::string FileText() const { return hx5test::ReadFileText(root.home() + "HX5Status.CFG"); }

  hx5test::TempRoot root;
};

// Each case is loaded twice, first with a string to take the reason and then without one, when the
// reason must go to the log. A refused short file still leaves its leading bytes in the record:
// 900 bytes reach offset 480, so the mode reads 2 although Load returns false.
TEST_F(ConfigData, LoadTakesAWholeFileAndTellsWhyAnyOtherIsNotTaken) {
  struct Case {
    const char* name;
    const char* fileName;  // nullptr: no file
    std::size_t size;
    bool loaded;
    std::uint8_t mode;
    const char* problem;  // nullptr: none
  };
  const Case cases[] = {
      {"member record", "HX5Status.CFG", 1016, true, 2, nullptr},
      {"other letter case", "hx5status.cfg", 1016, true, 2, nullptr},
      {"longer file: the record's bytes", "HX5Status.CFG", 1100, true, 2, nullptr},
      {"short file", "HX5Status.CFG", 1015, false, 2, "holds 1015 of 1016 bytes and is damaged"},
      {"half-written file", "HX5Status.CFG", 900, false, 2,
       "holds 900 of 1016 bytes and is damaged"},
      {"empty file", "HX5Status.CFG", 0, false, 0, "holds 0 of 1016 bytes and is damaged"},
      {"missing file", nullptr, 0, false, 0, ": file not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hx5test::TempRoot temp;
    // The fixture's root is already in use, so the cache is cleared again to make this case's own
    // folder the one that is looked up.
    ResetSystemInfoCache();
    if (c.fileName) {
      std::string contents(c.size, '\x07');
      // Byte 480 is the operating mode. It differs from the filler 7, so a mode of 2 proves that
      // the byte came from its own offset; the empty file is too short to have one.
      if (c.size > 480) contents[480] = 2;
      temp.WriteHomeFile(c.fileName, contents);
    }
    // The quiet pass has to come first: the log is not cleared between the two, and the quiet pass
    // expects it to be empty.
    for (const bool quiet : {true, false}) {
      Config config;
      EXPECT_EQ(config.DataLength(), 1016u);
      std::string problem;
      EXPECT_EQ(quiet ? config.Load(&problem) : config.Load(), c.loaded);
      EXPECT_EQ(config.GetOperatingMode(), c.mode);
      EXPECT_EQ(config.DataLength(), 1016u);
      // With 1015 bytes the last one read is at offset 1014, so offset 1015 keeps the zero of a
      // new record.
      EXPECT_EQ(config.Data()[0], c.size > 0 ? 7 : 0);
      EXPECT_EQ(config.Data()[1015], c.size == 1016 || c.size == 1100 ? 7 : 0)
          << "bytes the file does not hold stay zero";
      const std::string log = temp.DiagLogText();
      // A longer file is taken, and said to be long once, in one line.
      const std::string longLine = "WARNING HX5Status.CFG: 1100 bytes, 84 more than its record of 1016";
      if (c.size > 1016) {
        // Equal first and last positions mean at most one match, since both are npos when there is
        // none; the next check rules that out. In the second pass this also shows that the line
        // was not written again.
        EXPECT_EQ(log.find(longLine), log.rfind(longLine)) << log;
        EXPECT_NE(log.find(longLine), std::string::npos) << log;
      } else if (quiet) {
        EXPECT_EQ(log, "") << "the caller tells why";
        if (c.problem) {
          EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
        }
      } else {
        EXPECT_EQ(log.find("ERROR HX5Status.CFG: ") != std::string::npos, !c.loaded) << log;
        if (c.problem) {
          EXPECT_NE(log.find(c.problem), std::string::npos) << log;
        }
      }
      // A reason is expected in just one combination, a quiet load that failed. In the other pass
      // the string is not handed over and stays empty.
      EXPECT_EQ(problem.empty(), c.loaded || !quiet);
    }
  }
}

TEST_F(ConfigData, ADamagedFileIsKeptBesideItBeforeItIsFirstRewritten) {
  const std::string path = root.home() + "HX5Status.CFG";
  const std::string damaged(900, '\x07');
  root.WriteHomeFile("HX5Status.CFG", damaged);
  hx5test::WriteFileText(path + ".bad", "an older generation");
  // The older copy is made readable to all, so the 0600 found later cannot have been taken over
  // from the file that was replaced.
  ASSERT_EQ(chmod((path + ".bad").c_str(), 0644), 0);
  Config config;
  ASSERT_FALSE(config.Load(nullptr));
  // Drops whatever loading logged, so the log checked below holds just what the writes add.
  hx5test::WriteFileText(root.diagLogPath(), "");

  config.SetU8(Config::kOperatingModeOffset, Config::kController);
  ASSERT_TRUE(config.WriteFile());
  EXPECT_EQ(hx5test::ReadFileText(path + ".bad"), damaged) << "one generation: the newest";
  struct stat st {};
  ASSERT_EQ(stat((path + ".bad").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u) << "the access codes stay private";
  // 900 bytes from the file and 116 zeros from the new record make 1016. Offset 480 then holds
  // kController, which is 1, in place of the file's 7.
  std::string expected = damaged + std::string(116, '\0');
  expected[480] = 1;
  EXPECT_EQ(FileText(), expected) << "the leading bytes and the rest as the record holds them";
  const std::string log = root.DiagLogText();
  EXPECT_NE(log.find("ERROR HX5Status.CFG: damaged file (900 of 1016 bytes) kept as " + path +
                     ".bad"),
            std::string::npos)
      << log;

  // Kept once: the next rewrite replaces a whole file.
  config.SetU8(Config::kOperatingModeOffset, Config::kMember);
  ASSERT_TRUE(config.WriteFile());
  // Had the second write made a copy too, .bad would now hold the 1016-byte record of the first
  // write and the 900 damaged bytes would be lost.
  EXPECT_EQ(hx5test::ReadFileText(path + ".bad"), damaged);
  EXPECT_EQ(root.DiagLogText(), log);

  // A damaged copy that cannot be kept is not replaced.
  hx5test::WriteFileText(path, damaged);
  ASSERT_FALSE(config.Load(nullptr));
  std::filesystem::remove(path + ".bad");
  // A directory under the copy's name makes the keeping fail whatever rights the test runs with.
  // WriteFile must then return false and leave the damaged file, which is still the sole copy of
  // its contents.
  std::filesystem::create_directory(path + ".bad");
  EXPECT_FALSE(config.WriteFile());
  EXPECT_EQ(FileText(), damaged);
}

// ReadFile accepts the same 900 bytes that Load refuses. Callers that need to know whether the
// file was whole must use Load.
TEST_F(ConfigData, AShortFileLeavesTheRestOfTheRecordAsItWas) {
  Config config;
  Record before;
  // A filler other than zero tells bytes that were left alone from bytes that were cleared.
  before.fill(0x55);
  config.SetBytes(0, before.data(), before.size());
  root.WriteHomeFile("HX5Status.CFG", std::string(900, '\x07'));

  ASSERT_TRUE(config.ReadFile());
  const Record after = config.Snapshot();
  for (std::size_t i = 0; i < after.size(); ++i) {
    ASSERT_EQ(after[i], i < 900 ? 0x07 : 0x55) << "byte " << i;
  }
}

TEST_F(ConfigData, WritesKeepALongerFilesTailAndAPrivateMode) {
  const std::string path = root.home() + "HX5Status.CFG";
  Config config;
  config.SetU8(Config::kOperatingModeOffset, Config::kController);

  ASSERT_TRUE(config.WriteFile());
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u) << "the access codes, without an operator group";
  std::string expected(1016, '\0');
  expected[480] = 1;
  EXPECT_EQ(FileText(), expected);

  std::string older(1100, '\x09');
  // The tail is the 84 bytes from offset 1016 on. This record object has not read the longer file,
  // so WriteFile must find the extra bytes on disk by itself.
  const std::string tail = older.substr(1016);
  hx5test::WriteFileText(path, older);
  chmod(path.c_str(), 0644);
  config.SetU8(Config::kOperatingModeOffset, Config::kMember);
  ASSERT_TRUE(config.WriteFile());
  expected[480] = 2;
  // The first 1016 bytes come wholly from the record, so none of the 0x09 filler is left before
  // the tail.
  EXPECT_EQ(FileText(), expected + tail);
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u) << "a wider file is narrowed";
}

TEST_F(ConfigData, TheFileIsWrittenFromAConsistentSnapshot) {
  // Two fields at both ends of the record that a writer always changes
  // together under the lock must never reach the file half changed.
  Config config;
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (std::uint32_t i = 1; i <= 100000000 && !done; ++i) {
      // Holding the lock over both calls makes the pair one change; a snapshot taken between them
      // would show i at one end and i - 1 at the other.
      std::lock_guard lock(config.RecordLock());
      config.SetU32(0, i);
      config.SetU32(Config::kLength - 4, i);
    }
  });
  for (int round = 0; round < 40; ++round) {
    ASSERT_TRUE(config.WriteFile());
    // The writer thread changes memory alone and this thread writes the file, so the text read
    // here is that of the WriteFile just done.
    const std::string file = FileText();
    ASSERT_EQ(file.size(), 1016u);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(file.data());
    // Offset 1012 is kLength - 4, the second field. The zeros of a record not yet changed also
    // count as a matching pair.
    ASSERT_EQ(fields::ReadU32(bytes, 0), fields::ReadU32(bytes, 1012)) << "round " << round;
  }
  // Must come before join, which would otherwise wait for the writer to count to its limit.
  done = true;
  writer.join();
}

TEST_F(ConfigData, MemberModeIsModeTwoOnly) {
  Config config;
  // 3 and 255 show that the test is for the exact value and not for a nonzero or large one.
  for (int mode : {0, 1, 2, 3, 255}) {
    config.SetU8(Config::kOperatingModeOffset, static_cast<std::uint8_t>(mode));
    EXPECT_EQ(config.IsMemberMode(), mode == 2) << mode;
  }
}

TEST_F(ConfigData, ManagementStateMovesFollowTheTableUnlessForced) {
  // Row: current state, column: new state.
  const char* allowed[5] = {"00001", "10111", "10001", "10101", "00000"};
  Config config;
  for (int current = 0; current < 5; ++current) {
    for (int next = 0; next < 5; ++next) {
      for (bool force : {false, true}) {
        // Writes the byte directly, past the table, so each pair starts from the wanted state
        // whatever the previous round did.
        config.SetU8(Config::kManagementStateField, static_cast<std::uint8_t>(current));
        const bool moves = force || allowed[current][next] == '1';
        EXPECT_EQ(config.ChangeManagementState(next, force), moves)
            << current << " -> " << next << (force ? " forced" : "");
        EXPECT_EQ(config.GetManagementState(), moves ? next : current)
            << current << " -> " << next << (force ? " forced" : "");
      }
    }
  }

  // A damaged state byte moves only when forced; no state beyond 4 is set.
  config.SetU8(Config::kManagementStateField, 9);
  EXPECT_FALSE(config.ChangeManagementState(0, false));
  EXPECT_EQ(config.GetManagementState(), 9);
  EXPECT_TRUE(config.ChangeManagementState(0, true));
  EXPECT_EQ(config.GetManagementState(), 0);
  // Force overrides the table but not the range: 5 and -1 are refused and the state stays 0.
  EXPECT_FALSE(config.ChangeManagementState(5, true));
  EXPECT_FALSE(config.ChangeManagementState(-1, true));
  EXPECT_EQ(config.GetManagementState(), 0);
}

// The installer's record written field by field from its layout.
Record InstallerRecord(std::uint8_t role, std::uint8_t type, const char* upsPort,
                       const char* modemPort) {
  // Starts from zeros, so an offset not written below is expected to be zero, and the texts copied
  // without their NUL are still ended by one.
  Record r{};
  const bool member = role == 2;
  r[0] = member ? 0 : 1;
  r[1] = member ? 0 : 1;
  r[2] = type;
  fields::WriteU16(r.data(), 4, 1);
  fields::WriteU16(r.data(), 6, 4);
  std::memcpy(r.data() + 8, "COM%d", 5);
  std::memcpy(r.data() + 72, upsPort, std::strlen(upsPort));
  fields::WriteU16(r.data(), 140, 5);
  fields::WriteU16(r.data(), 142, 5);
  fields::WriteU16(r.data(), 144, 180);
  for (int i = 0; i < 4; ++i) {
    // Entries of 50 bytes start at 152, 202, 252 and 302. The whole entry is scrambled, so the
    // zero padding after "ups" is not zero in the expected record.
    std::uint8_t* entry = r.data() + 152 + 50 * i;
    std::memcpy(entry, "ups", 3);
    ScrambleBytes(entry, 50);
  }
  fields::WriteU32(r.data(), 356, 30);
  fields::WriteU32(r.data(), 360, 30);
  // Copies four bytes whatever the text, so a port name passed here must have at least four
  // characters, as "COM1" has.
  std::memcpy(r.data() + 416, modemPort, 4);
  r[480] = role;
  r[992] = 1;
  return r;
}

// One record and one set of choices serve all three roles in turn, so each call must also clear
// what the role before it had set.
TEST_F(ConfigData, AFreshInstallationCarriesTheInstallerValues) {
  Config config;
  Config::InstallerChoices choices;

  choices.role = Config::kController;
  choices.upsPort = "COM1";
  choices.groupName = "GROUP-A";
  config.SetInstallerValues(choices);
  // The type 5 is what InstallerChoices holds when nobody sets it. With the UPS on COM1 the modem
  // is expected on COM2; below, with the UPS on COM3, it is COM1.
  Record expected = InstallerRecord(1, 5, "COM1", "COM2");
  std::memcpy(expected.data() + 746, "GROUP-A", 7);
  EXPECT_EQ(config.Snapshot(), expected);

  choices.role = Config::kStandAlone;
  choices.communicationType = 12;
  choices.upsPort = "COM3";
  config.SetInstallerValues(choices);
  // choices still holds "GROUP-A" here. A stand-alone installation must ignore it and also wipe
  // the name that the controller's call stored.
  EXPECT_EQ(config.Snapshot(), InstallerRecord(0, 12, "COM3", "COM1")) << "no group name";

  choices.role = Config::kMember;
  choices.communicationType = 0;
  choices.controllerAddresses = {"192.168.0.1", std::string(32, 'A'), "", ""};
  choices.controllerPorts = {3069, 3071, 0, 0};
  config.SetInstallerValues(choices);
  // The UPS port is expected empty although choices still says "COM3", because a member does not
  // take it over.
  expected = InstallerRecord(2, 0, "", "COM1");
  fields::WriteU16(expected.data(), 778, 17);
  std::memcpy(expected.data() + 780, "192.168.0.1", 11);
  // Address entries are 32 bytes wide from offset 780, so entry 1 starts at 812. Ports are two
  // bytes each from 942, which puts the second at 944.
  std::memset(expected.data() + 812, 'A', 32);
  fields::WriteU16(expected.data(), 942, 3069);
  fields::WriteU16(expected.data(), 944, 3071);
  EXPECT_EQ(config.Snapshot(), expected);
  EXPECT_EQ(config.GetManagerAddress(1), std::string(32, 'A')) << "no NUL in a full field";
  EXPECT_EQ(config.GetManagerAddress(2), "");

  auto code = config.GetAccessCodeRecord(3);
  // The getter hands out the scrambled form, so a reader has to unscramble its copy before the
  // text can be compared.
  UnscrambleBytes(code.data(), code.size());
  EXPECT_STREQ(reinterpret_cast<const char*>(code.data()), "ups");
}

TEST_F(ConfigData, TextsStayInsideTheirFields) {
  Config config;
  // A peer's address that fills its field and the next entry's text.
  config.SetManagerAddress(0, std::string(40, 'B'));
  config.SetManagerAddress(1, "next");
  // Entry 0 is full and has no NUL, and "next" follows directly in memory. The getter must stop at
  // 32 bytes or it would run on into entry 1.
  EXPECT_EQ(config.GetManagerAddress(0), std::string(32, 'B'));
  EXPECT_EQ(config.GetManagerAddress(1), "next");
  const auto field = config.GetManagerAddressField(0);
  EXPECT_EQ(std::string(field.begin(), field.end()), std::string(32, 'B'));

  // A group name is cut before a two-byte character that would not fit.
  const std::string name = std::string(30, 'G') + "\x83\x41";  // 30 bytes and "ア"
  // The name is 32 bytes and the last byte of the field must be NUL. A plain cut at 31 would leave
  // 0x83 alone, half a character, so both of its bytes are dropped and 30 remain.
  config.SetText(Config::kGroupNameField, Config::kGroupNameSize, name);
  EXPECT_EQ(config.GetText(Config::kGroupNameField, Config::kGroupNameSize),
            std::string(30, 'G'));
  EXPECT_EQ(config.GetU8(Config::kGroupNameField + 31), 0);
}

TEST_F(ConfigData, FieldsOutsideTheRecordAreNeitherReadNorWritten) {
  Config config;
  Record before;
  // The values written below are zeros or short texts, so any that got through would show against
  // 0x44 in the final comparison.
  before.fill(0x44);
  config.SetBytes(0, before.data(), before.size());

  // A field must fit as a whole: offset 1015 with two bytes and 1013 with four both end at 1017,
  // one past the record, and read as zero.
  EXPECT_EQ(config.GetU16(1015), 0);
  EXPECT_EQ(config.GetU32(1013), 0u);
  config.SetU32(1014, 0);
  config.SetU16(Config::kLength, 0);
  // The field's size counts, not the text's: "long" would end at 1004, but 1000 + 32 passes 1016,
  // so nothing is written.
  config.SetText(1000, 32, "long");
  EXPECT_EQ(config.GetManagerAddress(5), "");
  config.SetManagerAddress(-1, "x");
  config.SetManagerPort(5, 1);
  const std::uint8_t record[50] = {};
  // Access-code entries run from 0 to 3, so 4 is the first index past the end. A read with a bad
  // index gives 50 zero bytes and not an error value.
  EXPECT_FALSE(config.SetAccessCodeRecord(4, record));
  EXPECT_EQ(config.GetAccessCodeRecord(-1), (std::array<std::uint8_t, 50>{}));
  EXPECT_EQ(config.Snapshot(), before);

  const std::string log = root.DiagLogText();
  EXPECT_NE(log.find("SetU32: field offset 1014"), std::string::npos) << log;
  EXPECT_NE(log.find("SetAccessCodeRecord: access-code entry 4"), std::string::npos) << log;
}

TEST_F(ConfigData, AWholeCopyKeepsTheRecordLength) {
  Config config;
  CIpcData reply(2034u);
  // The buffer has room for 2034 bytes, but the data length is what makes this a copy of a whole
  // 1016-byte record.
  reply.SetDataLength(1016);
  reply.Data()[480] = 2;
  config.CopyFrom(reply);
  EXPECT_TRUE(config.IsMemberMode());

  CIpcData shortReply(2034u);
  shortReply.SetDataLength(12);
  config.CopyFrom(shortReply);
  // Had the length shrunk to 12, the record would no longer match its file. Byte 480 lies beyond
  // those 12 bytes, so the member mode set by the first copy must survive.
  EXPECT_EQ(config.DataLength(), 1016u);
  EXPECT_TRUE(config.IsMemberMode()) << "bytes the copy does not hold stay";
  EXPECT_TRUE(config.WriteFile()) << "still the record of its file";
  EXPECT_EQ(FileText().size(), 1016u);
}

}  // namespace

// hx5agent taking its data files at start, as a real process on a
// temporary root: a new installation, a configuration record that cannot
// be used, a damaged data file, files with impossible entries, and the
// mode and group of the files with access codes that it makes.
#include <signal.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/hx5data_process.h"
#include "platform/privilege.h"
#include "platform/registry.h"
#include "support/alert_files_fixture.h"
#include "support/child_process.h"
#include "support/device_table_image.h"
#include "support/eventually.h"
#include "support/file_access.h"
#include "support/notify_socket.h"
#include "support/temp_root.h"

namespace {

constexpr const char* kDataFiles[] = {"HX5Status.MFG", "HX5SEG.DAT", "HX5OBJ.DAT",
                                      "HX5GROUP.DAT"};

int CountOf(const std::string& text, const std::string& part) {
  int count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

void PutU16(std::string& bytes, std::size_t at, std::uint16_t value) {
  bytes[at] = static_cast<char>(value & 0xFF);
  bytes[at + 1] = static_cast<char>(value >> 8);
}

class Hx5agentDataFiles : public testing::Test {
 protected:
  Hx5agentDataFiles() : notify_(temp_.base() + "notify") {}

  std::string Home(const std::string& file) const { return temp_.home() + file; }

  // A stand-alone PC without a serial UPS, as the installer writes it.
  void MakeConfig() {
    ASSERT_EQ(hx5test::RunHx5data({"make-config", "--role", "standalone", "--type", "0"}).exitCode,
              0);
  }

  // Starts the service and waits for its READY; the test ends it (the
  // process object kills it when the test is over).
  void Start() {
    agent_ = std::make_unique<hx5test::ChildProcess>(
        std::vector<std::string>{hx5test::BinDir() + "/hx5agent"},
        hx5test::ChildOptions{.env = hx5test::EnvironmentWith("NOTIFY_SOCKET", notify_.path()),
                              .stdinFile = "/dev/null",
                              .stdoutFile = temp_.base() + "agent.out",
                              .stderrFile = temp_.base() + "agent.err"});
    ASSERT_TRUE(agent_->Started());
    ASSERT_EQ(notify_.Receive(15000), "READY=1");
  }

  // The diagnostic log once it holds part (empty when it never came).
  std::string LogWith(const std::string& part) const {
    std::string log;
    const bool came = hx5test::Eventually([&] {
      log = temp_.DiagLogText();
      return log.find(part) != std::string::npos;
    });
    EXPECT_TRUE(came) << "no \"" << part << "\" in\n" << log;
    return log;
  }

  hx5test::TempRoot temp_;
  hx5test::NotifySocket notify_;
  std::unique_ptr<hx5test::ChildProcess> agent_;
};

TEST_F(Hx5agentDataFiles, ANewInstallationMakesItsDataFilesWithAnInfoLineEach) {
  const std::optional<hx5test::NamedGroup> operators = hx5test::GivableGroup();
  if (operators) {
    ASSERT_TRUE(hx5::RegistryStore().SetString(hx5::kProductKey, hx5::kOperatorGroupValue,
                                               operators->name));
  }
  MakeConfig();
  // The installer brings the alert files; the data files come with the first start.
  hx5test::WriteAlertFiles(temp_, {hx5test::MainLine(10, "UPSAlarm", "Major", "Outbreak", "Red", "lost"), "", "",
                                   "", ""});
  temp_.WriteHomeFile(hx5::files::kAlarmMap, "Ver,1.0\r\nAlarm,Occur,Recover\r\n");
  Start();
  const std::string log = LogWith("INFO HX5GROUP.DAT: not found; created with its defaults");
  for (const char* file : kDataFiles) {
    SCOPED_TRACE(file);
    EXPECT_EQ(CountOf(log, std::string(" INFO ") + file + ": not found; created with its defaults"),
              1)
        << log;
    EXPECT_TRUE(std::filesystem::exists(Home(file)));
  }
  EXPECT_EQ(CountOf(log, "cannot read"), 0) << log;
  EXPECT_EQ(CountOf(log, " WARNING "), 0) << log;
  EXPECT_EQ(std::filesystem::file_size(Home("HX5OBJ.DAT")), devicetable::kSize);
  EXPECT_EQ(std::filesystem::file_size(Home("HX5GROUP.DAT")), 3924u);
  // The group record holds a copy of an access code.
  const hx5test::FileAccess expected =
      operators ? hx5test::FileAccess{0640, operators->gid} : hx5test::FileAccess{0600, getegid()};
  EXPECT_EQ(hx5test::AccessOf(Home("HX5GROUP.DAT")), expected);
  EXPECT_EQ(hx5test::AccessOf(Home("HX5Status.CFG")), expected);
}

TEST_F(Hx5agentDataFiles, AConfigurationRecordThatCannotBeUsedSaysTheUpsIsNotMonitored) {
  struct Case {
    const char* what;
    std::optional<std::size_t> size;  // nullopt: no file
    const char* why;
  };
  const Case cases[] = {
      {"no file", std::nullopt, ": file not found"},
      {"empty file", 0, " holds 0 of 1016 bytes and is damaged"},
      {"half-written file", 500, " holds 500 of 1016 bytes and is damaged"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(Home("HX5Status.CFG"));
    hx5test::WriteFileText(temp_.diagLogPath(), "");
    std::string contents;
    if (c.size) {
      MakeConfig();
      contents = hx5test::ReadFileText(Home("HX5Status.CFG")).substr(0, *c.size);
      temp_.WriteHomeFile("HX5Status.CFG", contents);
    }
    Start();
    const std::string log = LogWith("not being monitored");
    EXPECT_EQ(CountOf(log, " ERROR HX5Status.CFG: "), 1) << log;
    EXPECT_NE(log.find(c.why + std::string("; the UPS is not being monitored")),
              std::string::npos)
        << log;
    EXPECT_TRUE(agent_->IsRunning()) << "the service runs on";
    agent_->Signal(SIGKILL);
    agent_->Wait();
    if (c.size) {
      EXPECT_EQ(hx5test::ReadFileText(Home("HX5Status.CFG")), contents) << "left as it is";
    }
  }
}

TEST_F(Hx5agentDataFiles, ADamagedDataFileIsKeptBesideItAndReplacedByItsDefaults) {
  MakeConfig();
  const std::string torn(1000, '\x33');
  temp_.WriteHomeFile("HX5OBJ.DAT", torn);
  Start();
  const std::string log = LogWith("HX5GROUP.DAT: not found");
  EXPECT_EQ(hx5test::ReadFileText(Home("HX5OBJ.DAT.bad")), torn);
  // The start-up writes this PC's texts into device record 0 at once; the
  // rest of the table is the defaults.
  const devicetable::Image defaults;
  const std::string table = hx5test::ReadFileText(Home("HX5OBJ.DAT"));
  ASSERT_EQ(table.size(), defaults.bytes().size());
  EXPECT_EQ(table.substr(464), std::string(defaults.bytes().begin() + 464, defaults.bytes().end()));
  EXPECT_EQ(CountOf(log, " HX5OBJ.DAT: "), 1) << "one line: " << log;
  EXPECT_NE(log.find(" ERROR HX5OBJ.DAT: damaged file (1000 of 40960 bytes) kept as " +
                     Home("HX5OBJ.DAT.bad")),
            std::string::npos)
      << log;
}

TEST_F(Hx5agentDataFiles, ImpossibleEntriesAreRefusedWithOneLinePerFileAndTheFilesKept) {
  MakeConfig();
  devicetable::Image table;
  table.SetDevice(0, {.index = 0, .kind = 12, .name = "controller"});
  table.SetDevice(1, {.index = 1, .segment = 4000, .name = "member"});
  table.SetDevice(2, {.index = 700, .name = "member"});
  const std::string tableBytes(table.bytes().begin(), table.bytes().end());
  std::string group(3924, '\0');
  PutU16(group, 1544, 300);  // registered devices
  PutU16(group, 2176 + 8 * 2, 99);  // segment slot 2: number 99, in use
  PutU16(group, 2176 + 8 * 2 + 2, 1);
  std::string segments(731036, '\0');
  PutU16(segments, 52 * 0 + 2, 1);  // entry 0 in use, segment 0
  PutU16(segments, 52 * 1, 1);  // entry 1 in use as segment 70
  PutU16(segments, 52 * 1 + 2, 1);
  PutU16(segments, 52 * 1 + 4, 70);
  temp_.WriteHomeFile("HX5OBJ.DAT", tableBytes);
  temp_.WriteHomeFile("HX5GROUP.DAT", group);
  temp_.WriteHomeFile("HX5SEG.DAT", segments);
  Start();
  LogWith("INFO HX5Status.MFG: not found");
  const std::string log = LogWith("HX5GROUP.DAT: 2 impossible entries refused");
  EXPECT_EQ(CountOf(log, "HX5OBJ.DAT"), 1) << log;
  EXPECT_EQ(CountOf(log, "HX5GROUP.DAT"), 1) << log;
  EXPECT_EQ(CountOf(log, "HX5SEG.DAT"), 1) << log;
  EXPECT_NE(log.find(" ERROR HX5OBJ.DAT: 2 impossible entries refused"), std::string::npos) << log;
  EXPECT_NE(log.find(" ERROR HX5SEG.DAT: 1 impossible entry refused"), std::string::npos) << log;
  EXPECT_EQ(hx5test::ReadFileText(Home("HX5OBJ.DAT")), tableBytes) << "not rewritten on a guess";
  EXPECT_EQ(hx5test::ReadFileText(Home("HX5GROUP.DAT")), group);
  EXPECT_EQ(hx5test::ReadFileText(Home("HX5SEG.DAT")), segments);
}

}  // namespace

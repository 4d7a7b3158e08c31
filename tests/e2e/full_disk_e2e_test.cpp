// A stand-alone hx5agent whose program folder is a small tmpfs that the
// test fills, in a mount namespace of the test's own (root only): a
// timing change of the status monitor made while the disk is full reaches
// HX5OBJ.DAT within a minute of the space coming back; with the disk full
// again at the stop, the files keep what was written before; the cause is
// logged once per file and run of failures; the diagnostic log, on the
// same disk, holds only whole lines.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>  // also the clocks: <chrono> itself does not compile for CP932
#include <vector>

#include <gtest/gtest.h>

#include "common/file_names.h"
#include "common/records/load_object.h"
#include "common/records/record_fields.h"
#include "platform/loopback_udp.h"
#include "platform/registry.h"
#include "support/agent_process.h"
#include "support/alert_files_fixture.h"
#include "support/child_process.h"
#include "support/fake_status_monitor.h"
#include "support/temp_root.h"

namespace {

using hx5::fields::ReadU16;
using hx5::fields::WriteU16;
using hx5test::FakeStatusMonitor;

std::uint16_t FreeUdpPort() {
  hx5::LoopbackUdpSocket probe;
  if (probe.Open(0) != 0) return 0;
  return probe.LocalPort();
}

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

template <typename Ready>
bool WaitUntil(Ready ready, int waitMs) {
  for (int waited = 0; waited < waitMs; waited += 100) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return ready();
}

// Fills the file system of folder: a file grows until the disk refuses it.
void Fill(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const std::string chunk(4096, 'f');
  while (write(fd, chunk.data(), chunk.size()) > 0) {
  }
  // The last page's tail too.
  while (write(fd, "f", 1) > 0) {
  }
  close(fd);
}

class FullDiskE2eTest : public testing::Test {
 protected:
  std::string Home(const std::string& file) const { return temp_.home() + file; }
  std::string LogPath() const { return Home("diag.log"); }

  // Device timing of the table's last device in use, as the file has it.
  std::optional<std::uint16_t> SavedTiming() const {
    const std::string file = hx5test::ReadFileText(Home(hx5::files::kDeviceTable));
    if (file.size() < timingAt_ + 2 || timingAt_ == 0) return std::nullopt;
    return ReadU16(reinterpret_cast<const std::uint8_t*>(file.data()), timingAt_);
  }

  // Finds the device whose timing the test changes.
  bool FindDevice() {
    CLoadObject table;
    table.SetFilePath(Home(hx5::files::kDeviceTable));
    if (!table.ReadFile()) return false;
    for (int slot = CLoadObject::kMaxDevices - 1; slot >= 0; --slot) {
      if (!table.IsDeviceInUse(slot)) continue;
      index_ = table.GetDeviceIndex(slot);
      timingAt_ = static_cast<std::size_t>(table.GetDeviceTiming(slot) - table.Data()) +
                  CLoadObject::kShutdownTimeField;
      return true;
    }
    return false;
  }

  // The status monitor's 2227 with the device's shutdown time.
  bool SendTiming(std::uint16_t minutes) {
    CLoadObject request;
    request.SetDefaults();
    WriteU16(request.GetDevice(0), CLoadObject::kIndexField, index_);
    WriteU16(request.GetDevice(0), CLoadObject::kInUseField, 1);
    WriteU16(request.GetDeviceTiming(0), CLoadObject::kShutdownTimeField, minutes);
    return monitor_->Send(2227, std::vector<std::uint8_t>(request.Data(), request.Data() + CLoadObject::kDataLength));
  }

  // The scenario, on a thread in a mount namespace of its own.
  void Run();

  hx5test::TempRoot temp_;
  std::unique_ptr<hx5test::ChildProcess> agent_;
  std::unique_ptr<FakeStatusMonitor> monitor_;
  std::uint16_t index_ = 0;
  std::size_t timingAt_ = 0;
};

void FullDiskE2eTest::Run() {
  // The tmpfs is seen by this thread and the processes it starts only, and
  // nothing mounted here reaches the machine's mounts.
  ASSERT_EQ(unshare(CLONE_NEWNS), 0) << std::strerror(errno);
  ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << std::strerror(errno);
  ASSERT_EQ(mount("hx5full", temp_.home().c_str(), "tmpfs", 0, "size=4m,mode=0755"), 0) << std::strerror(errno);
  struct Unmount {
    std::string path;
    ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
  } unmount{temp_.home()};

  const std::uint16_t ipcPort = FreeUdpPort();
  temp_.WriteRootFile("etc/services", "hx5umb " + std::to_string(ipcPort) + "/udp\nhx5um " +
                                          std::to_string(FreeUdpPort()) + "/udp\n");
  ASSERT_TRUE(hx5::RegistryStore().SetString(hx5::kProductKey, "EventLogFile", LogPath()));
  ASSERT_EQ(hx5test::RunToEnd({hx5test::BinDir() + "/hx5data", "make-config", "--role", "standalone", "--type",
                               "0", "--port", "COM1"}),
            0);
  ASSERT_EQ(hx5test::RunToEnd({hx5test::BinDir() + "/hx5data", "add-member", "--key", "M1", "--address",
                               "198.51.100.20"}),
            0);
  hx5test::WriteAlertFiles(temp_, {hx5test::MainLine(400, "UPSAlarm", "Minor", "Outbreak", "Yellow", "alarm"), "",
                                   "", "", ""});
  temp_.WriteHomeFile(hx5::files::kAlarmMap, "Ver,1.0\r\nAlarm,Occur,Recover\r\n57,400,401\r\n");

  agent_ = hx5test::StartAgent(temp_);
  ASSERT_TRUE(agent_->Started());
  monitor_ = std::make_unique<FakeStatusMonitor>();
  ASSERT_TRUE(monitor_->IsOpen());
  std::optional<FakeStatusMonitor::Record> registered;
  for (int attempt = 0; attempt < 40 && !registered; ++attempt) registered = monitor_->Register(500);
  ASSERT_TRUE(registered) << hx5test::ReadFileText(LogPath());
  ASSERT_TRUE(WaitUntil([this] { return FindDevice(); }, 10000));
  ASSERT_TRUE(SendTiming(7));
  ASSERT_TRUE(WaitUntil([this] { return SavedTiming() == 7; }, 10000)) << hx5test::ReadFileText(LogPath());

  // Full, but for a little room that the log's lines take and no record
  // file's copy fits into.
  const std::string reserve = Home("reserve");
  hx5test::WriteFileText(reserve, std::string(16384, 'r'));
  Fill(Home("filler"));
  std::filesystem::remove(reserve);
  ASSERT_TRUE(SendTiming(11));
  ASSERT_TRUE(WaitUntil(
      [this] { return hx5test::ReadFileText(LogPath()).find("HX5OBJ.DAT: cannot be written") != std::string::npos; },
      10000))
      << hx5test::ReadFileText(LogPath());
  EXPECT_EQ(SavedTiming(), 7);

  // Space comes back: the retry timer writes the change within a minute.
  std::filesystem::remove(Home("filler"));
  EXPECT_TRUE(WaitUntil([this] { return SavedTiming() == 11; }, 65000)) << hx5test::ReadFileText(LogPath());

  // Full again, to the last byte, at the stop.
  const std::map<std::string, std::string> before = [this] {
    std::map<std::string, std::string> files;
    for (const char* name : {hx5::files::kConfigRecord, hx5::files::kDeviceTable, hx5::files::kSegmentData,
                             hx5::files::kGroupRecord}) {
      files[name] = hx5test::ReadFileText(Home(name));
    }
    return files;
  }();
  Fill(Home("filler"));
  ASSERT_TRUE(SendTiming(13));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the request's own save comes first
  agent_->Signal(SIGTERM);
  const std::optional<int> code = agent_->WaitForExit(30000);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0);
  for (const auto& [name, contents] : before) {
    EXPECT_EQ(hx5test::ReadFileText(Home(name)), contents) << name << " is not as written before the disk filled";
  }
  for (const auto& entry : std::filesystem::directory_iterator(temp_.home())) {
    const std::string name = entry.path().filename().string();
    EXPECT_FALSE(name.size() > 7 && name[0] == '.' && name[name.size() - 7] == '.') << name << " left behind";
  }

  const std::string log = hx5test::ReadFileText(LogPath());
  // One line per file and run of failures: a file's next "cannot be
  // written" comes only after it was written again. (Lines that found the
  // disk full went to syslog.)
  EXPECT_EQ(Count(log, "HX5OBJ.DAT: written again after"), 1u) << log;
  EXPECT_GE(Count(log, "HX5OBJ.DAT: cannot be written: no space left on device"), 1u) << log;
  std::istringstream lines(log);
  const std::regex whole(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d (INFO|WARNING|ERROR) [^\n]*)");
  std::map<std::string, bool> failing;
  for (std::string line; std::getline(lines, line);) {
    EXPECT_TRUE(std::regex_match(line, whole)) << "torn: " << line;
    const std::size_t start = line.find(' ', line.find(' ', line.find(' ') + 1) + 1) + 1;
    if (const std::size_t at = line.find(": cannot be written: no space left on device"); at != std::string::npos) {
      const std::string file = line.substr(start, at - start);
      EXPECT_FALSE(failing[file]) << file << " logged twice in one run of failures\n" << log;
      failing[file] = true;
    } else if (const std::size_t again = line.find(": written again after"); again != std::string::npos) {
      failing[line.substr(start, again - start)] = false;
    }
  }
  EXPECT_TRUE(log.empty() || log.back() == '\n') << "the log ends in half a line";
  std::filesystem::remove(Home("filler"));
}

TEST_F(FullDiskE2eTest, AChangeMadeOnAFullDiskIsWrittenWhenSpaceComesBackAndNothingWrittenIsLost) {
  if (geteuid() != 0) GTEST_SKIP() << "a tmpfs in a mount namespace of its own needs root";
  std::thread scenario([this] { Run(); });
  scenario.join();
  monitor_.reset();
  if (agent_ && agent_->IsRunning()) agent_->Signal(SIGKILL);
}

}  // namespace

// Crash safety of the data files: an hx5data process rewrites HX5SEG.DAT
// and HX5Status.CFG between two images and is killed at random moments;
// each file must always be whole, one image or the other.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <thread>  // also the clocks: <chrono> itself does not compile for CP932
#include <utility>

#include "e2e/hx5data_process.h"
#include "support/temp_root.h"

namespace {

constexpr std::size_t kConfigSize = 1016;
constexpr std::size_t kConfigFileSize = 1100;  // an older file with a longer tail
constexpr std::size_t kSegmentSize = 731036;
constexpr int kKills = 50;

// Images that differ in every region, so a mixed or torn file shows.
std::string Pattern(std::size_t size, unsigned multiplier, unsigned offset) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<char>((i * multiplier + offset) % 251);
  }
  return bytes;
}

struct FileState {
  std::string contents;
  mode_t mode = 0;
  uid_t uid = 0;
  gid_t gid = 0;
};

FileState StateOf(const std::string& path) {
  FileState state;
  state.contents = hx5test::ReadFileText(path);
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) {
    state.mode = st.st_mode & 07777;
    state.uid = st.st_uid;
    state.gid = st.st_gid;
  }
  return state;
}

TEST(Hx5dataCrash, KilledRewritesLeaveEachFileWholeWithItsModeAndOwner) {
  hx5test::TempRoot temp;
  const std::string tail = Pattern(kConfigFileSize - kConfigSize, 3, 200);
  const std::string configImages[2] = {Pattern(kConfigSize, 5, 1), Pattern(kConfigSize, 11, 2)};
  const std::string segmentImages[2] = {Pattern(kSegmentSize, 7, 3),
                                        Pattern(kSegmentSize, 13, 4)};
  const std::string imageFiles[4] = {temp.base() + "config-a", temp.base() + "config-b",
                                     temp.base() + "segments-a", temp.base() + "segments-b"};
  hx5test::WriteFileText(imageFiles[0], configImages[0]);
  hx5test::WriteFileText(imageFiles[1], configImages[1]);
  hx5test::WriteFileText(imageFiles[2], segmentImages[0]);
  hx5test::WriteFileText(imageFiles[3], segmentImages[1]);

  const std::string configPath = temp.home() + "HX5Status.CFG";
  const std::string segmentPath = temp.home() + "HX5SEG.DAT";
  temp.WriteHomeFile("HX5Status.CFG", configImages[0] + tail);
  temp.WriteHomeFile("HX5SEG.DAT", segmentImages[0]);
  ASSERT_EQ(chmod(configPath.c_str(), 0604), 0);
  ASSERT_EQ(chmod(segmentPath.c_str(), 0640), 0);
  // Root hands the files to another owner, which a rewrite must keep.
  if (geteuid() == 0) {
    ASSERT_EQ(chown(configPath.c_str(), 4321, 4322), 0);
    ASSERT_EQ(chown(segmentPath.c_str(), 4323, 4324), 0);
  }
  // The configuration holds the access codes: its first rewrite narrows it
  // to its owner (no operator group is set).
  const FileState configBefore = [&] {
    FileState state = StateOf(configPath);
    state.mode = 0600;
    return state;
  }();
  const FileState segmentBefore = StateOf(segmentPath);

  const unsigned seed = std::random_device{}();
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> delayUs(0, 40000);
  SCOPED_TRACE("random seed " + std::to_string(seed));
  int configSeen[2] = {0, 0};
  for (int kill = 0; kill < kKills; ++kill) {
    SCOPED_TRACE("kill " + std::to_string(kill));
    const auto process = hx5test::StartHx5data(
        {"rewrite-loop", "--config", imageFiles[0], imageFiles[1], "--segments", imageFiles[2],
         imageFiles[3], "--rounds", "100000"});
    ASSERT_TRUE(process->Started());
    ASSERT_EQ(hx5test::ReadLine(*process, 10000), "running\n");
    std::this_thread::sleep_for(std::chrono::microseconds(delayUs(random)));
    process->Signal(SIGKILL);
    EXPECT_EQ(hx5test::WaitForExit(*process), -1) << "still rewriting when killed";

    const FileState config = StateOf(configPath);
    const FileState segments = StateOf(segmentPath);
    const bool configA = config.contents == configImages[0] + tail;
    const bool configB = config.contents == configImages[1] + tail;
    ASSERT_TRUE(configA || configB) << "HX5Status.CFG of " << config.contents.size() << " bytes";
    ASSERT_TRUE(segments.contents == segmentImages[0] || segments.contents == segmentImages[1])
        << "HX5SEG.DAT of " << segments.contents.size() << " bytes";
    ++configSeen[configA ? 0 : 1];
    for (const auto& [now, before] : {std::pair{&config, &configBefore},
                                      std::pair{&segments, &segmentBefore}}) {
      EXPECT_EQ(now->mode, before->mode);
      EXPECT_EQ(now->uid, before->uid);
      EXPECT_EQ(now->gid, before->gid);
    }
  }
  std::printf("configuration image A after %d kills, B after %d\n", configSeen[0],
              configSeen[1]);
}

}  // namespace

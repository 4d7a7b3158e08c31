#include "platform/locked_file.h"

#include <signal.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_root.h"

namespace hx5 {
namespace {

// A file-size limit for this process: writes past it are cut short, as on
// a full disk. SIGXFSZ is ignored meanwhile so the write fails instead.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
    savedAction_ = signal(SIGXFSZ, SIG_IGN);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, savedAction_);
  }

 private:
  rlimit saved_{};
  sighandler_t savedAction_;
};

TEST(LockedFileTest, ShortWriteIsAnErrorAndCanBeTakenBack) {
  hx5test::TempRoot temp;
  const std::string path = temp.base() + "generation.log";
  LockedFile file;
  ASSERT_EQ(file.Open(path), LockedFile::OpenResult::kOpened);
  ASSERT_TRUE(file.Write(std::vector<std::uint8_t>(10, 'a')));
  {
    FileSizeLimit limit(50);
    const long long end = file.SeekToEnd();
    ASSERT_EQ(end, 10);
    EXPECT_FALSE(file.Write(std::vector<std::uint8_t>(100, 'b')));
    EXPECT_EQ(file.error(), ENOSPC);
    EXPECT_EQ(file.Size(), 50);
    EXPECT_TRUE(file.Truncate(end));
  }
  file.Close();
  EXPECT_EQ(hx5test::ReadFileText(path), std::string(10, 'a'));
}

}  // namespace
}  // namespace hx5

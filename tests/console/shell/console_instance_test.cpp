// One console per user, its lock in the user's private runtime folder; a
// folder that is missing or that others could write ends the console.
#include "console/shell/console_instance.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "platform/locations.h"
#include "support/temp_root.h"

namespace {

using Claim = hx5console::ConsoleInstance::Claim;

// Builds the per-user runtime folder only when a test asks for it, so that a missing folder can be
// tested as well.
class ConsoleInstanceTest : public testing::Test {
 protected:
  std::string RuntimeFolder() const { return hx5::RootPath("run/user/" + std::to_string(geteuid())); }
  // The mode is set by chmod after creation because the process's umask could strip bits from the
  // mode given when a folder is made.
  void MakeRuntimeFolder(mode_t mode) {
    ASSERT_TRUE(hx5::MakeDirectories(RuntimeFolder(), 0755));
    ASSERT_EQ(chmod(RuntimeFolder().c_str(), mode), 0);
  }

  hx5test::TempRoot temp_;
};

TEST_F(ConsoleInstanceTest, TheFirstClaimsAndASecondFindsItRunningUntilItEnds) {
  MakeRuntimeFolder(0700);
  {
    // The inner scope matters: both objects are destroyed at its end, and that alone must release
    // the lock for the later claim.
    hx5console::ConsoleInstance first;
    ASSERT_EQ(first.TryClaim(), Claim::kFirst) << temp_.DiagLogText();
    EXPECT_EQ(first.folder(), RuntimeFolder() + "/hx5console/");
    // Both claims come from the same process, so the lock must tell two objects apart and not just
    // two processes.
    hx5console::ConsoleInstance second;
    EXPECT_EQ(second.TryClaim(), Claim::kAnotherRuns);
  }
  hx5console::ConsoleInstance later;
  EXPECT_EQ(later.TryClaim(), Claim::kFirst) << "the lock outlived its console";
}

TEST_F(ConsoleInstanceTest, AMissingOrOpenRuntimeFolderEndsTheConsole) {
  hx5console::ConsoleInstance missing;
  EXPECT_EQ(missing.TryClaim(), Claim::kUnsafeFolder);
  EXPECT_NE(temp_.DiagLogText().find("no runtime folder"), std::string::npos) << temp_.DiagLogText();
  struct stat st {};
  // A refusal must leave no trace: if the claim created the folder, a second try might find one
  // and succeed.
  EXPECT_NE(stat(RuntimeFolder().c_str(), &st), 0) << "the console made the runtime folder itself";

  // Mode 0755 lets others read but not write, and that is already enough for a refusal.
  MakeRuntimeFolder(0755);
  hx5console::ConsoleInstance open;
  EXPECT_EQ(open.TryClaim(), Claim::kUnsafeFolder);
  EXPECT_NE(temp_.DiagLogText().find("is not a private folder"), std::string::npos) << temp_.DiagLogText();
}

TEST_F(ConsoleInstanceTest, AConsoleFolderOthersMayWriteEndsTheConsole) {
  MakeRuntimeFolder(0700);
  const std::string folder = RuntimeFolder() + "/hx5console";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  // The runtime folder stays at 0700, so the refusal can only come from the inner folder. Its wide
  // mode needs chmod, since mkdir's would pass through the umask.
  ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
  hx5console::ConsoleInstance instance;
  EXPECT_EQ(instance.TryClaim(), Claim::kUnsafeFolder);
  EXPECT_NE(temp_.DiagLogText().find("closed to others"), std::string::npos) << temp_.DiagLogText();
}

}  // namespace

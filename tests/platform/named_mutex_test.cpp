/*
 * Checks a mutex known by name and backed by a lock file in run/hx5uc below the root folder.
 * Separate NamedMutex objects with the same name must exclude each other, both between threads and
 * between processes, and a holder's death must free the lock. The last tests tamper with the
 * folder and expect Lock to refuse it and write the reason to the diagnostic log. The fixture's
 * TempRoot is there before each test body runs, so the paths resolve below it.
 */
#include "platform/named_mutex.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>  // also the clocks: <chrono> itself does not compile for CP932

#include <gtest/gtest.h>

#include "platform/locations.h"
#include "support/temp_root.h"

namespace {

using namespace std::chrono_literals;
using hx5::NamedMutex;

// Returns ~0u if stat fails, which no masked mode can equal. The mask 07777 keeps the set-id and
// sticky bits, so comparing with 0700 also proves these are off.
unsigned ModeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : ~0u;
}

class NamedMutexTest : public testing::Test {
 protected:
  hx5test::TempRoot temp_;
};

TEST_F(NamedMutexTest, NamesBecomeSafeFileNames) {
  struct Case {
    std::string name;
    const char* file;
  };
  // Replacement goes by bytes, so the double-byte character gives two underscores. ".." loses its
  // first dot and cannot name the parent folder, and an empty name still yields a file name.
  const Case cases[] = {
      {"Global\\HX5UC", "Global_HX5UC"}, {"a b/c:d", "a_b_c_d"}, {"x-1.y_z", "x-1.y_z"},
      {"..", "_."},                      {"", "_"},              {"ソ", "__"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NamedMutex(c.name).filePath(), hx5::RootPath("run/hx5uc/") + c.file) << c.name;
  }
}

TEST_F(NamedMutexTest, CreatesPrivateFolderAndLockFile) {
  NamedMutex mutex("Global\\HX5UC");
  // The test creates neither folder nor file; both must come from Lock, with modes that shut out
  // other users.
  ASSERT_TRUE(mutex.Lock(0));
  EXPECT_TRUE(mutex.IsHeld());
  EXPECT_EQ(ModeOf(hx5::RootPath("run/hx5uc")), 0700u);
  EXPECT_EQ(ModeOf(mutex.filePath()), 0600u);
  mutex.Unlock();
  EXPECT_FALSE(mutex.IsHeld());
}

TEST_F(NamedMutexTest, ThreadsOfOneProcessExcludeEachOther) {
  NamedMutex holder("M");
  ASSERT_TRUE(holder.Lock());

  // The lock has to work between two objects in one process. Classic POSIX record locks belong to
  // the process and would let this second object through.
  std::thread([] {
    NamedMutex other("M");
    EXPECT_FALSE(other.TryLock());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(other.Lock(60));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 60ms);
    EXPECT_FALSE(other.IsHeld());
  }).join();

  std::atomic<bool> acquired{false};
  std::thread waiter([&] {
    NamedMutex other("M");
    acquired = other.Lock(NamedMutex::kInfinite);
  });
  // Gives the waiter time to reach Lock. If it starts late, the check below still passes, so a
  // slow machine causes no false failure.
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(acquired);
  holder.Unlock();
  // Joining first makes sure the waiter has stored its result before it is read.
  waiter.join();
  EXPECT_TRUE(acquired);
}

TEST_F(NamedMutexTest, DifferentNamesDoNotBlock) {
  NamedMutex a("A"), b("B");
  ASSERT_TRUE(a.Lock(0));
  EXPECT_TRUE(b.Lock(0));
}

TEST_F(NamedMutexTest, ScopedLockReleasesOnExit) {
  NamedMutex mutex("Scoped");
  {
    // The lock object must go out of scope before the last check, hence the inner block.
    hx5::NamedMutexLock lock(mutex, 0);
    ASSERT_TRUE(lock.held());
    NamedMutex other("Scoped");
    EXPECT_FALSE(other.TryLock());
  }
  NamedMutex other("Scoped");
  EXPECT_TRUE(other.TryLock());
}

// Kills and reaps the child however the test ends.
struct Child {
  pid_t pid = -1;
  ~Child() {
    // The test matters because kill with -1 would signal all processes this user may signal, and
    // with 0 its own process group.
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
};

TEST_F(NamedMutexTest, DeadHolderInAnotherProcessReleasesAtOnce) {
  int pipeFds[2];
  ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
  Child child;
  child.pid = fork();
  ASSERT_GE(child.pid, 0);
  // The child takes the lock, reports '1' or '0' through the pipe and then sleeps forever. It
  // never unlocks or leaves this block, so only its death can free the lock.
  if (child.pid == 0) {
    close(pipeFds[0]);
    NamedMutex mutex("Shared");
    const char taken = mutex.Lock(0) ? '1' : '0';
    (void)!write(pipeFds[1], &taken, 1);
    for (;;) pause();
  }
  // With the parent's write end closed, read returns 0 if the child dies before reporting, instead
  // of blocking forever.
  close(pipeFds[1]);
  char taken = 0;
  const ssize_t n = read(pipeFds[0], &taken, 1);
  close(pipeFds[0]);
  ASSERT_EQ(n, 1);
  ASSERT_EQ(taken, '1');

  NamedMutex mutex("Shared");
  EXPECT_FALSE(mutex.TryLock());
  // The 30 s limit is far above the 5 s allowed below, so a true result in time comes from the
  // release and not from the timeout.
  auto waited = std::async(std::launch::async, [&] { return mutex.Lock(30000); });
  EXPECT_EQ(waited.wait_for(100ms), std::future_status::timeout);

  ASSERT_EQ(kill(child.pid, SIGKILL), 0);
  waitpid(child.pid, nullptr, 0);
  // The child has been reaped and its number may be reused, so the destructor must not signal it
  // again.
  child.pid = -1;
  ASSERT_EQ(waited.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(waited.get());
}

TEST_F(NamedMutexTest, FolderOpenToOthersIsRefused) {
  {
    // This first lock creates the folder properly and is released at the end of the block; only
    // then is the mode loosened.
    NamedMutex mutex("M");
    ASSERT_TRUE(mutex.Lock(0));
  }
  ASSERT_EQ(chmod(hx5::RootPath("run/hx5uc").c_str(), 0777), 0);
  NamedMutex mutex("M");
  EXPECT_FALSE(mutex.Lock(0));
  // Even an unlimited wait must return at once here, since waiting would not mend the folder;
  // otherwise the test would hang.
  EXPECT_FALSE(mutex.Lock(NamedMutex::kInfinite));
  EXPECT_FALSE(mutex.IsHeld());
  EXPECT_NE(temp_.DiagLogText().find("ERROR Named mutex folder"), std::string::npos)
      << temp_.DiagLogText();
}

TEST_F(NamedMutexTest, FolderOfAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can hand the folder to another user";
  {
    NamedMutex mutex("M");
    ASSERT_TRUE(mutex.Lock(0));
  }
  ASSERT_EQ(chown(hx5::RootPath("run/hx5uc").c_str(), 65534, 65534), 0);
  NamedMutex mutex("M");
  // Root could open the folder regardless of its owner, so the refusal has to come from an
  // explicit ownership check.
  EXPECT_FALSE(mutex.Lock(0));
  EXPECT_NE(temp_.DiagLogText().find("belongs to user 65534"), std::string::npos);
}

TEST_F(NamedMutexTest, FolderThatIsAFileIsRefused) {
  // The file takes the folder's place before the first lock, so the folder cannot be created.
  hx5test::WriteFileText(hx5::RootPath("run/hx5uc"), "");
  NamedMutex mutex("M");
  EXPECT_FALSE(mutex.Lock(0));
  EXPECT_NE(temp_.DiagLogText().find("not a folder"), std::string::npos);
}

}  // namespace

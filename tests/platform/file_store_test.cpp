/*
 * Checks a file store whose rewrites either finish whole or leave the old file as it was, with no
 * temporary file beside it. Tests prepare files in a temporary root, call the store, then compare
 * status, contents, permissions and the names left in the folder. Failures come from missing
 * folders, file size limits, a child process run as another user, and a hook that feeds in disk
 * errors. A watcher thread observes the temporary file during a rewrite. Creation mask, limits,
 * signal handling and hook belong to the whole process, so a test that changes them has to put
 * them back.
 */
#include "platform/file_store.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/file_access.h"
#include "support/temp_root.h"

namespace {

namespace fs = std::filesystem;
using hx5::filestore::Status;
using hx5::filestore::Tail;

class FileStoreTest : public testing::Test {
 protected:
  // No slash is added here, so base() has to end with one for the name to fall inside the root.
  std::string Path(const std::string& name) const { return temp_.base() + name; }

  // The mode counts for a file that does not exist yet; an existing one keeps its own.
  Status Rewrite(const std::string& path, const std::string& bytes, Tail tail = Tail::kDiscard,
                 unsigned mode = 0644) {
    return hx5::filestore::Rewrite(path, bytes.data(), bytes.size(), tail, mode);
  }

  // Names in the folder, hidden temporaries included.
  std::vector<std::string> Entries(const std::string& folder) const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  static unsigned ModeOf(const std::string& path) {
    struct stat st;
    // ~0u has bits outside 07777, so a failed stat cannot pass for a mode.
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : ~0u;
  }

  hx5test::TempRoot temp_;
};

TEST_F(FileStoreTest, RewriteTailKeepOrDiscard) {
  struct Case {
    Tail tail;
    const char* expected;
  };
  // The new bytes cover A to C. With kKeep the old bytes past them, D to J, stay; with kDiscard
  // the file ends after c.
  for (const Case& c : {Case{Tail::kKeep, "abcDEFGHIJ"}, Case{Tail::kDiscard, "abc"}}) {
    const std::string path = Path("data.dat");
    hx5test::WriteFileText(path, "ABCDEFGHIJ");
    ASSERT_EQ(Rewrite(path, "abc", c.tail), Status::kOk);
    EXPECT_EQ(hx5test::ReadFileText(path), c.expected);
  }
}

TEST_F(FileStoreTest, RewriteLongerThanOldFileWithKeep) {
  const std::string path = Path("data.dat");
  hx5test::WriteFileText(path, "AB");
  // Both old bytes lie under the new ones, so no tail is left to keep.
  ASSERT_EQ(Rewrite(path, "abcdef", Tail::kKeep), Status::kOk);
  EXPECT_EQ(hx5test::ReadFileText(path), "abcdef");
}

TEST_F(FileStoreTest, RewriteCreatesNewFileWithModeAndLeavesNoTemporary) {
  const std::string folder = Path("store");
  fs::create_directories(folder);
  const std::string path = folder + "/new.dat";
  ASSERT_EQ(Rewrite(path, "payload", Tail::kKeep, 0600), Status::kOk);
  // This call passes the default 0644, yet the 0600 from the creation must last.
  ASSERT_EQ(Rewrite(path, "again", Tail::kDiscard), Status::kOk);
  EXPECT_EQ(hx5test::ReadFileText(path), "again");
  EXPECT_EQ(ModeOf(path), 0600u);
  EXPECT_EQ(Entries(folder), std::vector<std::string>{"new.dat"});
}

TEST_F(FileStoreTest, RewriteKeepsPermissionOfExistingFile) {
  const std::string path = Path("data.dat");
  hx5test::WriteFileText(path, "old");
  // Set with chmod, since the mode given at creation passes through the creation mask. 0640
  // differs from the 0666 asked for below, so the check tells whose mode won.
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  ASSERT_EQ(Rewrite(path, "new", Tail::kDiscard, 0666), Status::kOk);
  EXPECT_EQ(ModeOf(path), 0640u);
  EXPECT_EQ(hx5test::ReadFileText(path), "new");
}

TEST_F(FileStoreTest, RootRewritingAnotherUsersFileKeepsItsOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can own another user's file";
  const std::string path = Path("data.dat");
  hx5test::WriteFileText(path, "old");
  ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
  // A replacement file made by root would belong to root, so the old owner and group have to be
  // carried over.
  ASSERT_EQ(Rewrite(path, "new"), Status::kOk);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65534u);
}

TEST_F(FileStoreTest, PermissionsGoToNewFilesAndReplaceAnExistingFilesWhenAsked) {
  using hx5::filestore::Permissions;
  const std::optional<hx5test::NamedGroup> other = hx5test::GivableGroup();
  // With no group to give, the group cases fall back to the writer's own group and still check the
  // modes.
  const long otherGid = other ? static_cast<long>(other->gid) : -1;
  struct Case {
    const char* what;
    int existingMode;  // -1: no file yet
    // Mode, group (-1 for none asked) and whether they replace the permissions of an existing
    // file.
    Permissions permissions;
    unsigned mode;
    long gid;  // -1: the writer's
  };
  const Case cases[] = {
      {"new, with a group", -1, {0640, otherGid, true}, 0640, otherGid},
      {"new, without", -1, {0600, -1, true}, 0600, -1},
      {"wider file narrowed to the group", 0644, {0640, otherGid, true}, 0640, otherGid},
      {"wider file narrowed to the owner", 0666, {0600, -1, true}, 0600, -1},
      {"narrower file widened to the group", 0600, {0640, otherGid, true}, 0640, otherGid},
      {"existing file keeps its own", 0664, {0600, otherGid, false}, 0664, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = Path("secret.dat");
    // Without this, the file of the case before would turn the cases for a new file into rewrites.
    fs::remove(path);
    if (c.existingMode >= 0) {
      hx5test::WriteFileText(path, "old contents");
      ASSERT_EQ(chmod(path.c_str(), static_cast<mode_t>(c.existingMode)), 0);
    }
    // The three bytes go over "old" and kKeep leaves the rest, so "old contents" becomes "new
    // contents". This shows the old tail survives a change of permissions.
    ASSERT_EQ(hx5::filestore::Rewrite(path, "new", 3, Tail::kKeep, c.permissions), Status::kOk);
    EXPECT_EQ(hx5test::ReadFileText(path), c.existingMode >= 0 ? "new contents" : "new");
    const std::optional<hx5test::FileAccess> access = hx5test::AccessOf(path);
    ASSERT_TRUE(access);
    EXPECT_EQ(access->mode, c.mode);
    EXPECT_EQ(access->gid, c.gid >= 0 ? static_cast<gid_t>(c.gid) : getegid());
  }
}

// Watches a folder for the temporary file of a rewrite of name and notes
// the permission bits and group it is seen with, through a descriptor taken
// as soon as it appears.
class TemporaryWatcher {
 public:
  // The watch is in place before the constructor returns, so a rewrite begun afterwards cannot
  // create its temporary file without an event. The thread starts last because Run uses the
  // descriptors opened before it.
  TemporaryWatcher(const std::string& folder, const std::string& name)
      : prefix_("." + name + ".") {
    inotify_ = inotify_init1(IN_CLOEXEC);
    folder_ = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_GE(inotify_add_watch(inotify_, folder.c_str(), IN_CREATE | IN_MODIFY | IN_ATTRIB), 0);
    EXPECT_EQ(pipe2(stop_, O_CLOEXEC), 0);
    thread_ = std::thread([this] { Run(); });
  }
  // Stop comes first, as the thread polls these descriptors until it is joined.
  ~TemporaryWatcher() {
    Stop();
    close(inotify_);
    close(folder_);
    close(stop_[0]);
    close(stop_[1]);
  }
  // Every sighting, the last one taken after the rewrite has ended.
  std::vector<hx5test::FileAccess> Stop() {
    // The first call ends the thread; a later one, such as the destructor's, finds nothing to join
    // and returns the same list.
    if (thread_.joinable()) {
      (void)!write(stop_[1], "x", 1);
      // Joined before Note, because the thread changes seen_ and temporary_ without a lock. The
      // descriptor follows the file through a rename, so this last look sees the permissions it
      // ended with.
      thread_.join();
      Note();
      if (temporary_ >= 0) close(temporary_);
      temporary_ = -1;
    }
    return seen_;
  }

 private:
  void Note() {
    struct stat st {};
    // Asks the descriptor rather than the name, which is gone once the file has been renamed.
    if (temporary_ >= 0 && fstat(temporary_, &st) == 0) {
      seen_.push_back({st.st_mode & 07777u, st.st_gid});
    }
  }
  void Run() {
    // The records are read in place as inotify_event, hence the alignment.
    alignas(inotify_event) char buffer[8192];
    for (;;) {
      pollfd fds[2] = {{inotify_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      // A stop wins over waiting events, so the last ones may go unread; Stop makes up for that
      // with a Note of its own.
      if (poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN) != 0) return;
      const ssize_t n = read(inotify_, buffer, sizeof buffer);
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        // A record is the fixed header followed by len bytes of padded name, and the next one
        // begins right after it.
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        // Events about the folder itself carry no name, so len is 0 and there is nothing to
        // compare.
        if (event->len == 0 || std::string(event->name).rfind(prefix_, 0) != 0) continue;
        // The open fails when the file has already been renamed; temporary_ then stays -1 and the
        // next matching event tries again.
        if (temporary_ < 0) temporary_ = openat(folder_, event->name, O_RDONLY | O_CLOEXEC);
        Note();
      }
    }
  }

  std::string prefix_;
  int inotify_ = -1, folder_ = -1, temporary_ = -1;
  int stop_[2] = {-1, -1};
  std::thread thread_;
  std::vector<hx5test::FileAccess> seen_;
};

TEST_F(FileStoreTest, TheTemporaryFileNeverGrantsMoreThanTheFileWillHave) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can open another's private temporary file";
  const std::optional<hx5test::NamedGroup> other = hx5test::GivableGroup();
  const long gid = other ? static_cast<long>(other->gid) : -1;
  const std::string folder = Path("watched");
  fs::create_directories(folder);
  const std::string path = folder + "/secret.dat";
  // A large file keeps the temporary in sight while it is written.
  const std::string contents(16 << 20, 's');
  // Nothing from the creation mask: the file store alone decides.
  const mode_t savedMask = umask(0);
  int sightings = 0;
  // A round can pass without a sighting when the thread opens the file too late, so up to 20 are
  // tried, ending with the first that saw it.
  for (int round = 0; round < 20 && sightings == 0; ++round) {
    hx5test::WriteFileText(path, "old");
    // The old file is open to everybody, so a temporary file that took over its mode would be
    // caught.
    ASSERT_EQ(chmod(path.c_str(), 0666), 0);
    TemporaryWatcher watcher(folder, "secret.dat");
    ASSERT_EQ(hx5::filestore::Rewrite(path, contents.data(), contents.size(), Tail::kDiscard,
                                      {0640, gid, true}),
              Status::kOk);
    for (const hx5test::FileAccess& seen : watcher.Stop()) {
      ++sightings;
      EXPECT_EQ(seen.mode & 07, 0u) << std::oct << seen.mode;
      // Group rights may appear only after the group has been set. A sighting of 0600 under the
      // writer's group passes, but 0640 under a group other than the one asked for fails, as its
      // members could read the contents meanwhile.
      if ((seen.mode & 070) != 0 && gid >= 0) {
        EXPECT_EQ(seen.gid, static_cast<gid_t>(gid));
      }
    }
  }
  umask(savedMask);
  EXPECT_GT(sightings, 0) << "the temporary file was never seen";
  const gid_t expectedGid = gid >= 0 ? static_cast<gid_t>(gid) : getegid();
  EXPECT_EQ(hx5test::AccessOf(path), (hx5test::FileAccess{0640, expectedGid}));
}

TEST_F(FileStoreTest, RewriteIntoMissingFolderIsPathNotFound) {
  // The folder must not be created on the way; the next check makes sure of that.
  EXPECT_EQ(Rewrite(Path("missing/data.dat"), "x"), Status::kPathNotFound);
  EXPECT_FALSE(fs::exists(Path("missing")));
}

// Root passes every permission check, so for root the code runs as the
// user "nobody" in a child process. Its exit code is the answer.
class AsNobody {
 public:
  // These two share the exit code with the body's own result, so a body must return neither of
  // them and stay within 0 to 255.
  static constexpr int kCannotSwitch = 120;
  static constexpr int kCannotReach = 121;

  // Empty when there is no such user.
  static std::optional<AsNobody> Find() {
    const passwd* entry = getpwnam("nobody");
    // A nobody with user id 0 would pass permission checks just as root does, so it counts as no
    // such user.
    if (entry == nullptr || entry->pw_uid == 0) return std::nullopt;
    return AsNobody(entry->pw_uid, entry->pw_gid);
  }

  uid_t uid() const { return uid_; }
  gid_t gid() const { return gid_; }

  // Runs body as nobody once it can read mustRead; kCannotSwitch or
  // kCannotReach when it could not get that far, -1 when the child did
  // not end normally.
  int Run(const std::string& mustRead, const std::function<int()>& body) const {
    // The child works on a copy of memory: variables that body changes, or a gtest failure it
    // records, do not reach the parent. The exit code carries the answer back.
    const pid_t pid = fork();
    if (pid == 0) {
      // Groups go first and the user last, since after setuid the process may no longer change its
      // groups.
      if (setgroups(0, nullptr) != 0 || setgid(gid_) != 0 || setuid(uid_) != 0 || geteuid() == 0) {
        _exit(kCannotSwitch);
      }
      // access goes by the real user id, which setuid changes along with the effective one when
      // root calls it.
      if (access(mustRead.c_str(), R_OK) != 0) _exit(kCannotReach);
      // _exit skips the exit handlers and buffered output copied from the test process, which
      // would otherwise run and appear twice.
      _exit(body());
    }
    if (pid < 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }

 private:
  AsNobody(uid_t uid, gid_t gid) : uid_(uid), gid_(gid) {}
  uid_t uid_;
  gid_t gid_;
};

TEST_F(FileStoreTest, UnwritableFolderIsAccessDeniedAndKeepsOldFile) {
  std::optional<AsNobody> nobody;
  if (geteuid() == 0) {
    nobody = AsNobody::Find();
    if (!nobody) GTEST_SKIP() << "root ignores folder permissions, and there is no user nobody to run as";
  }
  const std::string folder = Path("locked");
  const std::string path = folder + "/data.dat";
  fs::create_directories(folder);
  hx5test::WriteFileText(path, "old");
  if (nobody) {
    // The folder is nobody's own: only its mode stands in the way. The
    // temporary folder is private to root until nobody may pass it.
    ASSERT_EQ(chown(folder.c_str(), nobody->uid(), nobody->gid()), 0);
    ASSERT_EQ(chown(path.c_str(), nobody->uid(), nobody->gid()), 0);
    // 0711 lets nobody pass through the folder without being able to list it.
    ASSERT_EQ(chmod(temp_.base().c_str(), 0711), 0);
  }
  // Reading and passing are allowed but not writing, so a temporary file can neither be created
  // here nor take the old name, while the old file stays within reach for the check in Run.
  ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
  int status;
  if (nobody) {
    status = nobody->Run(path, [&] { return static_cast<int>(Rewrite(path, "new")); });
  } else {
    status = static_cast<int>(Rewrite(path, "new"));
  }
  // Restored before a skip or an assertion can return, so that the folder can be emptied when the
  // test ends.
  chmod(folder.c_str(), 0755);
  if (status == AsNobody::kCannotSwitch) GTEST_SKIP() << "cannot switch to the user nobody";
  if (status == AsNobody::kCannotReach) GTEST_SKIP() << "nobody cannot reach " << temp_.base() << " (its parents?)";
  EXPECT_EQ(status, static_cast<int>(Status::kAccessDenied));
  EXPECT_EQ(hx5test::ReadFileText(path), "old");
  EXPECT_EQ(Entries(folder), std::vector<std::string>{"data.dat"});
}

TEST_F(FileStoreTest, WriteErrorLeavesOldFileAndNoTemporary) {
  const std::string folder = Path("store");
  fs::create_directories(folder);
  const std::string path = folder + "/data.dat";
  hx5test::WriteFileText(path, "old");

  // A file size limit makes the write fail half-way, for root too.
  rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  const sighandler_t savedHandler = signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  // The first 1024 of the 4096 bytes fit and the rest do not, so the failure comes after part of
  // the data is on disk.
  small.rlim_cur = 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  // The status is kept and checked later, so that limit and handler are back before an assertion
  // can leave the test.
  const Status status = Rewrite(path, std::string(4096, 'n'));
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, savedHandler);

  EXPECT_EQ(status, Status::kFailed);
  EXPECT_EQ(hx5test::ReadFileText(path), "old");
  EXPECT_EQ(Entries(folder), std::vector<std::string>{"data.dat"});
}

TEST_F(FileStoreTest, RewriteOverAFolderFailsAndCleansUp) {
  const std::string folder = Path("box");
  fs::create_directories(folder + "/inner");
  // A file cannot be renamed over a folder, so the target stands in the way even though its parent
  // can be written.
  EXPECT_EQ(Rewrite(folder + "/inner", "x"), Status::kFailed);
  EXPECT_EQ(Entries(folder), std::vector<std::string>{"inner"});
}

TEST_F(FileStoreTest, ErrorsMapToStatus) {
  struct Case {
    std::string path;
    Status expected;
  };
  const std::vector<Case> cases = {
      {Path("none.dat"), Status::kFileNotFound},
      {Path("nofolder/none.dat"), Status::kPathNotFound},
  };
  // Opening either path gives ENOENT, so the store has to look further to tell a missing file from
  // a missing folder.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string contents;
    char buffer[4];
    // Starts away from 0, so the check below proves that a failed read sets the count.
    std::size_t got = 99;
    EXPECT_EQ(hx5::filestore::ReadAll(c.path, &contents), c.expected);
    EXPECT_EQ(hx5::filestore::ReadAt(c.path, 0, buffer, sizeof buffer, &got), c.expected);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(hx5::filestore::Delete(c.path), c.expected);
  }
  // Append creates a missing file, which leaves the missing folder as the case that fails.
  EXPECT_EQ(hx5::filestore::Append(Path("nofolder/a.dat"), "x", 1), Status::kPathNotFound);
  EXPECT_STREQ(hx5::filestore::StatusText(Status::kPathNotFound), "path not found");
  EXPECT_STREQ(hx5::filestore::StatusText(Status::kFileNotFound), "file not found");
}

TEST_F(FileStoreTest, AppendCreatesThenExtends) {
  const std::string path = Path("log.dat");
  ASSERT_EQ(hx5::filestore::Append(path, "abc", 3), Status::kOk);
  ASSERT_EQ(hx5::filestore::Append(path, "de", 2), Status::kOk);
  std::string contents;
  ASSERT_EQ(hx5::filestore::ReadAll(path, &contents), Status::kOk);
  EXPECT_EQ(contents, "abcde");
}

TEST_F(FileStoreTest, ReadAtReturnsFewerBytesAtEnd) {
  const std::string path = Path("data.dat");
  hx5test::WriteFileText(path, "0123456789");
  struct Case {
    std::uint64_t offset;
    std::size_t size;
    std::string expected;
  };
  // The file has 10 bytes: asking for 5 at offset 8 gives 2, and at 10 or 50 gives none. Reaching
  // the end is no error, so a caller has to look at the count, not the status.
  for (const Case& c : {Case{2, 3, "234"}, Case{8, 5, "89"}, Case{10, 4, ""}, Case{50, 4, ""}}) {
    char buffer[8] = {};
    std::size_t got = 99;
    ASSERT_EQ(hx5::filestore::ReadAt(path, c.offset, buffer, c.size, &got), Status::kOk);
    EXPECT_EQ(std::string(buffer, got), c.expected) << "offset " << c.offset;
  }
}

TEST_F(FileStoreTest, ReadAllOfBinaryAndDelete) {
  const std::string path = Path("bin.dat");
  // The length is given because the NUL at index 1 would otherwise end the string after one byte.
  const std::string bytes("a\0b\r\n\xff", 6);
  ASSERT_EQ(Rewrite(path, bytes), Status::kOk);
  std::string contents;
  ASSERT_EQ(hx5::filestore::ReadAll(path, &contents), Status::kOk);
  EXPECT_EQ(contents, bytes);
  EXPECT_EQ(hx5::filestore::Delete(path), Status::kOk);
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(FileStoreTest, SizeAndListingTellFilesFromFolders) {
  hx5test::WriteFileText(Path("list/a.log"), "12345");
  hx5test::WriteFileText(Path("list/B.LOG"), "");
  // A folder named like a log: a listing that went by the name alone would include it.
  fs::create_directories(Path("list/sub.log"));
  std::uint64_t size = 99;
  EXPECT_EQ(hx5::filestore::FileSize(Path("list/a.log"), &size), Status::kOk);
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(hx5::filestore::FileSize(Path("list/none.log"), &size), Status::kFileNotFound);
  EXPECT_EQ(hx5::filestore::FileSize(Path("list/sub.log"), &size), Status::kFailed);

  std::vector<std::string> names;
  ASSERT_EQ(hx5::filestore::ListFiles(Path("list"), &names), Status::kOk);
  std::sort(names.begin(), names.end());
  // Sorting goes by byte value, which puts the capital B before the small a.
  EXPECT_EQ(names, (std::vector<std::string>{"B.LOG", "a.log"}));
  // names still holds the two entries from the call before, and the failed call has to empty it.
  EXPECT_EQ(hx5::filestore::ListFiles(Path("nofolder"), &names), Status::kPathNotFound);
  EXPECT_TRUE(names.empty());
}

}  // namespace

namespace {

// Writes of every path fail with error while it lives.
class FaultyDisk {
 public:
  explicit FaultyDisk(int error) {
    // The hook returns the error number a write is to fail with, or 0 to let it go on.
    // SetWriteFault takes one hook at a time, so two of these objects must not overlap: the end of
    // one would lift the fault of the other.
    hx5::filestore::SetWriteFault([error](const std::string&) { return error; });
  }
  ~FaultyDisk() { hx5::filestore::SetWriteFault(nullptr); }
};

}  // namespace

// A full, failing or read-only disk is told by its cause; the old file
// stays whole and no temporary file is left.
TEST_F(FileStoreTest, AWriteTheDiskRefusesIsToldByItsCause) {
  struct Case {
    int error;
    Status expected;
    const char* text;
  };
  const Case cases[] = {{ENOSPC, Status::kNoSpace, "no space left on device"},
                        {EDQUOT, Status::kNoSpace, "no space left on device"},
                        {EIO, Status::kIoError, "input/output error"},
                        {EROFS, Status::kReadOnly, "read-only file system"}};
  const std::string folder = Path("disk");
  fs::create_directories(folder);
  const std::string path = folder + "/data.dat";
  hx5test::WriteFileText(path, "old");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Lives for one pass of the loop, so its fault is lifted before the next case sets its own.
    FaultyDisk disk(c.error);
    EXPECT_EQ(Rewrite(path, std::string(100, 'n'), Tail::kKeep), c.expected);
    // A refused append must add nothing, not even a part: the contents checked below are still
    // "old".
    EXPECT_EQ(hx5::filestore::Append(path, "more", 4), c.expected);
    EXPECT_STREQ(hx5::filestore::StatusText(c.expected), c.text);
    EXPECT_EQ(hx5test::ReadFileText(path), "old");
    EXPECT_EQ(Entries(folder), std::vector<std::string>{"data.dat"});
  }
  EXPECT_EQ(Rewrite(path, "new"), Status::kOk) << "the fault is gone with its holder";
}

// Only ".<name>.XXXXXX" of the names given, whose writer is gone, is
// removed; anything else that looks like it stays.
TEST_F(FileStoreTest, StaleTemporariesOfTheNamedFilesAreRemovedAndNothingElse) {
  const std::string folder = Path("home");
  fs::create_directories(folder);
  // Each has six letters or digits after its last dot. The second shows that the names match in
  // either case, the third that a given name may itself contain a further ending, here
  // HX5OBJ.DAT.bad.
  const std::vector<std::string> stale = {".HX5OBJ.DAT.a1B2c3", ".hx5obj.dat.ZZZZZZ", ".HX5OBJ.DAT.bad.q9w8e7"};
  // The first seven miss the pattern: no dot in front, five or seven characters at the end, a
  // hyphen, a name not given, or an X in place of the dot. The three for HX5SEG.DAT fit it, with
  // six letters each, and stay for what they are: locked, a link and a folder.
  const std::vector<std::string> kept = {
      "HX5OBJ.DAT",          ".HX5OBJ.DAT.abc12",  ".HX5OBJ.DAT.abc12-", ".HX5OBJ.DAT.abc1234",
      ".OTHER.DAT.abc123",   "HX5OBJ.DAT.abc123", ".HX5OBJ.DATXabc123", ".HX5SEG.DAT.locked",
      ".HX5SEG.DAT.linked",  ".HX5SEG.DAT.folder",
  };
  for (const std::string& name : stale) hx5test::WriteFileText(folder + "/" + name, "x");
  for (const std::string& name : kept) {
    if (name.ends_with("linked")) {
      fs::create_symlink(folder + "/HX5OBJ.DAT", folder + "/" + name);
    } else if (name.ends_with("folder")) {
      fs::create_directories(folder + "/" + name);
    } else {
      hx5test::WriteFileText(folder + "/" + name, "x");
    }
  }
  // A writer that still lives holds its temporary file's lock.
  const int held = open((folder + "/.HX5SEG.DAT.locked").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  // A flock belongs to the open file, not to the process, so it also holds against a second
  // descriptor opened by the clean-up in this same process.
  ASSERT_EQ(flock(held, LOCK_EX), 0);

  std::vector<std::string> removed =
      hx5::filestore::RemoveStaleTemporaries(folder, {"HX5OBJ.DAT", "HX5OBJ.DAT.bad", "HX5SEG.DAT"});
  close(held);

  std::sort(removed.begin(), removed.end());
  std::vector<std::string> expected = stale;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(removed, expected);
  std::vector<std::string> left = Entries(folder);
  std::sort(left.begin(), left.end());
  std::vector<std::string> expectedLeft = kept;
  std::sort(expectedLeft.begin(), expectedLeft.end());
  EXPECT_EQ(left, expectedLeft);
}

// A rewrite in progress holds its temporary file against the clean-up.
TEST_F(FileStoreTest, ARewriteInProgressKeepsItsTemporaryFile) {
  const std::string folder = Path("busy");
  fs::create_directories(folder);
  const std::string path = folder + "/HX5OBJ.DAT";
  std::vector<std::string> removedMeanwhile;
  // The hook runs inside Rewrite, which puts a clean-up in the middle of the write. Returning 0
  // lets the write go on, and it can succeed only if its temporary file is still there to take the
  // final name.
  hx5::filestore::SetWriteFault([&](const std::string&) {
    removedMeanwhile = hx5::filestore::RemoveStaleTemporaries(folder, {"HX5OBJ.DAT"});
    return 0;
  });
  const Status status = Rewrite(path, "new");
  // The hook refers to locals of this test, so it has to go before they do.
  hx5::filestore::SetWriteFault(nullptr);
  EXPECT_EQ(status, Status::kOk);
  EXPECT_TRUE(removedMeanwhile.empty());
  EXPECT_EQ(hx5test::ReadFileText(path), "new");
}

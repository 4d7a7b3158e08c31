#include "alertlib/iif_log_files.h"

// flock on the generation file keeps other processes from writing it
// at the same time; this is the only place the log needs it.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "common/file_names.h"
#include "common/telegram_header.h"
#include "platform/diag_log.h"
#include "platform/locations.h"
#include "platform/private_profile.h"

namespace hx5::iiflog {

namespace {

namespace tg = hx5::telegram;

constexpr IifLogFileSet kServiceSet = {"M", 2};
constexpr IifLogFileSet kDomainMonitorSet = {"D", 10};
constexpr IifLogFileSet kOtherMonitorSet = {"K", 2};

constexpr char kGenerationSection[] = "GENERATION";
constexpr char kGenerationKey[] = "NOW";

// One writer at a time for the settings file and the generation switch.
std::mutex& WriteMutex() {
  static std::mutex mutex;
  return mutex;
}

std::string FormatName(const char* format, const IifLogFileSet& set, int generation) {
  char name[64];
  std::snprintf(name, sizeof name, format, set.letter, generation);
  return name;
}

std::string InFolder(const std::string& name) {
  return NativePath(ProgramDir() + files::kIifLogFolder + "/" + name);
}

// The stored generation; -1 when there is none.
int ReadGeneration(const IifLogFileSet& set) {
  return static_cast<int>(GetPrivateProfileInt(kGenerationSection, kGenerationKey, -1, IifLogSettingsPath(set)));
}

int NextGeneration(const IifLogFileSet& set, int generation) {
  return generation >= set.generations ? 1 : generation + 1;
}

// A generation file opened for writing and locked against every other
// opener; closed (and unlocked) with the object.
class LockedLogFile {
 public:
  LockedLogFile() = default;
  ~LockedLogFile() { Close(); }
  LockedLogFile(const LockedLogFile&) = delete;
  LockedLogFile& operator=(const LockedLogFile&) = delete;

  // empty: the file starts over (only once it is ours).
  bool Open(const std::string& path, bool empty) {
    Close();
    path_ = path;
    fd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) {
      DiagLogf(Severity::kError, "communication-event log %s cannot be opened: %s; record lost", path.c_str(),
               strerror(errno));
      return false;
    }
    if (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      DiagLogf(Severity::kWarning, "communication-event log %s is in use elsewhere; record lost", path.c_str());
      Close();
      return false;
    }
    if (empty && ftruncate(fd_, 0) != 0) return Fail("cannot be emptied");
    return true;
  }

  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

  // -1 when the size cannot be read.
  long long Size() const {
    struct stat st;
    return fstat(fd_, &st) == 0 ? static_cast<long long>(st.st_size) : -1;
  }

  // Writes at the end in one write; a failed or short write is taken back.
  bool Append(std::span<const std::uint8_t> bytes) {
    const off_t end = lseek(fd_, 0, SEEK_END);
    if (end < 0) return Fail("cannot be positioned");
    const ssize_t written = write(fd_, bytes.data(), bytes.size());
    if (written == static_cast<ssize_t>(bytes.size())) return true;
    const int error = written < 0 ? errno : ENOSPC;
    if (ftruncate(fd_, end) != 0) {
      DiagLogf(Severity::kError, "communication-event log %s: a partly written record could not be removed",
               path_.c_str());
    }
    errno = error;
    return Fail("cannot be written");
  }

 private:
  bool Fail(const char* what) {
    DiagLogf(Severity::kError, "communication-event log %s %s: %s; record lost", path_.c_str(), what,
             strerror(errno));
    Close();
    return false;
  }

  std::string path_;
  int fd_ = -1;
};

}  // namespace

const IifLogFileSet* FileSetOf(int nodeKind) {
  switch (nodeKind) {
    case tg::kNodeKindControllerService:
    case tg::kNodeKindMemberService:
      return &kServiceSet;
    case tg::kNodeKindDomainMonitor:
      return &kDomainMonitorSet;
    case tg::kNodeKindOtherMonitor:
      return &kOtherMonitorSet;
    default:
      return nullptr;
  }
}

std::string IifLogFolderPath() { return NativePath(ProgramDir() + files::kIifLogFolder); }

std::string IifLogPath(const IifLogFileSet& set, int generation) {
  return InFolder(FormatName(files::kIifLogFormat, set, generation));
}

std::string IifLogTextPath(const IifLogFileSet& set, int generation) {
  return InFolder(FormatName(files::kIifLogTextFormat, set, generation));
}

std::string IifLogSettingsPath(const IifLogFileSet& set) {
  char name[64];
  std::snprintf(name, sizeof name, files::kIifLogSettingsFormat, set.letter);
  return InFolder(name);
}

bool AppendIifLogRecord(int nodeKind, std::span<const std::uint8_t> record) {
  const IifLogFileSet* set = FileSetOf(nodeKind);
  if (set == nullptr) return false;

  std::lock_guard<std::mutex> lock(WriteMutex());
  const std::string folder = IifLogFolderPath();
  if (!MakeDirectories(folder)) {
    DiagLogf(Severity::kError, "communication-event log folder %s cannot be created; record lost", folder.c_str());
    return false;
  }

  const int stored = ReadGeneration(*set);
  int generation = stored >= 1 && stored <= set->generations ? stored : 1;
  LockedLogFile file;
  if (!file.Open(IifLogPath(*set, generation), false)) return false;

  const long long size = file.Size();
  if (size < 0 || size > kGenerationLimit + static_cast<long long>(record.size())) {
    file.Close();
    generation = NextGeneration(*set, generation);
    if (!file.Open(IifLogPath(*set, generation), true)) return false;
  }
  if (!file.Append(record)) return false;

  // Recorded only after a good write, so a lost record never moves the set on.
  if (generation != stored &&
      !WritePrivateProfileString(kGenerationSection, kGenerationKey, std::to_string(generation).c_str(),
                                 IifLogSettingsPath(*set))) {
    DiagLogf(Severity::kError, "communication-event log settings %s cannot be written",
             IifLogSettingsPath(*set).c_str());
  }
  return true;
}

}  // namespace hx5::iiflog

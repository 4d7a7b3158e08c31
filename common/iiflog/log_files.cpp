#include "common/iiflog/log_files.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "common/file_names.h"
#include "common/telegram_header.h"
#include "platform/diag_log.h"
#include "platform/locations.h"
#include "platform/locked_file.h"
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
// writer, so other processes never write it at the same time; closed (and
// unlocked) with the object. Every failure is logged: the record is lost.
class LockedLogFile {
 public:
  // empty: the file starts over (only once it is ours).
  bool Open(const std::string& path, bool empty) {
    path_ = path;
    switch (file_.Open(path)) {
      case LockedFile::OpenResult::kOpened:
        break;
      case LockedFile::OpenResult::kCannotOpen:
        DiagLogf(Severity::kError, "communication-event log %s cannot be opened: %s; record lost", path.c_str(),
                 strerror(file_.error()));
        return false;
      case LockedFile::OpenResult::kLockedElsewhere:
        DiagLogf(Severity::kWarning, "communication-event log %s is in use elsewhere; record lost", path.c_str());
        return false;
    }
    if (empty && !file_.Truncate(0)) return Fail("cannot be emptied");
    return true;
  }

  void Close() { file_.Close(); }

  // -1 when the size cannot be read.
  long long Size() { return file_.Size(); }

  // Writes at the end in one write; a failed or short write is taken back.
  bool Append(std::span<const std::uint8_t> bytes) {
    const long long end = file_.SeekToEnd();
    if (end < 0) return Fail("cannot be positioned");
    if (file_.Write(bytes)) return true;
    const int error = file_.error();
    if (!file_.Truncate(end)) {
      DiagLogf(Severity::kError, "communication-event log %s: a partly written record could not be removed",
               path_.c_str());
    }
    return Fail("cannot be written", error);
  }

 private:
  bool Fail(const char* what) { return Fail(what, file_.error()); }
  bool Fail(const char* what, int error) {
    DiagLogf(Severity::kError, "communication-event log %s %s: %s; record lost", path_.c_str(), what,
             strerror(error));
    Close();
    return false;
  }

  std::string path_;
  LockedFile file_;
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

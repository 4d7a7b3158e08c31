/*
 * Keeps the reuse decision of an earlier installation as a few values in one INI section and moves
 * them between that section and the members. Reading first resets the members, then checks that
 * the file and section exist before fetching each value, so a failure leaves defaults rather than
 * stale values. Writing stores just the status and comment; the UPS name and uninstall time are
 * read but not stored.
 */
#include "common/records/recycle_info.h"

#include "common/file_names.h"
#include "common/system_info.h"
#include "platform/diag_log.h"
#include "platform/file_store.h"
#include "platform/locations.h"
#include "platform/private_profile.h"

namespace {

constexpr char kStatusKey[] = "ManagementFileStatus";
constexpr char kUpsNameKey[] = "UPSName";
constexpr char kUninstallTimeKey[] = "UninstallTime";
constexpr char kCommentKey[] = "Comment";
constexpr std::uint32_t kTextBufferSize = 256;

std::string ProfileText(const char* key, const char* def, const std::string& path) {
  char buffer[kTextBufferSize] = {};
  hx5::GetPrivateProfileString(CHx5mRecycleInfo::kSection, key, def, buffer, sizeof buffer, path);
  return buffer;
}

}  // namespace

CHx5mRecycleInfo::CHx5mRecycleInfo() { SetFilePath(GetProgramFolder() + hx5::files::kRecycleInfo); }

std::string CHx5mRecycleInfo::ResolvedPath() const { return hx5::NativePath(FilePath()); }

bool CHx5mRecycleInfo::Read() {
  status_ = kExecute;
  upsName_.clear();
  uninstallTime_ = 0;
  const std::string path = ResolvedPath();
  std::string contents;
  const hx5::filestore::Status status = hx5::filestore::ReadAll(path, &contents);
  // A file that does not exist is an ordinary case and is not logged; other read failures get a
  // warning.
  if (status == hx5::filestore::Status::kFileNotFound ||
      status == hx5::filestore::Status::kPathNotFound) {
    return true;
  }
  if (status != hx5::filestore::Status::kOk) {
    hx5::DiagLogf(hx5::Severity::kWarning, "%s: cannot read (%s); using the defaults", path.c_str(),
                  hx5::filestore::StatusText(status));
    return true;
  }
  char names[kTextBufferSize] = {};
  // A null key asks for the names of the keys in the section, so an empty first name means the
  // section is missing or has no keys.
  hx5::GetPrivateProfileString(kSection, nullptr, "", names, sizeof names, path);
  if (names[0] == '\0') {
    hx5::DiagLogf(hx5::Severity::kWarning, "%s: no [%s] values; using the defaults", path.c_str(),
                  kSection);
    return true;
  }
  status_ = ProfileText(kStatusKey, kExecute, path);
  upsName_ = ProfileText(kUpsNameKey, "", path);
  uninstallTime_ = hx5::GetPrivateProfileInt(kSection, kUninstallTimeKey, 0, path);
  return true;
}

bool CHx5mRecycleInfo::Write() {
  const std::string path = ResolvedPath();
  bool written = hx5::WritePrivateProfileString(kSection, kStatusKey, status_.c_str(), path);
  // An empty comment leaves any Comment already in the file as it was.
  if (written && !comment_.empty()) {
    written = hx5::WritePrivateProfileString(kSection, kCommentKey, comment_.c_str(), path);
  }
  if (!written) {
    hx5::DiagLogf(hx5::Severity::kError, "%s: cannot write the recycle information", path.c_str());
  }
  return written;
}

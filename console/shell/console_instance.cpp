/*
 * Decides whether this process becomes the user's console. TryClaim checks the folders first, then
 * makes the named mutex and tries to lock it. The mutex is a member, so the object must be kept
 * for as long as the claim is to hold.
 */
#include "console/shell/console_instance.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/diag_log.h"
#include "platform/locations.h"

namespace hx5console {

namespace {

// Trailing slashes go first, or the last part would count as empty: "/run/user/1000/hx5console/"
// gives "/run/user/1000".
std::string ParentOf(const std::string& folder) {
  std::string parent = folder;
  while (!parent.empty() && parent.back() == '/') parent.pop_back();
  const std::size_t slash = parent.rfind('/');
  return slash == std::string::npos ? std::string(".") : parent.substr(0, slash);
}

}  // namespace

std::string ConsoleInstance::FolderOf(unsigned uid) {
  return hx5::RootPath("run/user/" + std::to_string(uid) + "/hx5console/");
}

unsigned ConsoleInstance::CurrentUser() { return static_cast<unsigned>(geteuid()); }

ConsoleInstance::ConsoleInstance(std::string folder) : folder_(std::move(folder)) {}

bool ConsoleInstance::RuntimeFolderIsSafe() const {
  // The login manager makes the runtime folder, private to its user; the
  // console never makes it itself.
  const std::string runtime = ParentOf(folder_);
  struct stat st {};
  // lstat does not follow a symbolic link, so a link in the folder's place fails the directory
  // test below.
  if (lstat(runtime.c_str(), &st) != 0) {
    hx5::DiagLogf(hx5::Severity::kError, "Console: no runtime folder %s (%s): the console ends", runtime.c_str(),
                  std::strerror(errno));
    return false;
  }
  // 077 covers every right of group and others: mode 0700 passes, 0750 does not.
  if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
    hx5::DiagLogf(hx5::Severity::kError,
                  "Console: runtime folder %s is not a private folder of user %u (owner %u, mode %03o): the "
                  "console ends",
                  runtime.c_str(), CurrentUser(), static_cast<unsigned>(st.st_uid),
                  static_cast<unsigned>(st.st_mode & 0777));
    return false;
  }
  // This folder may still be missing, so a failed lstat passes. If it exists, only write rights
  // for others are refused: 0755 passes, 0775 does not.
  if (lstat(folder_.c_str(), &st) == 0 &&
      (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)) {
    hx5::DiagLogf(hx5::Severity::kError,
                  "Console: %s is not a folder of user %u closed to others (owner %u, mode %03o): the console "
                  "ends",
                  folder_.c_str(), CurrentUser(), static_cast<unsigned>(st.st_uid),
                  static_cast<unsigned>(st.st_mode & 0777));
    return false;
  }
  return true;
}

ConsoleInstance::Claim ConsoleInstance::TryClaim() {
  if (!RuntimeFolderIsSafe()) return Claim::kUnsafeFolder;
  // Made only after the folder check, and kept, so a repeated call tries the same mutex.
  if (!mutex_) mutex_ = std::make_unique<hx5::NamedMutex>(kInstanceName, folder_);
  if (mutex_->TryLock()) return Claim::kFirst;
  // The mutex logs a folder it refuses; a lock file it could open is held.
  struct stat st {};
  // A failed lock has two causes, and the lock file tells them apart: without a file the folder
  // was refused, with one another console holds it.
  if (lstat(mutex_->filePath().c_str(), &st) != 0) return Claim::kUnsafeFolder;
  return Claim::kAnotherRuns;
}

}  // namespace hx5console

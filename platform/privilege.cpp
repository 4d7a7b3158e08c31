/*
 * Decides which user ids are privileged and which mode and group files with access codes get. Both
 * answers start from the operator group's name, read from the registry store on each call and
 * resolved through the system's group database. When the name is unset or cannot be resolved, the
 * narrower answer holds: root alone, or files private to their owner.
 */
#include "platform/privilege.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "platform/diag_log.h"
#include "platform/diag_log_limit.h"
#include "platform/registry.h"

namespace hx5 {

namespace {

// Owns a copy of the name, because the passwd entry points into a buffer that ends with the
// lookup.
struct UserEntry {
  std::string name;
  gid_t primaryGroup = 0;
};

// The re-entrant lookups want a buffer of their own; grow it on ERANGE.
std::optional<UserEntry> LookUpUser(uid_t uid) {
  std::vector<char> buffer(1024);
  // The buffer grows fourfold from 1 KiB, so the eighth and last try has 16 MiB.
  for (int attempt = 0; attempt < 8; ++attempt) {
    passwd entry{};
    passwd* found = nullptr;
    const int error = getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
    if (error == ERANGE) {
      buffer.resize(buffer.size() * 4);
      continue;
    }
    // A missing user is no error to getpwuid_r: it returns 0 and leaves found null.
    if (error != 0 || !found) return std::nullopt;
    return UserEntry{found->pw_name, found->pw_gid};
  }
  return std::nullopt;
}

std::optional<gid_t> LookUpGroup(const std::string& name) {
  std::vector<char> buffer(1024);
  for (int attempt = 0; attempt < 8; ++attempt) {
    group entry{};
    group* found = nullptr;
    const int error = getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found);
    if (error == ERANGE) {
      buffer.resize(buffer.size() * 4);
      continue;
    }
    if (error != 0 || !found) return std::nullopt;
    return found->gr_gid;
  }
  return std::nullopt;
}

bool UserInGroup(const UserEntry& user, gid_t wanted) {
  // Compared first, which spares the group list lookup when the primary group already matches.
  if (user.primaryGroup == wanted) return true;
  std::vector<gid_t> groups(64);
  for (int attempt = 0; attempt < 8; ++attempt) {
    int count = static_cast<int>(groups.size());
    if (getgrouplist(user.name.c_str(), user.primaryGroup, groups.data(), &count) >= 0) {
      groups.resize(static_cast<std::size_t>(count));
      for (const gid_t gid : groups) {
        if (gid == wanted) return true;
      }
      return false;
    }
    // A failed call normally leaves the needed number in count: 100 groups resize 64 entries to
    // 100. If count is no larger than before, doubling still ensures progress.
    groups.resize(static_cast<std::size_t>(count) > groups.size() ? static_cast<std::size_t>(count)
                                                                  : groups.size() * 2);
  }
  return false;
}

}  // namespace

std::uint32_t CurrentUserId() { return static_cast<std::uint32_t>(geteuid()); }

bool IsGroupMember(std::uint32_t uid, std::string_view groupName) {
  if (groupName.empty()) return false;
  // The copy supplies the ending NUL that getgrnam_r needs and a string_view does not promise.
  const std::optional<gid_t> gid = LookUpGroup(std::string(groupName));
  if (!gid) return false;
  const std::optional<UserEntry> user = LookUpUser(static_cast<uid_t>(uid));
  return user && UserInGroup(*user, *gid);
}

bool IsPrivilegedUser(std::uint32_t uid) {
  // Answered before the store is read, so root's standing does not depend on any setting.
  if (uid == 0) return true;
  const std::optional<std::string> groupName =
      RegistryStore().GetString(kProductKey, kOperatorGroupValue);
  if (!groupName || groupName->empty()) return false;
  // Looked up here only to report a missing group; IsGroupMember resolves the name again for the
  // actual check.
  if (!LookUpGroup(*groupName)) {
    // Asked for each sender of the local IPC: once a minute is enough.
    DiagLogLimitedf(Severity::kError, *groupName, "no operator group",
                    "operator group \"%s\" does not exist; only root is privileged",
                    groupName->c_str());
    return false;
  }
  return IsGroupMember(uid, *groupName);
}

filestore::Permissions AccessCodeFilePermissions() {
  filestore::Permissions permissions{.mode = 0600, .group = -1, .replaceExisting = true};
  const std::optional<std::string> groupName =
      RegistryStore().GetString(kProductKey, kOperatorGroupValue);
  if (!groupName || groupName->empty()) return permissions;
  const std::optional<gid_t> gid = LookUpGroup(*groupName);
  if (!gid) {
    // Files are rewritten often: a line a minute is enough.
    DiagLogLimitedf(Severity::kWarning, *groupName, "operator group missing",
                    "operator group \"%s\" does not exist; files with access codes are kept "
                    "private to their owner (0600)",
                    groupName->c_str());
    return permissions;
  }
  // Group read is granted only together with the resolved group id, so mode 0640 never goes out
  // without the operator group.
  permissions.mode = 0640;
  permissions.group = static_cast<long>(*gid);
  return permissions;
}

}  // namespace hx5

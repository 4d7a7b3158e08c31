// Who may change settings and run commands over the local IPC: root, or a
// member of the operator group named by the registry store's "OperatorGroup"
// value under the product key. Without that value (or with it empty) only
// root is privileged.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/file_store.h"

namespace hx5 {

inline constexpr char kOperatorGroupValue[] = "OperatorGroup";

// The effective user id of this process.
std::uint32_t CurrentUserId();

// Root, or a member of the operator group (primary or supplementary).
// An operator group that does not exist makes nobody but root privileged
// (and is reported to the diagnostic log).
bool IsPrivilegedUser(std::uint32_t uid);

// Whether the user uid belongs to the group of that name. False when the
// user or the group is unknown.
bool IsGroupMember(std::uint32_t uid, std::string_view groupName);

// How files that hold access codes are written: mode 0640 with the
// operator group, or 0600 when no operator group is set or it does not
// exist; an existing file takes them at its next rewrite. Read from the
// registry store at each call, so a changed group applies at once.
filestore::Permissions AccessCodeFilePermissions();

}  // namespace hx5

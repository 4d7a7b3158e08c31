// Permission bits and group of files, and a group that the test may give
// its files: for the checks of files that hold access codes.
#pragma once

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace hx5test {

struct FileAccess {
  unsigned mode = 0;
  gid_t gid = 0;
  bool operator==(const FileAccess&) const = default;
};

inline void PrintTo(const FileAccess& access, std::ostream* out) {
  *out << "mode 0" << std::oct << access.mode << std::dec << ", group " << access.gid;
}

// nullopt when the file is missing.
inline std::optional<FileAccess> AccessOf(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileAccess{st.st_mode & 07777u, st.st_gid};
}

struct NamedGroup {
  std::string name;
  gid_t gid = 0;
};

// A group other than the process's own that it may give its files: any
// group for root, else one of its supplementary groups; nullopt when there
// is none.
inline std::optional<NamedGroup> GivableGroup() {
  std::vector<gid_t> candidates;
  if (geteuid() == 0) {
    for (const gid_t gid : {37u, 4u, 1u, 2u, 3u}) candidates.push_back(gid);  // operator, adm, ...
  } else {
    std::vector<gid_t> groups(256);
    const int count = getgroups(static_cast<int>(groups.size()), groups.data());
    if (count > 0) candidates.assign(groups.begin(), groups.begin() + count);
  }
  for (const gid_t gid : candidates) {
    if (gid == getegid()) continue;
    if (const group* entry = getgrgid(gid)) return NamedGroup{entry->gr_name, gid};
  }
  return std::nullopt;
}

}  // namespace hx5test

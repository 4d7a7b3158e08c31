/*
 * Works out the root and program folders from the environment, with "/" and the running
 * executable's folder as fallbacks, and maps backslash paths onto files that exist. NativePath
 * first normalizes the separators, then resolves the path one component at a time, scanning a
 * folder only when the exact spelling is missing. RootDir and ProgramDir return a trailing slash,
 * so a relative name can be appended directly.
 */
#include "platform/locations.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/cp932.h"

namespace hx5 {

namespace {

std::string WithTrailingSlash(std::string dir) {
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir;
}

// The environment is read on every call: tests switch roots while running.
std::string EnvironmentValue(const char* name) {
  const char* value = getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

// lstat does not follow links, so a dangling symbolic link counts as existing and keeps its
// spelling.
bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Backslashes become '/', except a 0x5C that is the second byte of a
// double-byte character; runs of '/' collapse to one.
std::string ToSlashes(std::string_view windowsPath) {
  std::string out;
  out.reserve(windowsPath.size());
  for (std::size_t i = 0; i < windowsPath.size(); ++i) {
    const char c = windowsPath[i];
    // A lead byte takes its second byte along unexamined. As the last byte of the text it has no
    // partner and is copied like an ordinary character.
    if (cp932::IsLeadByte(static_cast<unsigned char>(c)) && i + 1 < windowsPath.size()) {
      out += c;
      out += windowsPath[++i];
      continue;
    }
    const char sep = c == '\\' ? '/' : c;
    if (sep == '/' && !out.empty() && out.back() == '/') continue;
    out += sep;
  }
  return out;
}

// The single entry of folder that matches name without case; empty when
// there is none or more than one.
std::string UniqueEntryNoCase(const std::string& folder, std::string_view name) {
  // An empty folder means a relative path at its first component, which is looked up in the
  // working directory.
  DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
  if (dir == nullptr) return {};
  std::string found;
  int matches = 0;
  while (const dirent* entry = readdir(dir)) {
    const std::string_view entryName = entry->d_name;
    if (entryName == "." || entryName == "..") continue;
    if (cp932::EqualsNoCase(entryName, name)) {
      found = entryName;
      ++matches;
    }
  }
  closedir(dir);
  return matches == 1 ? found : std::string();
}

}  // namespace

std::string RootDir() {
  const std::string root = EnvironmentValue("HX5_ROOT");
  return root.empty() ? std::string("/") : WithTrailingSlash(root);
}

std::string RootPath(std::string_view relative) {
  while (!relative.empty() && relative.front() == '/') relative.remove_prefix(1);
  return RootDir() + std::string(relative);
}

std::string ExecutablePath() {
  std::vector<char> buffer(4096);
  const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
  // readlink cuts a long path without reporting it and adds no terminating zero. A result that
  // fills the buffer may therefore be incomplete and is treated as a failure.
  if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size()) return {};
  return std::string(buffer.data(), static_cast<std::size_t>(n));
}

std::string ProgramDir() {
  const std::string home = EnvironmentValue("HX5_HOME");
  if (!home.empty()) return WithTrailingSlash(home);

  const std::string exe = ExecutablePath();
  const std::size_t slash = exe.rfind('/');
  // Also taken when ExecutablePath failed, since its empty result holds no slash.
  if (slash == std::string::npos) return "/";
  return exe.substr(0, slash + 1);
}

std::string FileNameOf(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string NativePath(std::string_view windowsPath) {
  const std::string path = ToSlashes(windowsPath);

  std::string built;
  std::size_t pos = 0;
  if (!path.empty() && path.front() == '/') {
    built = "/";
    pos = 1;
  }
  while (pos < path.size()) {
    std::size_t end = path.find('/', pos);
    if (end == std::string::npos) end = path.size();
    const std::string_view component = std::string_view(path).substr(pos, end - pos);

    const std::string parent = built;
    std::string candidate = built + std::string(component);
    // With data/A.LOG on disk, DATA\a.log is not found as DATA, so the scan supplies data. Then
    // data/a.log is missing too and the scan of data/ supplies A.LOG.
    if (!Exists(candidate)) {
      const std::string entry = UniqueEntryNoCase(parent, component);
      if (entry.empty()) {
        // Nothing below a missing folder can be looked up: keep the rest.
        return parent + path.substr(pos);
      }
      candidate = parent + entry;
    }
    built = candidate;
    if (end < path.size()) built += '/';
    pos = end + 1;
  }
  return built;
}

bool MakeDirectories(const std::string& path, unsigned mode) {
  if (path.empty()) return false;
  std::size_t pos = 0;
  while (pos != std::string::npos) {
    // Starting at pos + 1 steps over a leading slash: /a/b gives the prefixes /a and then /a/b. On
    // the last round pos is npos, substr takes the whole path and the loop ends.
    pos = path.find('/', pos + 1);
    const std::string prefix = path.substr(0, pos);
    if (prefix.empty() || prefix.back() == '/') continue;
    if (mkdir(prefix.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) {
      // A missing parent we could not create; the check below decides.
      if (!IsDirectory(prefix)) return false;
    }
  }
  // mkdir reports EEXIST for a plain file as well, so only this check proves that the path is a
  // folder.
  return IsDirectory(path);
}

}  // namespace hx5

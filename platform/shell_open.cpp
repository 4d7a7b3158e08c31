#include "platform/shell_open.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/process.h"

namespace hx5 {

namespace {

// The folder part of a path ("." for a bare name).
std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool IsFolder(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// What the shell said before it started anything: 0 when the file can be
// handed on.
int CheckPath(const std::string& path) {
  if (path.empty()) return kShellFileNotFound;
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) {
    if (errno == EACCES) return kShellAccessDenied;
    if (errno == ENOENT && IsFolder(FolderOf(path))) return kShellFileNotFound;
    return kShellPathNotFound;
  }
  if (access(path.c_str(), R_OK) != 0) return kShellAccessDenied;
  return 0;
}

int ResultOfExit(int exitStatus) {
  switch (exitStatus) {
    case 0: return kShellOpened;
    case 2: return kShellFileNotFound;
    case 3:
    case 4: return kShellNoAssociation;
    default: return kShellUnknownError;
  }
}

}  // namespace

int ShellOpenFile(const std::string& path, int waitMs) {
  if (const int refused = CheckPath(path)) return refused;
  // xdg-open knows no "--": a relative name must not read as an option.
  const std::string argument = path.front() == '-' ? "./" + path : path;
  const ProgramRun run = RunProgram({"xdg-open", argument}, waitMs);
  if (!run.started) return run.error == ENOENT || run.error == EACCES ? kShellNoAssociation : kShellUnknownError;
  if (!run.exited) return kShellOpened;
  return ResultOfExit(run.exitStatus);
}

}  // namespace hx5

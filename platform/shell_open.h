// Opening a file with the program the desktop associates with it: xdg-open
// gets the path as its one argument, started directly (no shell), so
// blanks, quotes and ';' in the path reach it as they are. The results keep
// the Windows shell's numbers, which the console explains to the operator:
// above 32 is success.
#pragma once

#include <string>

namespace hx5 {

inline constexpr int kShellOpened = 33;
inline constexpr int kShellFileNotFound = 2;
inline constexpr int kShellPathNotFound = 3;
inline constexpr int kShellAccessDenied = 5;
inline constexpr int kShellNoAssociation = 31;
// xdg-open failed in a way it does not explain.
inline constexpr int kShellUnknownError = 1;

// How long xdg-open is watched for a failure; still running then counts as
// success (the program it started has the file).
inline constexpr int kShellOpenWaitMs = 2000;

// Checks the path first: no such file kShellFileNotFound, no such folder
// kShellPathNotFound, not readable kShellAccessDenied; xdg-open is not
// started then. Otherwise xdg-open's exit within waitMs: 0 or still running
// kShellOpened, 2 (no such file) kShellFileNotFound, 3 or 4 (no tool, the
// action failed) kShellNoAssociation, any other kShellUnknownError.
// xdg-open missing or not executable: kShellNoAssociation.
int ShellOpenFile(const std::string& path, int waitMs = kShellOpenWaitMs);

}  // namespace hx5

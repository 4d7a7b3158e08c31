// Where things live: the system root and the program folder, and the one
// helper that turns the programs' backslash paths into paths of this system.
#pragma once

#include <string>
#include <string_view>

namespace hx5 {

// The system root: HX5_ROOT when set, else "/". Always ends with "/".
std::string RootDir();

// RootDir() + relative (relative has no leading "/"), e.g. "etc/services".
std::string RootPath(std::string_view relative);

// Full path of the running executable; empty when it cannot be read.
std::string ExecutablePath();

// The program folder: HX5_HOME when set, else the folder of the running
// executable. Always ends with "/"; "/" when neither can be found.
std::string ProgramDir();

// Turns a path written with backslashes (Shift-JIS bytes, "%sIIFLOG\\A.LOG"
// after formatting) into a path of this system. A backslash that is the
// second byte of a double-byte character stays as it is. When a component
// does not exist as spelled but exactly one entry of its folder matches it
// without case, that entry's spelling is used, so files keep being found
// whatever case a caller writes.
std::string NativePath(std::string_view windowsPath);

// The last component of a native path: what follows its last '/'.
std::string FileNameOf(std::string_view path);

// Creates the folder and its missing parents with the given mode.
// True when the folder exists afterwards.
bool MakeDirectories(const std::string& path, unsigned mode = 0755);

}  // namespace hx5

// Which window program called the checks: its caption, the .ini file that
// remembers the user's choices, and how much memory it needs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace hx5ui {

struct CallingProgram {
  std::string executable;    // file name of the running executable, as titles show it
  std::string caption;       // title of its main window; empty outside the table
  std::string settingsFile;  // .ini in the program folder; empty: choices are not kept
  long long generalNeedKb = 0;       // need of an operation without a page pair
  std::uint64_t startNeedKb = 20000; // free memory wanted at start
};

// The caption every Windows 9x resource warning carries.
inline constexpr char kConsoleCaption[] = "UPSTrellan";

// Looks the executable up without case and without ".exe", so
// "hx5console" is the console.
CallingProgram ProgramFor(std::string_view executable);

// The running executable's file name, as Shift-JIS text.
std::string RunningExecutableName();

// Full path of the program's .ini in the program folder, matched without
// case; empty when the program keeps no choices.
std::string SettingsPath(const CallingProgram& program);

}  // namespace hx5ui

/*
 * Matches the name of an executable against a fixed table to find its caption, settings file and
 * memory needs. RunningExecutableName supplies the name for the running process, and SettingsPath
 * turns the settings file of the program found into a full path.
 */
#include "alertlib_ui/calling_program.h"

#include <vector>

#include "common/file_names.h"
#include "platform/cp932.h"
#include "platform/locations.h"

namespace hx5ui {

namespace {

struct KnownProgram {
  const char* executable;
  const char* caption;
  const char* settingsFile;
  long long generalNeedKb;
  std::uint64_t startNeedKb;
};

constexpr KnownProgram kKnownPrograms[] = {
    {"HX5Console.exe", "UPSTrellan", hx5::files::kConsoleSettings, 5300, 20000},
    {"HXQConsole.exe", "UPSﾄﾞﾒｲﾝTrellan", hx5::files::kDomainConsoleSettings, 8000, 20000},
    {"HXWConsole.exe", "UPSKelpieTrellan", hx5::files::kWorkgroupConsoleSettings, 23100, 40000},
    {"TESTDLL_USE.exe", "", hx5::files::kWorkgroupConsoleSettings, 0, 20000},
};

std::string_view WithoutExe(std::string_view name) {
  constexpr std::string_view kExe = ".exe";
  // The strict comparison leaves a name that is just ".exe" whole instead of making it empty.
  if (name.size() > kExe.size() && hx5::cp932::EqualsNoCase(name.substr(name.size() - kExe.size()), kExe)) {
    name.remove_suffix(kExe.size());
  }
  return name;
}

}  // namespace

CallingProgram ProgramFor(std::string_view executable) {
  CallingProgram program;
  program.executable = std::string(executable);
  for (const KnownProgram& known : kKnownPrograms) {
    if (hx5::cp932::EqualsNoCase(WithoutExe(executable), WithoutExe(known.executable))) {
      program.caption = known.caption;
      program.settingsFile = known.settingsFile;
      program.generalNeedKb = known.generalNeedKb;
      program.startNeedKb = known.startNeedKb;
      break;
    }
  }
  // A program outside the table keeps the defaults: empty caption and settings file, no general
  // need and 20000 KB at start.
  return program;
}

std::string RunningExecutableName() {
  const std::string path = hx5::ExecutablePath();
  if (path.empty()) return {};
  // File names here are UTF-8; the titles they go into are Shift-JIS.
  return hx5::cp932::FromUtf8(path.substr(path.rfind('/') + 1));
}

std::string SettingsPath(const CallingProgram& program) {
  // Without this check the program folder itself would be returned as the settings path.
  if (program.settingsFile.empty()) return {};
  return hx5::NativePath(hx5::ProgramDir() + program.settingsFile);
}

}  // namespace hx5ui

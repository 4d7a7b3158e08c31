/*
 * Checks how a program's name selects its caption, settings file and space needs, and how the
 * settings file is then found in the program folder. The last test sets HX5_HOME through TempRoot,
 * so it touches no real settings.
 */
#include "alertlib_ui/calling_program.h"

#include <gtest/gtest.h>

#include "support/temp_root.h"

namespace {

struct ProgramCase {
  const char* executable;
  const char* caption;
  const char* settingsFile;
  long long generalNeedKb;
  std::uint64_t startNeedKb;
};

TEST(CallingProgram, MatchesWithoutCaseAndWithoutExe) {
  // Only a whole name matches, with or without one ".exe": a missing letter or a further ending
  // gives the defaults, an empty caption and file with needs of 0 and 20000.
  const ProgramCase cases[] = {
      {"hx5console", "UPSTrellan", "HX5Console.ini", 5300, 20000},
      {"HX5CONSOLE.EXE", "UPSTrellan", "HX5Console.ini", 5300, 20000},
      {"HXQConsole.exe", "UPSﾄﾞﾒｲﾝTrellan", "HXQConsole.ini", 8000, 20000},
      {"hxwconsole", "UPSKelpieTrellan", "HXWConsole.ini", 23100, 40000},
      {"testdll_use", "", "HXWConsole.ini", 0, 20000},
      {"hx5status", "", "", 0, 20000},
      {"hx5consol", "", "", 0, 20000},
      {"hx5console.exe.old", "", "", 0, 20000},
      {"", "", "", 0, 20000},
  };
  for (const ProgramCase& c : cases) {
    SCOPED_TRACE(c.executable);
    const hx5ui::CallingProgram program = hx5ui::ProgramFor(c.executable);
    // The name comes back as it was given, with its case and ending.
    EXPECT_EQ(program.executable, c.executable);
    EXPECT_EQ(program.caption, c.caption);
    EXPECT_EQ(program.settingsFile, c.settingsFile);
    EXPECT_EQ(program.generalNeedKb, c.generalNeedKb);
    EXPECT_EQ(program.startNeedKb, c.startNeedKb);
  }
}

TEST(CallingProgram, RunningExecutableIsThisTestProgram) {
  // Tied to the name of the test binary; renaming that breaks this test.
  EXPECT_EQ(hx5ui::RunningExecutableName(), "ui_tests");
}

TEST(CallingProgram, SettingsLiveInTheProgramFolderWhateverTheirCase) {
  hx5test::TempRoot temp;
  EXPECT_EQ(hx5ui::SettingsPath(hx5ui::ProgramFor("hx5console")), temp.home() + "HX5Console.ini");
  // Before this file exists the path has the table's spelling; afterwards it has the spelling
  // found on disk.
  temp.WriteHomeFile("hx5console.INI", "");
  EXPECT_EQ(hx5ui::SettingsPath(hx5ui::ProgramFor("hx5console")), temp.home() + "hx5console.INI");
  // A program without a settings file gets an empty path, not the bare folder.
  EXPECT_EQ(hx5ui::SettingsPath(hx5ui::ProgramFor("hx5status")), "");
}

}  // namespace

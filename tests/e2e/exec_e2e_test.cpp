// The program-execution action in a process of its own that holds a bound
// UDP socket, as the service does: the program gets its arguments as
// written, no shell, no inherited descriptors, and leaves no zombie.
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/file_names.h"
#include "support/child_process.h"
#include "support/temp_root.h"

namespace {

// Records its arguments, its descriptors and its pid beside itself. The
// descriptors are read first, before the script opens any of its own; the
// listing's own descriptor is closed again by the time it is tested, and
// the shell's descriptor on this script is left out.
constexpr char kRecorder[] = R"(#!/bin/sh
fds=
for f in /proc/$$/fd/*; do
  [ -e "$f" ] || continue
  [ "$f" -ef "$0" ] && continue
  fds="$fds ${f##*/}"
done
dir=${0%/*}
printf '%s\n' "$@" > "$dir/args.txt"
echo "$fds" > "$dir/fds.txt"
echo $$ > "$dir/pid.txt"
)";

// Runs the driver in folder with stdin from /dev/null; its exit code.
int RunDriver(const std::string& folder, std::vector<std::string> args) {
  args.insert(args.begin(), hx5test::BinDir() + "/exec_driver");
  hx5test::ChildProcess driver(args, hx5test::ChildOptions{.stdinFile = "/dev/null", .workDir = folder});
  const int code = driver.Wait();
  return driver.EndedBySignal() ? -1 : code;
}

// The texts of the action log's lines, newest first, without their stamps.
std::vector<std::string> LogTexts(const std::string& path) {
  const std::string log = hx5test::ReadFileText(path);
  std::vector<std::string> texts;
  std::size_t at = 0;
  while (at < log.size() && log[at] != '\0') {
    std::size_t end = log.find("\r\n", at);
    if (end == std::string::npos) end = log.size();
    texts.push_back(log.substr(at, end - at).substr(std::min<std::size_t>(17, end - at)));
    at = end + 2;
  }
  return texts;
}

TEST(ExecE2eTest, QuotedScriptGetsItsArgumentsAndNothingElse) {
  hx5test::TempRoot temp;
  const std::string folder = temp.base() + "my scripts/";
  const std::string workFolder = temp.base() + "work/";
  hx5test::WriteFileText(folder + "record.sh", kRecorder);
  ASSERT_EQ(chmod((folder + "record.sh").c_str(), 0755), 0);
  std::filesystem::create_directories(workFolder);
  const std::string command = "\"" + folder + "record.sh\" a \"b c\" ;touch X";

  EXPECT_EQ(RunDriver(workFolder, {command, folder + "pid.txt"}), 0)
      << "the action failed or the program stayed a zombie";

  EXPECT_EQ(hx5test::ReadFileText(folder + "args.txt"), "a\nb c\n;touch\nX\n");
  EXPECT_EQ(hx5test::ReadFileText(folder + "fds.txt"), " 0 1 2\n");
  for (const std::string& place : {workFolder, folder, temp.home()}) {
    EXPECT_FALSE(std::filesystem::exists(place + "X")) << "a shell ran ;touch X in " << place;
  }
  EXPECT_EQ(LogTexts(temp.home() + hx5::files::kCommandLog),
            (std::vector<std::string>{std::string(50, '-'), "実行ファイル=" + command,
                                      "コマンド実行成功。"}));
}

}  // namespace

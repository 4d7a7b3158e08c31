/*
 * Runs stored shutdown and reboot commands against a shell script that records its arguments in a
 * temporary folder. SetUp writes the script, Store puts a command line into the registry store,
 * and each test then calls an entry point and reads the outcome from ran.txt or the diagnostic
 * log.
 */
#include "platform/shutdown.h"

#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "platform/registry.h"
#include "platform/time_source.h"
#include "support/temp_root.h"

namespace {

// Stands in for "systemctl poweroff": records its arguments, after a pause
// that shows whether the caller waited for it.
constexpr char kRecorder[] = R"(#!/bin/sh
sleep 0.3
printf '%s\n' "$*" >> "${0%/*}/ran.txt"
)";

class ShutdownTest : public testing::Test {
 protected:
  void SetUp() override {
    hx5test::WriteFileText(Recorder(), kRecorder);
    ASSERT_EQ(chmod(Recorder().c_str(), 0755), 0);
  }

  std::string Recorder() const { return temp_.base() + "bin dir/record.sh"; }
  std::string Ran() const { return hx5test::ReadFileText(temp_.base() + "bin dir/ran.txt"); }
  void Store(const char* name, const std::string& command) {
    ASSERT_TRUE(hx5::RegistryStore().SetString(hx5::kProductKey, name, command));
  }

  hx5test::TempRoot temp_;
};

TEST_F(ShutdownTest, RunsTheStoredCommandOfItsKindAndWaitsForIt) {
  // The folder "bin dir" has a space in its name, so the quotes are what keep the program path in
  // one piece.
  Store(hx5::kPowerOffCommandValue, "\"" + Recorder() + "\" poweroff now");
  Store(hx5::kRebootCommandValue, "\"" + Recorder() + "\" reboot");

  EXPECT_EQ(D_cm_ShutdownWindows(), 1);
  // The recorder sleeps 0.3 seconds before it writes, so this line exists here only if the call
  // waited for it.
  EXPECT_EQ(Ran(), "poweroff now\n") << "not waited for, or not run as stored";
  EXPECT_EQ(D_cm_RebootWindows(), 1);
  EXPECT_EQ(Ran(), "poweroff now\nreboot\n");
}

TEST_F(ShutdownTest, RunsNothingWithoutAUsableCommand) {
  struct Case {
    const char* what;
    const char* command;  // null: none stored
  };
  const Case cases[] = {
      {"none stored", nullptr},
      {"blank", "   "},
      {"no program", "\"\" poweroff"},
      {"missing program", "/nonexistent/hx5-poweroff poweroff"},
  };
  for (const Case& c : cases) {
    // The null case has to stay first: later cases overwrite the stored value and nothing here
    // removes it.
    if (c.command) Store(hx5::kPowerOffCommandValue, c.command);
    EXPECT_EQ(D_cm_ShutdownWindows(), 0) << c.what;
    EXPECT_NE(temp_.DiagLogText().find("PowerOffCommand"), std::string::npos) << c.what;
    // Emptied so that the next case must write its own log entry.
    hx5test::WriteFileText(temp_.diagLogPath(), "");
  }
  EXPECT_EQ(Ran(), "");
}

TEST_F(ShutdownTest, GivesUpWaitingAfterTheLimit) {
  Store(hx5::kPowerOffCommandValue, "/bin/sleep 1");
  const std::uint32_t start = hx5::GetTickCount();
  EXPECT_TRUE(hx5::RunShutdownCommand(hx5::ShutdownKind::kPowerOff, 300));
  // The command takes 1000 ms and the limit is 300, so under 900 ms means the wait was cut short;
  // the result is still true.
  EXPECT_LT(hx5::GetTickCount() - start, 900u);
  EXPECT_NE(temp_.DiagLogText().find("has not ended"), std::string::npos);
}

}  // namespace

/*
 * Checks that priority changes are appended as eight-byte records to a monthly file under PWRLOG,
 * and that the service switch both logs a change and sets thread nice values. The tests build the
 * expected bytes and file names themselves and compare them with what lands in a temporary home
 * folder. The file tests call AppendPriorityRecord directly, while the last one drives
 * ServicePrioritySwitch on a fake clock in a child process that answers through its exit code.
 */
#include "agent/service/priority_log.h"

#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <thread>  // also the clocks: <chrono> itself does not compile for CP932

#include <gtest/gtest.h>

#include "agent/service/priority_watchdog.h"
#include "common/system_info.h"
#include "platform/locations.h"
#include "platform/process_priority.h"
#include "platform/time_source.h"
#include "support/temp_root.h"

namespace {

// Shifts each value out low byte first, so the expected bytes do not depend on the host's byte
// order: 128 becomes 80 00 00 00 in hex.
std::string Record(std::uint32_t time, std::uint32_t priorityClass) {
  std::string bytes;
  for (std::uint32_t value : {time, priorityClass}) {
    for (int i = 0; i < 4; ++i) bytes += static_cast<char>(value >> (8 * i));
  }
  return bytes;
}

// Goes by local time, so the month follows the time zone of the test process.
std::string MonthFile(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  char name[64];
  std::snprintf(name, sizeof name, "PWRLOG/%04d%02dpr.log", (local.tm_year + 1900) % 10000,
                (local.tm_mon + 1) % 100);
  return name;
}

class PriorityLogTest : public testing::Test {
 protected:
  // temp_ is built before this body and destroyed after the destructor's body, so both resets run
  // while the temporary root exists.
  PriorityLogTest() { ResetSystemInfoCache(); }
  ~PriorityLogTest() override { ResetSystemInfoCache(); }

  hx5test::TempRoot temp_;
};

TEST_F(PriorityLogTest, AppendsLittleEndianRecordsToTheMonthsFile) {
  const std::time_t december = 1102896000;  // mid-December 2004
  // Forty days on is 1102896000 + 3456000 = 1106352000, in January 2005, so the third record must
  // go to another file.
  const std::time_t january = december + 40 * 86400;
  ASSERT_TRUE(AppendPriorityRecord(december, kHighPriorityClass));  // PWRLOG created
  ASSERT_TRUE(AppendPriorityRecord(december + 12, kNormalPriorityClass));
  ASSERT_TRUE(AppendPriorityRecord(january, kHighPriorityClass));

  EXPECT_EQ(MonthFile(december), "PWRLOG/200412pr.log");
  EXPECT_EQ(hx5test::ReadFileText(temp_.home() + MonthFile(december)),
            Record(1102896000, 128) + Record(1102896012, 32));
  EXPECT_EQ(hx5test::ReadFileText(temp_.home() + MonthFile(january)), Record(1106352000, 128));
}

TEST_F(PriorityLogTest, AnExistingFolderInAnotherCaseIsUsed) {
  std::filesystem::create_directories(temp_.home() + "pwrlog");
  ASSERT_TRUE(AppendPriorityRecord(1102896000, kHighPriorityClass));
  EXPECT_EQ(hx5test::ReadFileText(temp_.home() + "pwrlog/200412pr.log"),
            Record(1102896000, 128));
}

TEST_F(PriorityLogTest, AnUnwritableLogLosesTheRecordWithOneLine) {
  hx5test::WriteFileText(temp_.home() + "PWRLOG", "a file where the folder belongs");
  EXPECT_FALSE(AppendPriorityRecord(1102896000, kHighPriorityClass));
  EXPECT_EQ(hx5test::ReadFileText(temp_.home() + "PWRLOG"), "a file where the folder belongs");
  const std::string log = temp_.DiagLogText();
  EXPECT_NE(log.find("Priority log"), std::string::npos);
  // Equal first and last positions mean that the message occurs only once.
  EXPECT_EQ(log.find("Priority log"), log.rfind("Priority log"));
}

// Threads the switch must reach: a probe and one other.
struct IdleThread {
  IdleThread()
      : thread([this] {
          id = hx5::NativeThreadId();
          while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }) {
    while (id == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~IdleThread() {
    // Must come before the join, which would otherwise wait forever for the loop to end.
    release = true;
    thread.join();
  }
  // Both atomics are declared before the thread, so they are initialised before it can touch them.
  std::atomic<int> id{0};
  std::atomic<bool> release{false};
  std::thread thread;
};

// Runs in a child process, whose priority may change.
bool SwitchesLogThenSetNiceValues() {
  hx5::FakeTimeSource clock(0, 1102896000);
  hx5::SetTimeSource(&clock);
  IdleThread probe, other;
  ServicePrioritySwitch priority;

  priority.Switch(kHighPriorityClass, probe.id);
  const bool high = hx5::ThreadNice(other.id) == kHighClassNice &&
                    hx5::ThreadNice(hx5::NativeThreadId()) == kHighClassNice &&
                    hx5::ThreadNice(probe.id) == kProbeHighNice;
  // 5000 ms moves the second record's time from 1102896000 to 1102896005.
  clock.Advance(5000);
  priority.Switch(kNormalPriorityClass, probe.id);
  const bool normal = hx5::ThreadNice(other.id) == kNormalClassNice &&
                      hx5::ThreadNice(probe.id) == kProbeNormalNice;
  const bool logged = hx5test::ReadFileText(hx5::ProgramDir() + "PWRLOG/200412pr.log") ==
                      Record(1102896000, 128) + Record(1102896005, 32);
  hx5::SetTimeSource(nullptr);
  std::fprintf(stderr, "high %d, normal %d, logged %d\n", high, normal, logged);
  return high && normal && logged;
}

TEST_F(PriorityLogTest, TheServiceSwitchLogsThenSetsTheNiceValues) {
  if (geteuid() != 0) GTEST_SKIP() << "raising the priority needs root";
  // In this style the child runs the test binary anew and so builds its own fixture. std::exit
  // does not destroy that fixture, hence the explicit removal of the temporary folder.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const bool ok = SwitchesLogThenSetNiceValues();
        std::error_code ignored;
        std::filesystem::remove_all(temp_.base(), ignored);
        std::exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace

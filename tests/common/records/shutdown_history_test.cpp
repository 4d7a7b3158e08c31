/*
 * Checks the text lines that record shutdowns and the monthly files that collect them. Name and
 * Timing build the fixed-size byte fields that FormatShutdownHistoryLine turns into a line;
 * WriteShutdownHistoryLine appends such a line to a file in the SHUTDOWN folder, named after the
 * local year and month. The home folder is passed in, so a test reads back what was written below
 * its own temporary root. The fixture sets the time zone because time stamp and file name both
 * depend on it.
 */
#include "common/records/shutdown_history.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <string>

#include "common/records/record_fields.h"
#include "support/scoped_time_zone.h"
#include "support/temp_root.h"

namespace {

namespace fields = hx5::fields;
using hx5test::LocalTime;

// Pads with zeros to 32 bytes and cuts a longer text; one of exactly 32 bytes leaves no
// terminating zero.
std::array<std::uint8_t, 32> Name(const std::string& text) {
  std::array<std::uint8_t, 32> name{};
  std::memcpy(name.data(), text.data(), std::min(text.size(), name.size()));
  return name;
}

// The four numbers go to bytes 2 to 9 as 16-bit values, so 65535 is the largest. The command flag
// is at 10, and the text field fills 12 to 139.
std::array<std::uint8_t, 140> Timing(int wink, int shutdown, int timeOut, int delay,
                                     const std::string& command = "") {
  std::array<std::uint8_t, 140> timing{};
  fields::WriteU16(timing.data(), 2, static_cast<std::uint16_t>(wink));
  fields::WriteU16(timing.data(), 4, static_cast<std::uint16_t>(shutdown));
  fields::WriteU16(timing.data(), 6, static_cast<std::uint16_t>(timeOut));
  fields::WriteU16(timing.data(), 8, static_cast<std::uint16_t>(delay));
  timing[10] = command.empty() ? 0 : 1;
  fields::WriteText(timing.data(), 12, 128, command);
  return timing;
}

class ShutdownHistory : public ::testing::Test {
 protected:
  std::string HistoryText(const std::string& file) const {
    return hx5test::ReadFileText(temp.home() + "SHUTDOWN/" + file);
  }

  hx5test::TempRoot temp;
  hx5test::ScopedTimeZone zone{"Europe/Berlin"};
};

TEST_F(ShutdownHistory, ScheduleShutdownAtTheEndOfTheYear) {
  // In UTC this is 22:59:59, so the next second opens a new month only by local time.
  const std::time_t when = LocalTime(2026, 12, 31, 23, 59, 59);
  const auto timing = Timing(30, 120, 60, 0, "/opt/halvo-nex/hx5uc/stop-apps.sh");

  ASSERT_TRUE(WriteShutdownHistoryLine(1, Name("192.168.0.1"), 1, timing, temp.home(), when));
  // The repeated call shows that a line is added and does not replace the first.
  ASSERT_TRUE(WriteShutdownHistoryLine(1, Name("192.168.0.1"), 1, timing, temp.home(), when));

  // The star after the third number marks a command: the flag and the text are both set here.
  const std::string line =
      "2026/12/31 23:59:59 Shutdown 192.168.0.1 Schedule Shutdown 30, 120, 60*, 0\n";
  EXPECT_EQ(HistoryText("202612_sh.log"), line + line);
  // One second later is another month and another file.
  ASSERT_TRUE(WriteShutdownHistoryLine(0, Name("192.168.0.1"), 0, timing, temp.home(), when + 1));
  // 29 characters reach just to the first digit of the address, enough to show the new date and
  // the mode.
  EXPECT_EQ(HistoryText("202701_sh.log").substr(0, 29), "2027/01/01 00:00:00 Feeding 1");
}

TEST_F(ShutdownHistory, LineFields) {
  const std::time_t when = LocalTime(2027, 7, 4, 8, 5, 9);
  struct Case {
    int mode;
    std::string name;
    int reason;
    std::array<std::uint8_t, 140> timing;
    std::string line;
  };
  auto flagOnly = Timing(5, 1000, 0, 90);
  flagOnly[10] = 1;  // a flag without a command is no command
  // Modes other than 0 and 1 print as a question mark and reasons outside 0 to 4 as Unknown,
  // negative ones included. An empty name leaves two spaces in a row.
  const Case cases[] = {
      {0, "10.0.0.7", 0, Timing(5, 3, 60, 90),
       "2027/07/04 08:05:09 Feeding 10.0.0.7 Power Failure 5, 3, 60, 90\n"},
      {1, "host", 2, Timing(0, 0, 0, 0), "2027/07/04 08:05:09 Shutdown host Reboot(Shutdown/Reboot) 0, 0, 0, 0\n"},
      {1, "host", 3, Timing(1, 2, 3, 4),
       "2027/07/04 08:05:09 Shutdown host Timer Shutdown(Shutdown/Reboot) 1, 2, 3, 4\n"},
      {1, "host", 4, Timing(65535, 1, 2, 3),
       "2027/07/04 08:05:09 Shutdown host Shutdown(Shutdown/Reboot) 65535, 1, 2, 3\n"},
      {2, "host", 7, flagOnly, "2027/07/04 08:05:09 ? host Unknown 5, 1000, 0, 90\n"},
      {-1, "", -3, Timing(1, 1, 1, 1, "x"), "2027/07/04 08:05:09 ?  Unknown 1, 1, 1*, 1\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatShutdownHistoryLine(when, c.mode, Name(c.name), c.reason, c.timing), c.line);
  }
}

TEST_F(ShutdownHistory, NameFieldWithoutNulIsBoundedByTheField) {
  const std::string full(32, 'A');
  std::array<std::uint8_t, 40> name{};
  // Puts 32 A and 7 B into the array and leaves its last byte zero. Reading on to that zero would
  // take in the B's, whereas the name field ends after 32 bytes.
  std::memcpy(name.data(), (full + "BBBBBBB").data(), 39);
  const std::string line = FormatShutdownHistoryLine(LocalTime(2027, 1, 2, 3, 4, 5), 1, name, 1,
                                                     Timing(1, 2, 3, 4));
  EXPECT_EQ(line, "2027/01/02 03:04:05 Shutdown " + full + " Schedule Shutdown 1, 2, 3, 4\n");
}

TEST_F(ShutdownHistory, ExistingFolderIsFoundWithoutCase) {
  // Only the mixed-case folder exists; a SHUTDOWN folder made beside it would split the history in
  // two.
  std::filesystem::create_directories(temp.home() + "Shutdown");
  ASSERT_TRUE(WriteShutdownHistoryLine(1, Name("pc"), 1, Timing(1, 2, 3, 4), temp.home(),
                                       LocalTime(2027, 2, 1, 0, 0, 0)));
  EXPECT_FALSE(hx5test::ReadFileText(temp.home() + "Shutdown/202702_sh.log").empty());
  EXPECT_FALSE(std::filesystem::exists(temp.home() + "SHUTDOWN"));
}

TEST_F(ShutdownHistory, UnwritableHistoryIsReportedWithItsName) {
  // A plain file under the folder's name keeps the folder from being made, even for a user whom
  // permissions do not stop.
  temp.WriteHomeFile("SHUTDOWN", "not a folder");
  EXPECT_FALSE(WriteShutdownHistoryLine(1, Name("pc"), 1, Timing(1, 2, 3, 4), temp.home(),
                                        LocalTime(2027, 2, 1, 0, 0, 0)));
  EXPECT_NE(temp.DiagLogText().find("SHUTDOWN"), std::string::npos);
  // The failed write must leave what stood in the way unchanged.
  EXPECT_EQ(hx5test::ReadFileText(temp.home() + "SHUTDOWN"), "not a folder");
}

}  // namespace

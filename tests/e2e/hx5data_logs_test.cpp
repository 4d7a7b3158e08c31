// Log lines and schedule times that hx5data produces for times given to
// it, in a time zone with daylight-saving time.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "common/records/record_fields.h"
#include "common/records/schedule_day.h"
#include "common/records/segment_data.h"
#include "agent/state/service_instance.h"
#include "e2e/hx5data_process.h"
#include "platform/named_mutex.h"
#include "support/device_table_image.h"
#include "support/scoped_time_zone.h"
#include "support/temp_root.h"

namespace {

// Checks the log lines and switch times hx5data produces when the moment is given on the command
// line, so results don't depend on the day the test runs. Tests prepare a configuration, device
// table or schedule in the temporary home, run the tool as a child process and compare its output
// or the file it wrote. Test and child share the Europe/Berlin zone, which matters because
// expected times are computed here and printed there. Several cases lie around 28 March 2027, when
// the clocks jump from 02:00 to 03:00.
class Hx5dataLogs : public testing::Test {
 protected:
  std::string HomeFile(const std::string& relative) const {
    return hx5test::ReadFileText(temp.home() + relative);
  }

  hx5test::TempRoot temp;
  hx5test::ScopedTimeZone zone{"Europe/Berlin"};  // the child processes inherit TZ
};

TEST_F(Hx5dataLogs, ShutdownHistoryNamesTheControllerAndTheTiming) {
  ASSERT_EQ(hx5test::RunHx5data({"make-config", "--role", "member", "--controller",
                                 "192.168.0.1:3069"})
                .exitCode,
            0);
  devicetable::Image devices;
  devices.SetTiming(0, {.wink = 30, .shutdown = 120, .appTerm = 60, .delay = 0,
                        .commandFlag = 1, .command = "/usr/local/bin/stop-apps"});
  temp.WriteHomeFile("HX5OBJ.DAT",
                     std::string(devices.bytes().begin(), devices.bytes().end()));

  // One second before the new year, a time wrongly taken as UTC would print as 00:59:59 on 1
  // January and land in another month's file.
  ASSERT_EQ(hx5test::RunHx5data({"shutdown-history", "--at", "2026-12-31 23:59:59", "--mode",
                                 "1", "--reason", "1", "--index", "0"})
                .exitCode,
            0);
  // The address comes from the configuration without its port, and the four numbers are wink,
  // shutdown, appTerm and delay from timing slot 0, chosen by --index.
  EXPECT_EQ(HomeFile("SHUTDOWN/202612_sh.log"),
            "2026/12/31 23:59:59 Shutdown 192.168.0.1 Schedule Shutdown 30, 120, 60*, 0\n");
}

TEST_F(Hx5dataLogs, PowerFailureEntryOfTheSettingsLogIsShiftJis) {
  const hx5test::Hx5dataResult run =
      hx5test::RunHx5data({"settings-log", "--at", "2027-03-28 03:15:00", "--kind",
                           "power-failure", "--segment", "3", "--stop", "300"});
  ASSERT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, temp.home() + "SETLOG/202703PWF.log\n");
  // "負荷ｾｸﾞﾒﾝﾄ" in code page 932.
  EXPECT_EQ(HomeFile("SETLOG/202703PWF.log"),
            "2027/03/28 03:15:00 POWERFAILSHUTDOWN("
            "\x95\x89\x89\xD7\xBE\xB8\xDE\xD2\xDD\xC4"
            "3) (STOP  300Sec:OK)\n");
}

TEST_F(Hx5dataLogs, ASwitchInTheSkippedHourHappensAnHourLater) {
  // Segment 1 on all day every day from March 2027, except 28 March: on
  // until 02:30, then off; that night the clocks go from 02:00 to 03:00.
  auto schedule = std::make_unique<CSegmentData>();
  schedule->SetFilePath(temp.home() + "HX5SEG.DAT");
  schedule->SetUpCalendar(1, true, hx5test::LocalTime(2027, 3, 1, 12, 0));
  // Points into the calendar held by the schedule object, so the writes below change what
  // WriteFile saves.
  std::uint8_t* day = schedule->GetCalendar(1) + CSegmentData::kCalendarDays +
                      hx5::schedule::kDayRecordSize * CSegmentData::GetDayIndex(2027, 3, 28);
  std::memset(day, 0, hx5::schedule::kDayRecordSize);
  // Entries hold a length in minutes, with the top bit meaning on: on for 150 minutes, up to
  // 02:30.
  hx5::fields::WriteU16(day, 0, 0x8000 | 150);
  // Off for the remaining 1290 minutes; 150 + 1290 = 1440 fills the day.
  hx5::fields::WriteU16(day, 2, 1290);
  ASSERT_TRUE(schedule->WriteFile());

  struct Case {
    const char* to;
    const char* shown;
    std::time_t when;
  };
  // 02:30 does not exist that night. Counted with the winter offset it is 01:30 UTC, which the
  // clock shows as 03:30 CEST. The return to on at midnight is already in summer time, hence 22:00
  // UTC.
  const Case cases[] = {
      {"off", "2027/03/28 03:30:00 CEST", hx5test::UtcTime(2027, 3, 28, 1, 30)},
      {"on", "2027/03/29 00:00:00 CEST", hx5test::UtcTime(2027, 3, 28, 22, 0)},
  };
  for (const Case& c : cases) {
    const hx5test::Hx5dataResult run = hx5test::RunHx5data(
        {"next-switch", "--segment", "1", "--to", c.to, "--now", "2027-03-27 12:00:00"});
    ASSERT_EQ(run.exitCode, 0) << c.to;
    // The number in brackets is the instant in seconds, so a correct-looking local time with a
    // wrong offset still fails.
    EXPECT_EQ(run.out, std::string(c.shown) + " (" + std::to_string(c.when) + ")\n") << c.to;
  }
}

// A day's switch-off set by hand lands where the service looks for the
// next switch; what cannot be set changes nothing.
TEST_F(Hx5dataLogs, SwitchOffSetsOneDayOfTheCalendarAndNothingElse) {
  auto schedule = std::make_unique<CSegmentData>();
  schedule->SetFilePath(temp.home() + "HX5SEG.DAT");
  schedule->SetUpCalendar(1, true, hx5test::LocalTime(2027, 3, 1, 12, 0));
  ASSERT_TRUE(schedule->WriteFile());

  struct Switch {
    const char* to;
    const char* now;
    const char* shown;
  };
  struct Case {
    std::vector<std::string> args;
    std::vector<Switch> next;
  };
  // The cases run in order on the same file and their switch-offs accumulate. Each takes a
  // different day and asks from shortly before its switch, so earlier cases don't disturb the
  // answer. Without --until the segment stays off until midnight.
  const Case cases[] = {
      {{"--at", "2027-03-10 22:15:00"},
       {{"off", "2027-03-10 12:00:00", "2027/03/10 22:15:00 CET"},
        {"on", "2027-03-10 12:00:00", "2027/03/11 00:00:00 CET"}}},
      {{"--at", "2027-03-12 00:00:00", "--until", "2027-03-12 06:30:00"},
       {{"off", "2027-03-11 12:00:00", "2027/03/12 00:00:00 CET"},
        {"on", "2027-03-11 12:00:00", "2027/03/12 06:30:00 CET"}}},
      // The night the clocks skip 02:00-03:00: on again at 04:00 CEST.
      {{"--at", "2027-03-28 01:00:00", "--until", "2027-03-28 04:00:00"},
       {{"off", "2027-03-27 12:00:00", "2027/03/28 01:00:00 CET"},
        {"on", "2027-03-28 01:30:00", "2027/03/28 04:00:00 CEST"}}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"switch-off", "--segment", "1"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const hx5test::Hx5dataResult run = hx5test::RunHx5data(args);
    ASSERT_EQ(run.exitCode, 0) << c.args[1] << run.out;
    for (const Switch& next : c.next) {
      const hx5test::Hx5dataResult shown = hx5test::RunHx5data(
          {"next-switch", "--segment", "1", "--to", next.to, "--now", next.now});
      // Cuts off the seconds in brackets. If there are none, find returns npos and the whole
      // output is compared, which then fails visibly.
      EXPECT_EQ(shown.out.substr(0, shown.out.find(" (")), next.shown) << c.args[1] << " " << next.to;
    }
  }

  // Taken after the accepted switch-offs, so the final comparison covers just the refused runs.
  const std::string before = HomeFile("HX5SEG.DAT");
  struct Refused {
    std::vector<std::string> args;
    int exitCode;
  };
  // Exit code 1 stands for a well-formed request the calendar cannot take, 2 for arguments wrong
  // in themselves, such as an end before the start or on the next day.
  const Refused refused[] = {
      {{"--segment", "1", "--at", "2028-03-01 10:00:00"}, 1},  // past the calendar's year
      {{"--segment", "1", "--at", "2027-02-28 10:00:00"}, 1},  // before it
      {{"--segment", "2", "--at", "2027-03-10 10:00:00"}, 1},  // a segment without calendar
      {{"--segment", "64", "--at", "2027-03-10 10:00:00"}, 2},
      {{"--segment", "1", "--at", "2027-03-10 10:00:00", "--until", "2027-03-10 09:00:00"}, 2},
      {{"--segment", "1", "--at", "2027-03-10 10:00:00", "--until", "2027-03-11 09:00:00"}, 2},
      {{"--segment", "1", "--at", "10:00"}, 2},
  };
  for (const Refused& r : refused) {
    std::vector<std::string> args{"switch-off"};
    args.insert(args.end(), r.args.begin(), r.args.end());
    // The message reads args[1] and args[3], so a new row needs at least four arguments, segment
    // first.
    EXPECT_EQ(hx5test::RunHx5data(args).exitCode, r.exitCode) << r.args[1] << " " << r.args[3];
  }
  {
    // While the service runs, its schedule is its own.
    hx5::NamedMutex service(hx5m::kServiceInstanceMutex);
    ASSERT_TRUE(service.TryLock());
    EXPECT_EQ(hx5test::RunHx5data({"switch-off", "--segment", "1", "--at", "2027-03-10 10:00:00"})
                  .exitCode,
              1);
  }
  EXPECT_EQ(HomeFile("HX5SEG.DAT"), before);
}

}  // namespace

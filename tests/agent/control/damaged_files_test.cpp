// Damaged files of the program folder that the service still takes: each
// is said to be damaged in one line naming the file and what is wrong,
// once however often it is read, and is left as it is.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/alerts/power_log.h"
#include "agent/control/member_settings.h"
#include "common/alerts/alarm_tables.h"
#include "common/alerts/alert_manager.h"
#include "common/member_config_store.h"
#include "common/records/data_file_load.h"
#include "common/records/load_object.h"
#include "common/system_info.h"
#include "platform/diag_log_once.h"
#include "support/alert_files_fixture.h"
#include "support/device_table_image.h"
#include "support/temp_root.h"

namespace {

namespace stdfs = std::filesystem;

// Steps on by one character and not by the length of part, so overlapping matches count too. Used
// to tell "said once" from "not said" (0) and "said again" (2).
std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The standard fixes the output of mt19937 for a given seed, so each run and platform gets the
// same bytes. Taking the low byte directly keeps that; a standard distribution could give other
// values with another library.
std::string RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& b : bytes) b = static_cast<char>(random() & 0xFF);
  return bytes;
}

// The member settings template, up to the first line of its MyID section.
std::string MemberSettingsCutInMyId() {
  // The last line stops at "My", with no equals sign, so it sets nothing. Whole are SetLater,
  // ShutdownControl and IPAddress1 to 4; the sixteen keys after them are the ones the test expects
  // to see named as missing.
  return "#Configure Controller Setting Mode\r\n# 0:Set completion\r\n# 1:Unsetting\r\n#\r\nSetLater=0\r\n"
         "\r\n#Configure Shutdown Control\r\n# 0:Priority Feed\r\n# 1:Priority Shutdown\r\n#\r\n"
         "ShutdownControl=0\r\n\r\n#Configure Multi Controller's IP Address\r\n#\r\n"
         "IPAddress1=198.51.100.1\r\nIPAddress2=\r\nIPAddress3=\r\nIPAddress4=\r\n\r\n#MyID\r\n#\r\nMy";
}

// A request payload with the month text at +4.
std::vector<std::uint8_t> MonthRequest(std::size_t size, const std::string& month) {
  // Nothing checks the size: it must be at least 4 plus the length of month, or the copy runs past
  // the end. An empty month leaves the payload all zero.
  std::vector<std::uint8_t> payload(size, 0);
  std::copy(month.begin(), month.end(), payload.begin() + 4);
  return payload;
}

// The members are built before the constructor's body and destroyed after the destructor's, so the
// cached system information is dropped once with the new temp_ in place and again while it still
// exists.
class DamagedFilesTest : public testing::Test {
 protected:
  // The program folder is taken once per process: each test has its own.
  DamagedFilesTest() { ResetSystemInfoCache(); }
  ~DamagedFilesTest() override { ResetSystemInfoCache(); }

  // Joins the two as they are, so it relies on home() ending in a separator.
  std::string Home(const std::string& relative) const { return temp_.home() + relative; }

  hx5test::TempRoot temp_;
};

// Runs one table of cases through the same steps: write the file, read it twice, then look only at
// what the log gained. The readers are lambdas that build their objects anew on each call, so
// "once" must hold across objects and not just within one.
TEST_F(DamagedFilesTest, EachDamagedFileIsToldOnceInOneLineAndLeftAsItIs) {
  const devicetable::Image freeTable;
  const std::string table(freeTable.bytes().begin(), freeTable.bytes().end());
  const auto powerLog = [] {
    CHx5mPowerLog::Services services;
    services.machineName = [](int) { return std::string("PC"); };
    return CHx5mPowerLog(services);
  };
  // Goes through four ways of reading the same month, so the one line must also be shared between
  // them. Their results are ignored here; only the log counts.
  const auto readMonth = [&powerLog] {
    CHx5mPowerLog log = powerLog();
    auto count = MonthRequest(CHx5mPowerLog::kCountPayload, "202401");
    log.GetPowerLogRecordCount(count);
    auto range = MonthRequest(CHx5mPowerLog::kRangePayload, "202401");
    // Byte 16 goes in as 20 and is overwritten by the answer: in the next test, with one record
    // appended, it comes back as 1.
    range[16] = 20;
    log.ReadPowerLogRange(range);
    auto records = MonthRequest(CHx5mPowerLog::kRecordsPayload, "");
    // The date starts at +6, not at +4 where MonthRequest puts its text, hence the empty month
    // above; it fills bytes 6 to 13.
    const std::string date = "01/15/24";
    std::copy(date.begin(), date.end(), records.begin() + 6);
    records[4] = 20;
    log.ReadPowerLogRecords(records);
    auto month = MonthRequest(CHx5mPowerLog::kMonthPayload, "2024/01");
    log.ExportPowerLogText(month);
  };
  const auto loadAlertFiles = [this] {
    // These four are written by the reader itself, so the main file, which the case supplies, is
    // the one that varies.
    for (const char* action : {"HXAALTC.CFG", "HXAALTE.CFG", "HXAALTM.CFG", "HXAALTB.CFG"}) {
      temp_.WriteHomeFile(action, "");
    }
    CHx5mAlertManager manager;
    manager.Load(hx5::alerts::kCustomisation);
  };
  const auto loadAlarmMap = [this] {
    hx5test::WriteAlertFiles(temp_, {hx5test::MainLine(40, "UPSAlarm", "Major", "Outbreak", "Red", "alarm"), "", "",
                                     "", ""});
    CHx5mAlertManager manager;
    // A failed ASSERT leaves only this lambda, not the test: the loop goes on to its own checks.
    ASSERT_EQ(manager.Load(hx5::alerts::kCustomisation), 1);
    CHx5mAlarmTables tables;
    // The load succeeds even for an empty map; the damage shows only in the log.
    EXPECT_TRUE(tables.LoadAlarmMap(manager, Home("HX5ALT.MAP")));
  };
  const auto readMemberSettings = [this] {
    const CHx5mMemberConfigStore settings(Home("Membercnt.cfg"));
    ASSERT_TRUE(settings.IsLoaded());
    hx5m::TellMemberSettingsDamage(settings);
  };

  struct Case {
    const char* what;
    std::string file;  // under the program folder
    std::string contents;
    std::function<void()> read;
    std::string line;  // what the one line says
  };
  const std::string tail = "bytes of a later version";
  // The length 4 is needed because the literal holds zero bytes; without it the string would end
  // after the first byte. The sum is 4 + 48 + 7 = 59 bytes: header, one whole record and 7 bytes
  // of a second.
  const std::string partialMonth = std::string("\x02\x00\x56\x00", 4) + std::string(48 + 7, '\0');
  // The random months are 4 + 48 x 30 = 1444 bytes, a whole number of records, so their size gives
  // no cause for the partial-record line and the content alone is at fault.
  const Case cases[] = {
      {"a device table longer than its record", "HX5OBJ.DAT", table + tail,
       [] {
         CLoadObject block;
         EXPECT_EQ(hx5::records::LoadDataBlock(block), hx5::records::DataFileLoad::kRead);
       },
       " WARNING HX5OBJ.DAT: " + std::to_string(table.size() + tail.size()) + " bytes, " +
           std::to_string(tail.size()) + " more than its record of " + std::to_string(table.size())},
      {"an empty main alert file", "HXAALT.CFG", "", loadAlertFiles,
       "HXAALT.CFG is empty: no event is defined, so events are raised with the default text and without alert "
       "actions; the file is left as it is"},
      {"a main alert file cut in its first line", "HXAALT.CFG", "40,UPSAlarm,Maj", loadAlertFiles,
       "HXAALT.CFG holds no valid definition line: no event is defined"},
      {"an empty alarm map", "HX5ALT.MAP", "", loadAlarmMap,
       "HX5ALT.MAP is empty: no UPS alarm raises an event (power failures"},
      {"an alarm map cut after its heading", "HX5ALT.MAP", "Ver,1.0\r\nBit,Occur,Recover\r\n", loadAlarmMap,
       "HX5ALT.MAP maps no alarm: no UPS alarm raises an event"},
      {"empty member settings", "Membercnt.cfg", "", readMemberSettings,
       "Membercnt.cfg holds no setting (it is empty or damaged): no controller is followed"},
      {"member settings cut in the MyID section", "Membercnt.cfg", MemberSettingsCutInMyId(), readMemberSettings,
       "Membercnt.cfg is cut or damaged: it has no line for Port1 Port2 Port3 Port4 MyID1 MyID2 MyID3 MyID4 UGName1 "
       "UGName2 UGName3 UGName4 HostName1 HostName2 HostName3 HostName4; what the service learns for these keys "
       "cannot be kept; the file is left as it is"},
      {"a power-log month of random bytes", "PWRLOG/202401.log", RandomBytes(4 + 48 * 30, 28), readMonth,
       "PWRLOG/202401.log is damaged: its header reads "},
      {"a power-log month with good header and random records", "PWRLOG/202401.log",
       std::string("\x02\x00\x56\x00", 4) + RandomBytes(48 * 30, 8), readMonth,
       "PWRLOG/202401.log is damaged: record 0 has "},
      {"a power-log month with a partial record", "PWRLOG/202401.log", partialMonth, readMonth,
       "PWRLOG/202401.log is damaged: 59 bytes, a partial record at its end"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Forgets what was already told, so that a case cannot be silenced by an earlier one; three of
    // them use the same month file.
    hx5::ResetDiagLogOnce();
    temp_.WriteHomeFile(c.file, c.contents);
    const std::string before = temp_.DiagLogText();
    c.read();
    c.read();
    // Cutting off the old text by its length works because the log only grows within a case.
    const std::string logged = temp_.DiagLogText().substr(before.size());
    EXPECT_EQ(Count(logged, c.line), 1u) << logged;
    EXPECT_EQ(hx5test::ReadFileText(Home(c.file)), c.contents);
    // Removed so that later cases do not find this damaged file; the helper files written by the
    // readers stay.
    stdfs::remove(Home(c.file));
  }
}

// Whole files of the same kinds are taken without a line.
TEST_F(DamagedFilesTest, WholeFilesAreTakenWithoutALine) {
  hx5test::WriteAlertFiles(temp_, {hx5test::MainLine(40, "UPSAlarm", "Major", "Outbreak", "Red", "alarm"), "", "", "",
                                   ""});
  // The line under the heading is what the cut map lacks: bit 57 has event 40 for its occurrence
  // and 41 for its recovery.
  temp_.WriteHomeFile("HX5ALT.MAP", "Ver,1.0\r\nBit,Occur,Recover\r\n57,40,41\r\n");
  temp_.WriteHomeFile("Membercnt.cfg",
                      "SetLater=0\r\nIPAddress1=198.51.100.1\r\nIPAddress2=\r\nIPAddress3=\r\nIPAddress4=\r\n"
                      "MyID1=\r\nMyID2=\r\nMyID3=\r\nMyID4=\r\nUGName1=\r\nUGName2=\r\nUGName3=\r\nUGName4=\r\n"
                      "HostName1=\r\nHostName2=\r\nHostName3=\r\nHostName4=\r\nPort1=\r\nPort2=\r\nPort3=\r\nPort4=\r\n");
  CHx5mPowerLog::Services services;
  services.machineName = [](int) { return std::string("PC"); };
  CHx5mPowerLog log(services);
  PowerLogEvent event;
  event.eventCode = 40;
  event.time = 1705300000;  // January 2024 in every time zone
  ASSERT_EQ(log.AppendPowerLog(event), CHx5mPowerLog::kDone);
  CLoadObject table;
  // There is no table yet, so the first load creates the file and the load further down can read
  // it.
  ASSERT_EQ(hx5::records::LoadDataBlock(table), hx5::records::DataFileLoad::kCreated);
  // Taken after the set-up, so anything logged while the files were being made is left out of the
  // comparison.
  const std::string before = temp_.DiagLogText();

  EXPECT_EQ(hx5::records::LoadDataBlock(table), hx5::records::DataFileLoad::kRead);
  CHx5mAlertManager manager;
  ASSERT_EQ(manager.Load(hx5::alerts::kCustomisation), 1) << temp_.DiagLogText();
  CHx5mAlarmTables tables;
  EXPECT_TRUE(tables.LoadAlarmMap(manager, Home("HX5ALT.MAP")));
  hx5m::TellMemberSettingsDamage(CHx5mMemberConfigStore(Home("Membercnt.cfg")));
  auto range = MonthRequest(CHx5mPowerLog::kRangePayload, "202401");
  range[16] = 20;
  EXPECT_EQ(log.ReadPowerLogRange(range), CHx5mPowerLog::kDone);
  EXPECT_EQ(range[16], 1);
  // Stricter than the damaged cases, which count one expected line: here the reads may add no text
  // at all.
  EXPECT_EQ(temp_.DiagLogText().substr(before.size()), "");
}

}  // namespace

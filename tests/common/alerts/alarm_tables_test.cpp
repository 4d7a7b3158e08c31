/*
 * Runs the alarm tables against an alert manager loaded from files in a temporary root. The
 * manager supplies the event definitions, a map file ties alarm numbers to an occurrence and a
 * recovery code, and the filter then decides which events pass. Definitions are loaded before the
 * map, since both the map load and the filter take the manager as an argument. Filter state builds
 * up from call to call, per UPS and in a global set read with index -1, so the order of calls
 * inside a test matters. The later tests check which codes count as applicable.
 */
#include "common/alerts/alarm_tables.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>

#include "common/alerts/alert_manager.h"
#include "common/system_info.h"
#include "support/alert_files_fixture.h"
#include "support/temp_root.h"

namespace {

using hx5test::MainLine;

// root_ is declared first, so the temporary folder exists before the manager and the tables are
// built and goes away after them.
class AlarmTablesTest : public testing::Test {
 protected:
  // The system info cache is cleared here and again in the destructor, so nothing cached by one
  // test reaches the next.
  AlarmTablesTest() {
    ResetSystemInfoCache();
    std::string main;
    // Built-in pairs: 0 and 1 with 2, 3 alone, 4 with 5, 6 with 7, 10
    // with 11 (not when they are restorations), even codes 12-179 with
    // the next.
    main += MainLine(0, "CommAlarm", "Major", "Outbreak", "Red", "comm lost");
    main += MainLine(2, "CommAlarm", "State", "Restoration", "Green", "comm back");
    main += MainLine(4, "UPSAlarm", "Major", "Outbreak", "Red", "power failed");
    main += MainLine(5, "UPSAlarm", "State", "Restoration", "Green", "power back");
    main += MainLine(6, "OperationAlarm", "State", "Notice", "Green", "started");
    main += MainLine(10, "OperationAlarm", "Minor", "Outbreak", "Yellow", "on battery");
    main += MainLine(11, "OperationAlarm", "State", "Restoration", "Green", "off battery");
    main += MainLine(14, "UPSAlarm", "Major", "Outbreak", "Red", "low battery");
    main += MainLine(15, "UPSAlarm", "State", "Restoration", "Green", "battery ok");
    main += MainLine(16, "UPSAlarm", "Major", "Outbreak", "Red", "hurry");
    main += MainLine(17, "UPSAlarm", "State", "Restoration", "Green", "no hurry");
    // 357 and 657 lie outside the built-in pairs, so only the map can tie them together. 400 below
    // is left out of the map on purpose, and 500 gets a map line without a recovery.
    main += MainLine(357, "UPSAlarm", "Major", "Outbreak", "Red", "fan");
    main += MainLine(657, "UPSAlarm", "State", "Restoration", "Green", "fan ok");
    main += MainLine(400, "UPSAlarm", "Minor", "Outbreak", "Yellow", "never mapped");
    main += MainLine(500, "UPSAlarm", "Minor", "Outbreak", "Yellow", "no recovery");
    hx5test::WriteAlertFiles(root_, {main, "", "", "", ""});
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a constructor.
    EXPECT_EQ(manager_.Load(hx5::alerts::kCustomisation), 1);
  }
  ~AlarmTablesTest() override { ResetSystemInfoCache(); }

  bool LoadMap(const std::string& text) {
    root_.WriteHomeFile("hx5alt.map", text);  // found whatever its case
    return tables_.LoadAlarmMap(manager_);
  }

  // True means the event passes. The tables take extra before ups; the helper turns the two round
  // so that extra can have a default.
  bool Filter(int code, int value, std::uint32_t time, int ups, std::uint32_t extra = 0) {
    return tables_.FilterUpsEvent(manager_, code, value, time, extra, ups);
  }

  hx5test::TempRoot root_;
  CHx5mAlertManager manager_;
  CHx5mAlarmTables tables_;
};

const std::string kMap =
    "Ver,1.0\r\n"
    "Alarm,Occur,Recover\r\n"
    "57,357,657\r\n"
    "59\t14\t15\n"
    "60,16,17\n"
    "61,500,65535\n"
    "62,0,0\n"
    "bad line\n"
    "63,2000,5\n"
    "64,20,1024\n";

TEST_F(AlarmTablesTest, MapGivesTheEventsOfEachAlarm) {
  ASSERT_TRUE(LoadMap(kMap));
  EXPECT_EQ(tables_.GetAlarmOccurEvent(57), 357);
  EXPECT_EQ(tables_.GetAlarmRecoverEvent(57), 657);
  EXPECT_EQ(tables_.GetAlarmOccurEvent(59), 14);
  // 65535 in the recovery field comes back unchanged, which keeps "mapped without a recovery"
  // apart from the -1 of an alarm that has no line.
  EXPECT_EQ(tables_.GetAlarmRecoverEvent(61), 0xFFFF);
  EXPECT_EQ(tables_.GetAlarmOccurEvent(58), -1);
  EXPECT_EQ(tables_.GetAlarmRecoverEvent(-3), -1);
  // Codes beyond the 1,024 events are skipped with a log line each.
  EXPECT_EQ(tables_.GetAlarmOccurEvent(63), -1);
  // The occurrence code 20 is in range, but the recovery code 1024 is one past the last code,
  // 1023, and that drops the whole line.
  EXPECT_EQ(tables_.GetAlarmOccurEvent(64), -1);
  const std::string log = root_.DiagLogText();
  EXPECT_NE(log.find("line 9"), std::string::npos) << log;
  EXPECT_NE(log.find("line 10"), std::string::npos) << log;
}

// A file that ends before its second line is accepted as a map without alarms; a first or second
// line that is present but wrong refuses the file. Both "1" and "1.0" count as the version.
TEST_F(AlarmTablesTest, ABadFirstOrSecondLineRefusesTheMap) {
  const struct {
    const char* what;
    const char* map;
    bool ok;
  } cases[] = {
      {"empty file", "", true},
      {"version only", "Ver,1.0\n", true},
      {"version 1", "Ver,1\nA,B,C\n", true},
      {"version 1.5", "Ver,1.5\nA,B,C\n57,357,657\n", false},
      {"other word", "Version,1.0\nA,B,C\n", false},
      {"three fields", "Ver,1.0,x\nA,B,C\n", false},
      {"blank first line", "\nVer,1.0\nA,B,C\n", false},
      {"short heading", "Ver,1.0\nA,B\n57,357,657\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CHx5mAlarmTables tables;
    root_.WriteHomeFile("HX5ALT.MAP", c.map);
    EXPECT_EQ(tables.LoadAlarmMap(manager_), c.ok);
    // Holds for refused maps too: the 1.5 and short heading cases carry a good line for alarm 57,
    // which must not get in.
    EXPECT_EQ(tables.GetAlarmOccurEvent(57), -1);
  }
  // A missing file is refused, unlike the empty one in the table.
  std::filesystem::remove(root_.home() + "HX5ALT.MAP");
  CHx5mAlarmTables tables;
  EXPECT_FALSE(tables.LoadAlarmMap(manager_));
}

TEST_F(AlarmTablesTest, OccurrenceAndRecoveryPassOnceEach) {
  ASSERT_TRUE(LoadMap(kMap));
  struct Step {
    int code, value, ups;
    bool pass;
  };
  // Each row runs against the state left by the rows before it. For 357 on UPS 0: it passes at
  // 100, is refused at 101, passes at 102 because of its value 3, and passes again at 106 because
  // recovery 657 went through at 104.
  const Step steps[] = {
      {357, 0, 0, true},   // first occurrence
      {357, 0, 0, false},  // repeated while active
      {357, 3, 0, true},   // a value passes again
      {357, 0, 1, true},   // UPS 1 has its own state
      {657, 0, 0, true},   // first recovery
      {657, 0, 0, false},  // repeated
      {357, 0, 0, true},   // armed again by the recovery
      {657, 0, 0, true},   // armed again by the occurrence
      {15, 0, 2, true},    // a recovery before any occurrence passes once
      {15, 0, 2, false},
      {14, 0, 2, true},    // 14 passes every time
      {14, 0, 2, true},
      {500, 0, 3, true},   // no recovery event
      {500, 0, 3, false},
      {999, 0, 0, true},   // in no table
      {999, 0, 0, true},
  };
  std::uint32_t time = 100;
  for (const Step& s : steps) {
    // The trace is built before time++ takes effect, so it shows the time the step really uses.
    SCOPED_TRACE(testing::Message() << s.code << " on UPS " << s.ups << " at " << time);
    EXPECT_EQ(Filter(s.code, s.value, time++, s.ups), s.pass);
  }
}

TEST_F(AlarmTablesTest, TheFilterKeepsEachUpsApartAndTheGlobalTablesFollowTheLast) {
  ASSERT_TRUE(LoadMap(kMap));
  ASSERT_TRUE(Filter(357, 0, 1000, 1));
  // UPS 0's entry is untouched.
  EXPECT_EQ(tables_.OccurrenceTable(0).at(357), (CHx5mAlarmTables::StateValue{657, 255, 0, 0}));
  // The first member is the partner code and the last the time of the event. The state turns from
  // 255, not active, to 3 for this Major outbreak.
  EXPECT_EQ(tables_.OccurrenceTable(1).at(357), (CHx5mAlarmTables::StateValue{657, 3, 0, 1000}));
  EXPECT_EQ(tables_.OccurrenceTable(-1).at(357), (CHx5mAlarmTables::StateValue{657, 3, 0, 1000}));
  EXPECT_TRUE(Filter(357, 0, 1001, 0));
  ASSERT_TRUE(Filter(657, 0, 1002, 0));
  // A recovery that has passed leaves state 0 in its own entry, while the entry of UPS 1 stays at
  // 255.
  EXPECT_EQ(tables_.RecoveryTable(0).at(657).state, 0);
  EXPECT_EQ(tables_.RecoveryTable(-1).at(657), (CHx5mAlarmTables::StateValue{357, 0, 0, 1002}));
  EXPECT_EQ(tables_.RecoveryTable(1).at(657).state, 255);
  // UPS 1 is still active: its repeat is refused, though the global
  // occurrence was re-armed by UPS 0's recovery.
  EXPECT_FALSE(Filter(357, 0, 1003, 1));
  EXPECT_EQ(tables_.OccurrenceTable(-1).at(357).state, 255);
}

TEST_F(AlarmTablesTest, ExtraValuesAndNonAlarmEventsPassWithoutTouchingTheTables) {
  ASSERT_TRUE(LoadMap(kMap));
  ASSERT_TRUE(Filter(357, 0, 1, 0));
  // A copy, not a reference, so the comparison below is with the table as it was before the next
  // events.
  const auto before = tables_.OccurrenceTable(0);
  EXPECT_TRUE(Filter(357, 0, 2, 0, /*extra=*/7));
  EXPECT_TRUE(Filter(6, 0, 3, 0));  // an operation event: no table
  EXPECT_TRUE(Filter(6, 0, 4, 0));
  EXPECT_EQ(tables_.OccurrenceTable(0), before);
  EXPECT_EQ(tables_.OccurrenceTable(0).at(6).state, 255);
}

TEST_F(AlarmTablesTest, SummaryLevelsAndStateQueries) {
  ASSERT_TRUE(LoadMap(kMap));
  // 255 stands for no active alarm, whereas the comm and power levels below fall back to 0.
  EXPECT_EQ(tables_.GetHighestActiveAlarmLevel(manager_), 255);
  Filter(0, 0, 1, 0);
  EXPECT_EQ(tables_.GetCommEventLevel(), 3);
  Filter(2, 0, 2, 0);
  EXPECT_EQ(tables_.GetCommEventLevel(), 0);
  Filter(10, 0, 3, 0);  // an operation event that goes through the tables
  // The Minor outbreak of event 10 gives level 2; the Major one of event 0 gave 3.
  EXPECT_EQ(tables_.GetPowerEventLevel(), 2);
  EXPECT_EQ(tables_.GetHighestActiveAlarmLevel(manager_), 255);  // 10 is no UPS alarm
  Filter(11, 0, 4, 0);
  EXPECT_EQ(tables_.GetPowerEventLevel(), 0);

  Filter(400, 0, 5, 0);  // in no table: passes, stays inactive
  EXPECT_EQ(tables_.GetHighestActiveAlarmLevel(manager_), 255);
  Filter(14, 0, 6, 0);
  EXPECT_TRUE(tables_.IsEvent14Active());
  EXPECT_EQ(tables_.GetHighestActiveAlarmLevel(manager_), 3);
  Filter(15, 0, 7, 0);
  EXPECT_FALSE(tables_.IsEvent14Active());
  // Active on UPS 2 only, so the query for UPS 0 must not pick it up from the global tables.
  Filter(16, 0, 8, 2);
  EXPECT_TRUE(tables_.IsUpsEvent16Active(2));
  EXPECT_FALSE(tables_.IsUpsEvent16Active(0));
  EXPECT_FALSE(tables_.IsUpsEvent16Active(4));
}

TEST_F(AlarmTablesTest, ApplicableEventsFromTheMapAndFromTheUpsAlarms) {
  ASSERT_TRUE(LoadMap(kMap));
  // Every defined code, except UPS alarms no data line maps.
  for (int code : {0, 2, 6, 10, 11, 14, 15, 16, 17, 357, 657, 500}) EXPECT_TRUE(tables_.IsApplicable(code)) << code;
  // 4, 5 and 400 are defined UPS alarms without a map line; 1, 3 and 999 have no definition.
  for (int code : {4, 5, 400, 1, 3, 999}) EXPECT_FALSE(tables_.IsApplicable(code)) << code;

  // The UPS supports alarms 57 and 61 only (bit i of byte i / 8, lowest first).
  std::array<std::uint8_t, 8> alarms{};
  // Alarm 57 is bit 1 of byte 7 and alarm 61 is bit 5 of the same byte, which makes that byte
  // 0x22.
  alarms[57 / 8] |= 1 << (57 % 8);
  alarms[61 / 8] |= 1 << (61 % 8);
  tables_.SetApplicableEventsFromAlarms(manager_, alarms);
  for (int code : {357, 657, 500, 0, 6, 10}) EXPECT_TRUE(tables_.IsApplicable(code)) << code;
  // 14 to 17 belong to alarms 59 and 60, whose bits are clear; 12 and 13 are not defined. Codes 0,
  // 6 and 10 above stay applicable because they are no UPS alarms.
  for (int code : {14, 15, 16, 17, 12, 13}) EXPECT_FALSE(tables_.IsApplicable(code)) << code;

  std::array<std::uint8_t, 128> only0{};
  // Event bits run highest first, the reverse of the alarm bits: 0x80 in byte 0 is code 0. 128
  // bytes hold the 1,024 codes.
  only0[0] = 0x80;
  tables_.SetApplicableEventBits(only0.data());
  std::array<std::uint8_t, 128> bits{};
  // Filled with a pattern so that a byte the getter fails to write shows up in the comparison.
  bits.fill(0xAA);
  tables_.GetApplicableEventBits(bits.data());
  EXPECT_EQ(bits, only0);
  EXPECT_TRUE(tables_.IsApplicable(0));
  EXPECT_FALSE(tables_.IsApplicable(357));
}

TEST_F(AlarmTablesTest, RecoveryZeroIsRegisteredButDoesNotMarkCodeZero) {
  // Code 0 is a UPS alarm here, mapped only as the recovery of alarm 62.
  hx5test::WriteAlertFiles(root_, {MainLine(0, "UPSAlarm", "Major", "Outbreak", "Red", "x") +
                                       MainLine(30, "UPSAlarm", "Major", "Outbreak", "Red", "y"),
                                   "", "", "", ""});
  ASSERT_EQ(manager_.Load(hx5::alerts::kCustomisation), 1);
  ASSERT_TRUE(LoadMap("Ver,1.0\nA,B,C\n62,30,0\n"));
  EXPECT_FALSE(tables_.IsApplicable(0));
  EXPECT_TRUE(tables_.IsApplicable(30));
  // The recovery table still links 0 back to its occurrence 30, although 0 is not marked as
  // applicable.
  EXPECT_EQ(tables_.RecoveryTable(0).at(0).partner, 30);
}

}  // namespace

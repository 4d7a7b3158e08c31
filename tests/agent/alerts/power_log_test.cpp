// The power log on real files in a temporary program folder, with a clock
// of the test's and alert texts of a fake manager. Files are built and
// checked byte by byte from their layout; expected texts are Shift-JIS
// literals.
#include "agent/alerts/power_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "agent/alerts/power_log_texts.h"
#include "common/system_info.h"
#include "support/scoped_time_zone.h"
#include "support/temp_root.h"

namespace {

namespace stdfs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// The alert manager's lookups as the power log sees them.
class FakeTexts : public CHx5mPowerLogTexts {
 public:
  struct Entry {
    std::string message;
    std::uint8_t level;
    std::uint8_t kind;
  };
  std::map<std::uint16_t, Entry> entries;

  // An empty optional means the code is not defined, which differs from a defined but empty text.
  // ReadPowerLogLines answers 6 for such codes, as the test with 300, 1024 and 0xFFFE shows.
  std::optional<std::string> GetMessageText(std::uint16_t code) const override {
    const auto it = entries.find(code);
    if (it == entries.end()) return std::nullopt;
    return it->second.message;
  }
  // An undefined code gets level 2, and kind 2 below. The range and export tests rely on this for
  // 0xFFFF, which has no entry here.
  std::uint8_t GetEventLevel(std::uint16_t code) const override {
    const auto it = entries.find(code);
    return it == entries.end() ? 2 : it->second.level;
  }
  std::uint8_t GetEventKind(std::uint16_t code) const override {
    const auto it = entries.find(code);
    return it == entries.end() ? 2 : it->second.kind;
  }
  std::string GetEventLevelText(std::uint16_t code) const override {
    static const char* const kWords[] = {"保留", "情報", "注意", "警報"};
    return kWords[GetEventLevel(code) & 3];
  }
  std::string GetEventKindText(std::uint16_t code) const override {
    static const char* const kWords[] = {"復旧", "発生", "通知"};
    return kWords[std::min<int>(GetEventKind(code), 2)];
  }
};

void PutU16(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void PutU32(Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
std::uint16_t U16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t U32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0] | p[1] << 8 | p[2] << 16) | static_cast<std::uint32_t>(p[3]) << 24;
}

// Every log file built here starts with these four bytes, so one with n whole records is 4 + 48n
// bytes long.
Bytes FileHeader() { return {0x02, 0x00, 0x56, 0x00}; }

// One 48-byte record as the file lays it out.
Bytes FileRecord(std::uint32_t time, std::uint16_t code, std::uint16_t value, std::uint16_t segment,
                 std::uint8_t wink, const char* text = nullptr) {
  // Time at 0, code at 4, value at 6, segment at 8, wink at 10, a zero, 32 bytes of text from 12,
  // the text flag at 44 and three zeros: 4 + 2 + 2 + 2 + 1 + 1 + 32 + 1 + 3 = 48.
  Bytes r;
  PutU32(r, time);
  PutU16(r, code);
  PutU16(r, value);
  PutU16(r, segment);
  r.push_back(wink);
  r.push_back(0);
  Bytes field(32, 0);
  // The text passed in must fit: 31 bytes leave the field its closing zero, and more than 32 would
  // write past it.
  if (text != nullptr) std::memcpy(field.data(), text, std::strlen(text));
  r.insert(r.end(), field.begin(), field.end());
  r.push_back(text != nullptr ? 1 : 0);
  r.insert(r.end(), 3, 0);
  return r;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

std::string AsText(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }
Bytes AsBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// A request payload with the month text at +4.
Bytes MonthRequest(std::size_t size, const std::string& month) {
  Bytes payload(size, 0);
  // The month field is eight bytes. A shorter text is followed by zeros from the cleared payload,
  // a text of eight fills the field with no terminator, and the size passed in has to be at least
  // 12.
  std::memcpy(payload.data() + 4, month.data(), std::min<std::size_t>(month.size(), 8));
  return payload;
}

class PowerLogTest : public testing::Test {
 protected:
  // JST-9 is nine hours ahead of UTC with no daylight saving, so a local month starts at 15:00 UTC
  // the day before.
  PowerLogTest() : zone_("JST-9") {
    ResetSystemInfoCache();
    texts_.entries[40] = {"$MACHINEで停電が発生しました($SEGMENT)", 3, 1};
    texts_.entries[41] = {"停電から復旧しました 出力$SEGMENT 残り$MINUTES分", 1, 0};
    texts_.entries[657] = {"ｽｹｼﾞｭｰﾙ停止 $MINUTES", 1, 2};
  }
  ~PowerLogTest() override { ResetSystemInfoCache(); }

  // The log holds a pointer to texts_ and a clock that reads now_ through this, so it must not
  // outlive the fixture. A new log has no file last written, and ReadPowerLogLines then takes the
  // month of the clock.
  CHx5mPowerLog MakeLog() {
    CHx5mPowerLog::Services services;
    services.texts = &texts_;
    services.machineName = [](int) { return std::string("SERVER-ROOM-01-LONGNAME"); };
    services.clock = [this] { return now_; };
    return CHx5mPowerLog(services);
  }
  std::string Home(const std::string& relative) const { return temp_.home() + relative; }
  Bytes FileBytes(const std::string& relative) const { return AsBytes(hx5test::ReadFileText(Home(relative))); }
  void WriteFile(const std::string& relative, const Bytes& bytes) const { temp_.WriteHomeFile(relative, AsText(bytes)); }

  // Declared first because the initialiser of now_ calls LocalTime and needs the zone already set.
  hx5test::ScopedTimeZone zone_;
  hx5test::TempRoot temp_;
  FakeTexts texts_;
  std::time_t now_ = hx5test::LocalTime(2026, 12, 24, 18, 0, 0);
};

// Local times, taken once the fixture has set the time zone.
std::uint32_t T1() { return static_cast<std::uint32_t>(hx5test::LocalTime(2026, 12, 1, 9, 30, 5)); }
std::uint32_t T2() { return static_cast<std::uint32_t>(hx5test::LocalTime(2026, 12, 1, 9, 45, 0)); }
std::uint32_t T3() { return static_cast<std::uint32_t>(hx5test::LocalTime(2026, 12, 2, 23, 59, 59)); }

TEST_F(PowerLogTest, TheFirstEventOfAMonthCreatesFolderAndFileWithTheHeader) {
  CHx5mPowerLog log = MakeLog();
  PowerLogEvent event;
  event.eventCode = 40;
  event.value = 5;
  event.segment = 3;
  event.wink = 1;
  // Local midnight on 1 December is still 30 November in UTC, so the name 202612 shows that the
  // month is taken in local time. The January append below tests the same edge.
  event.time = hx5test::LocalTime(2026, 12, 1, 0, 0, 0);
  event.text = "a text longer than thirty-one bytes is cut";
  ASSERT_EQ(log.AppendPowerLog(event), 0);

  const Bytes file = FileBytes("PWRLOG/202612.log");
  ASSERT_EQ(file.size(), 52u);
  EXPECT_EQ(file, Concat({FileHeader(), FileRecord(static_cast<std::uint32_t>(event.time), 40, 5, 3, 1,
                                                   "a text longer than thirty-one b")}));

  // The next month gets a file of its own; an event without text leaves
  // the text field and its flag zero.
  event.time = hx5test::LocalTime(2027, 1, 1, 0, 0, 0);
  event.text.reset();
  ASSERT_EQ(log.AppendPowerLog(event), 0);
  EXPECT_EQ(FileBytes("PWRLOG/202701.log"),
            Concat({FileHeader(), FileRecord(static_cast<std::uint32_t>(event.time), 40, 5, 3, 1)}));
  EXPECT_EQ(FileBytes("PWRLOG/202612.log").size(), 52u);
}

TEST_F(PowerLogTest, AFolderAndFileOfAnotherCaseAreFoundAndExtended) {
  WriteFile("pwrlog/202612.LOG", Concat({FileHeader(), FileRecord(T1(), 41, 0, 0, 0)}));
  CHx5mPowerLog log = MakeLog();
  PowerLogEvent event;
  event.eventCode = 40;
  event.time = T2();
  ASSERT_EQ(log.AppendPowerLog(event), 0);
  // The append must not create a second folder beside pwrlog, or the month would be split over two
  // files where names differ by case.
  EXPECT_FALSE(stdfs::exists(Home("PWRLOG")));
  EXPECT_EQ(FileBytes("pwrlog/202612.LOG").size(), 4u + 2 * 48);

  Bytes count = MonthRequest(CHx5mPowerLog::kCountPayload, "2026/12");
  ASSERT_EQ(log.GetPowerLogRecordCount(count), 0);
  EXPECT_EQ(U32(count.data() + 12), 2u);
}

class PowerLogReads : public PowerLogTest {
 protected:
  PowerLogReads() {
    // The tests below share this month: record 0 is event 40 for the whole UPS with wink, record 1
    // event 41 with value 12 and segment 3, record 2 a 0xFFFF record like the one ClearPowerLog
    // writes.
    WriteFile("PWRLOG/202612.log", Concat({FileHeader(), FileRecord(T1(), 40, 5, 0, 1), FileRecord(T2(), 41, 12, 3, 0),
                                           FileRecord(T3(), 0xFFFF, 1000, 0, 0)}));
  }
};

TEST_F(PowerLogReads, CountAndRangeOfAMonth) {
  CHx5mPowerLog log = MakeLog();
  for (const std::string month : {"202612", "2026/12"}) {
    Bytes count = MonthRequest(CHx5mPowerLog::kCountPayload, month);
    ASSERT_EQ(log.GetPowerLogRecordCount(count), 0) << month;
    EXPECT_EQ(U32(count.data() + 12), 3u) << month;
  }
  Bytes none = MonthRequest(CHx5mPowerLog::kCountPayload, "2026/11");
  // A stale value the call must overwrite: a month with no file counts as success with 0 records,
  // unlike the export, which answers 20.
  none[12] = 0x55;
  EXPECT_EQ(log.GetPowerLogRecordCount(none), 0);
  EXPECT_EQ(U32(none.data() + 12), 0u);

  Bytes range = MonthRequest(CHx5mPowerLog::kRangePayload, "2026/12");
  range[12] = 1;   // from record 1
  range[16] = 30;  // more than there are, more than 20
  // The start record is at +12, counted from 0, and the wanted count at +16, which comes back as
  // the number filled in. From record 1 of 3 only two are left. Entries follow at +20, 48 bytes
  // each.
  ASSERT_EQ(log.ReadPowerLogRange(range), 0);
  ASSERT_EQ(range[16], 2);
  const std::uint8_t* e = range.data() + 20;
  EXPECT_EQ(U32(e), T2());
  EXPECT_EQ(e[4], 1);  // level
  EXPECT_EQ(e[5], 0);  // kind
  EXPECT_EQ(U16(e + 6), 41);
  // The name field is 16 bytes at +8: the first 15 bytes of the name and a zero at +23.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(e + 8)), "SERVER-ROOM-01-");
  EXPECT_EQ(e[23], 0);
  EXPECT_EQ(U16(e + 24), 12);
  EXPECT_EQ(U16(e + 28), 3);
  e += 48;
  EXPECT_EQ(U32(e), T3());
  EXPECT_EQ(U16(e + 6), 0xFFFF);
  EXPECT_EQ(e[4], 2);  // the manager's answers for a code it does not define
  EXPECT_EQ(e[5], 2);
  EXPECT_EQ(U16(e + 24), 1000);

  Bytes beyond = MonthRequest(CHx5mPowerLog::kRangePayload, "2026/12");
  beyond[12] = 3;
  beyond[16] = 20;
  EXPECT_EQ(log.ReadPowerLogRange(beyond), 0);
  EXPECT_EQ(beyond[16], 0);
}

TEST_F(PowerLogReads, RecordsOfAMonthByItsDateText) {
  CHx5mPowerLog log = MakeLog();
  Bytes request(CHx5mPowerLog::kRecordsPayload, 0);
  request[4] = 20;
  // Month, day and year without a terminator. Only month and year choose the file: day 31 still
  // returns the records of the 1st and 2nd.
  std::memcpy(request.data() + 6, "12/31/26", 8);
  ASSERT_EQ(log.ReadPowerLogRecords(request), 0);
  ASSERT_EQ(request[4], 3);
  // The entries overwrite the date text from +6 on, 24 bytes each: 17 characters of time and a
  // zero, then code at +18, value at +20 and wink at +22.
  const std::uint8_t* e = request.data() + 6;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(e)), "12/01/26 09:30:05");
  EXPECT_EQ(U16(e + 18), 40);
  EXPECT_EQ(U16(e + 20), 5);
  EXPECT_EQ(e[22], 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(e + 2 * 24)), "12/02/26 23:59:59");
  EXPECT_EQ(U16(e + 2 * 24 + 18), 0xFFFF);
}

TEST_F(PowerLogReads, DisplayLinesOfTheFileLastWritten) {
  CHx5mPowerLog log = MakeLog();
  // Nothing appended yet in this run: the file of the clock's month.
  Bytes request(CHx5mPowerLog::kLinesPayload + 8, 0xEE);
  // Only the payload is cleared. The bytes behind it keep 0xEE, and the last check would show a
  // write past the end.
  std::fill(request.begin(), request.begin() + CHx5mPowerLog::kLinesPayload, 0);
  request[4] = 6;
  std::span<std::uint8_t> payload(request.data(), CHx5mPowerLog::kLinesPayload);
  ASSERT_EQ(log.ReadPowerLogLines(payload), 0);
  ASSERT_EQ(request[4], 3);

  auto Slot = [](const std::string& time, const std::string& text) {
    // A slot is 19 bytes of time, a space and 56 of text, 76 in all. The first line below fills
    // its text exactly: 23 for the machine name, 20 for the sentence, 6 for (全体) and 7 for the
    // wink mark. A text over 56 would make the padding count wrap round.
    return time + " " + text + std::string(56 - text.size(), ' ');
  };
  const std::string expected =
      Slot("2026/12/01 09:30:05", "SERVER-ROOM-01-LONGNAMEで停電が発生しました(全体) (wink)") +
      Slot("2026/12/01 09:45:00", "停電から復旧しました 出力3 残り12分") +
      Slot("2026/12/02 23:59:59", "***** ﾛｸﾞ ﾌｧｲﾙはﾕｰｻﾞｰによってｸﾘｱされました *****") + "\r\n";
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(request.data()) + 5, expected.size()), expected);
  EXPECT_EQ(request[5 + expected.size()], 0);

  // An append makes its file the source of the lines.
  PowerLogEvent event;
  event.eventCode = 657;
  event.value = 30;
  event.time = hx5test::LocalTime(2027, 2, 3, 4, 5, 6);
  // The clock still says December 2026, so the February line can only come from the file just
  // appended to.
  ASSERT_EQ(log.AppendPowerLog(event), 0);
  std::fill(request.begin(), request.begin() + CHx5mPowerLog::kLinesPayload, 0);
  request[4] = 6;
  ASSERT_EQ(log.ReadPowerLogLines(payload), 0);
  ASSERT_EQ(request[4], 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(request.data()) + 5),
            Slot("2027/02/03 04:05:06", "ｽｹｼﾞｭｰﾙ停止 30") + "\r\n");
  EXPECT_EQ(request[CHx5mPowerLog::kLinesPayload], 0xEE);
}

TEST_F(PowerLogReads, ExportWritesOneQuotedLinePerRecord) {
  temp_.WriteHomeFile("PWRLOG/202612.txt", std::string(1000, 'x'));  // replaced whole
  CHx5mPowerLog log = MakeLog();
  Bytes request = MonthRequest(CHx5mPowerLog::kMonthPayload, "2026/12");
  ASSERT_EQ(log.ExportPowerLogText(request), 0);
  EXPECT_EQ(hx5test::ReadFileText(Home("PWRLOG/202612.txt")),
            "\"2026/12/01 09:30:05\",\"警報\",\"発生\",\"SERVER-ROOM-01-LONGNAMEで停電が発生しました(全体) (wink)\"\r\n"
            "\"2026/12/01 09:45:00\",\"情報\",\"復旧\",\"停電から復旧しました 出力3 残り12分\"\r\n"
            "\"2026/12/02 23:59:59\",\"注意\",\"通知\",\"***** ﾛｸﾞ ﾌｧｲﾙはﾕｰｻﾞｰによってｸﾘｱされました *****\"\r\n");


  Bytes missing = MonthRequest(CHx5mPowerLog::kMonthPayload, "202611");
  EXPECT_EQ(log.ExportPowerLogText(missing), 20);
  WriteFile("PWRLOG/202610.log", FileHeader());
  Bytes empty = MonthRequest(CHx5mPowerLog::kMonthPayload, "202610");
  // A file with a header and no records gives 3, a month without a file 20, and neither leaves a
  // .txt behind.
  EXPECT_EQ(log.ExportPowerLogText(empty), 3);
  EXPECT_FALSE(stdfs::exists(Home("PWRLOG/202611.txt")));
  EXPECT_FALSE(stdfs::exists(Home("PWRLOG/202610.txt")));
}

TEST_F(PowerLogReads, ATornAppendIsCountedAsDamagedReadWholeAndCutByTheNextAppend) {
  Bytes torn = FileBytes("PWRLOG/202612.log");
  const Bytes partial = {1, 2, 3, 4, 5};
  torn.insert(torn.end(), partial.begin(), partial.end());
  ASSERT_EQ(torn.size(), 4u + 48 * 3 + 5);
  WriteFile("PWRLOG/202612.log", torn);
  CHx5mPowerLog log = MakeLog();

  Bytes count = MonthRequest(CHx5mPowerLog::kCountPayload, "2026/12");
  // Five bytes behind the last whole record make the count fail with 6, while the three reads
  // below pass over them and return the three whole records.
  EXPECT_EQ(log.GetPowerLogRecordCount(count), 6);

  Bytes range = MonthRequest(CHx5mPowerLog::kRangePayload, "2026/12");
  range[16] = 20;
  ASSERT_EQ(log.ReadPowerLogRange(range), 0);
  EXPECT_EQ(range[16], 3);
  Bytes lines(CHx5mPowerLog::kLinesPayload, 0);
  lines[4] = 6;
  ASSERT_EQ(log.ReadPowerLogLines(lines), 0);
  EXPECT_EQ(lines[4], 3);
  Bytes exported = MonthRequest(CHx5mPowerLog::kMonthPayload, "2026/12");
  ASSERT_EQ(log.ExportPowerLogText(exported), 0);
  const std::string text = hx5test::ReadFileText(Home("PWRLOG/202612.txt"));
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);

  PowerLogEvent event;
  event.eventCode = 41;
  // Still December, so the append goes to the torn file. The tail must go before the new record is
  // written, or that record would start at 153 rather than 148 and later ones would be out of step
  // too.
  event.time = T3() + 60;
  ASSERT_EQ(log.AppendPowerLog(event), 0);
  const Bytes file = FileBytes("PWRLOG/202612.log");
  ASSERT_EQ(file.size(), 4u + 48 * 4);
  EXPECT_EQ(Bytes(file.begin() + 4 + 48 * 3, file.end()), FileRecord(T3() + 60, 41, 0, 0, 0));
  EXPECT_EQ(log.GetPowerLogRecordCount(count), 0);
  EXPECT_EQ(U32(count.data() + 12), 4u);
  EXPECT_NE(temp_.DiagLogText().find("partial record"), std::string::npos);
}

TEST_F(PowerLogReads, ClearingLeavesOneClearedRecordShownAsTheBanner) {
  CHx5mPowerLog log = MakeLog();
  for (const std::string month : {"2026/12", "2026/08"}) {  // with and without a file
    Bytes request = MonthRequest(CHx5mPowerLog::kMonthPayload, month);
    ASSERT_EQ(log.ClearPowerLog(request), 0) << month;
    const std::string file = "PWRLOG/" + month.substr(0, 4) + month.substr(5) + ".log";
    // Whether or not the month had a file, the result is one record stamped with the clock's time,
    // code 0xFFFF and value 1000.
    EXPECT_EQ(FileBytes(file), Concat({FileHeader(), FileRecord(static_cast<std::uint32_t>(now_), 0xFFFF, 1000, 0, 0)}))
        << month;
  }
  // The cleared file is the one the lines come from now.
  Bytes lines(CHx5mPowerLog::kLinesPayload, 0);
  lines[4] = 6;
  ASSERT_EQ(log.ReadPowerLogLines(lines), 0);
  ASSERT_EQ(lines[4], 1);
  // The banner is 48 bytes, as half-width kana take one byte in Shift-JIS and the other Japanese
  // characters two, so 8 spaces fill the slot.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(lines.data()) + 5, 76),
            "2026/12/24 18:00:00 ***** ﾛｸﾞ ﾌｧｲﾙはﾕｰｻﾞｰによってｸﾘｱされました *****" +
                std::string(56 - std::strlen("***** ﾛｸﾞ ﾌｧｲﾙはﾕｰｻﾞｰによってｸﾘｱされました *****"), ' '));
}

TEST_F(PowerLogTest, LongTextsStayInTheirSlotsAndEveryDefinedCodeIsShown) {
  // 100 bytes whose 56th byte is the first of a two-byte character.
  const std::string message = std::string(55, 'a') + "停電停電" + std::string(100 - 55 - 8, 'z');
  ASSERT_EQ(message.size(), 100u);
  texts_.entries[357] = {message, 1, 2};
  Bytes file = FileHeader();
  for (int i = 0; i < 6; ++i) {
    const Bytes record = FileRecord(T1() + i, i % 2 == 0 ? 357 : 657, 7, 255, 0);
    file.insert(file.end(), record.begin(), record.end());
  }
  WriteFile("PWRLOG/202612.log", file);
  CHx5mPowerLog log = MakeLog();

  Bytes request(CHx5mPowerLog::kLinesPayload + 16, 0xEE);
  std::fill(request.begin(), request.begin() + CHx5mPowerLog::kLinesPayload, 0);
  request[4] = 6;
  ASSERT_EQ(log.ReadPowerLogLines(std::span<std::uint8_t>(request.data(), CHx5mPowerLog::kLinesPayload)), 0);
  ASSERT_EQ(request[4], 6);
  for (std::size_t k = 0; k < 6; ++k) {
    const std::string slot(reinterpret_cast<const char*>(request.data()) + 5 + 76 * k, 76);
    const std::string schedule = "ｽｹｼﾞｭｰﾙ停止 7";
    // The long text stops after 55 bytes because the next character would need bytes 56 and 57,
    // and a space fills the last place.
    const std::string text = k % 2 == 0 ? message.substr(0, 55) + " " : schedule + std::string(56 - schedule.size(), ' ');
    EXPECT_EQ(slot.substr(20), text) << "slot " << k;
  }
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(request.data()) + 461, 3), std::string("\r\n\0", 3));
  EXPECT_TRUE(std::all_of(request.begin() + CHx5mPowerLog::kLinesPayload, request.end(),
                          [](std::uint8_t b) { return b == 0xEE; }));
}

TEST_F(PowerLogTest, ACodeNoAlertDefinesFailsTheLines) {
  struct Case {
    std::uint16_t code;
    int result;
  };
  // 657 has a text, 300 and 1024 have none, and 0xFFFE sits one below the code shown as the
  // banner. One undefined record between two good ones is enough to fail the whole call.
  for (const Case c : {Case{657, 0}, Case{300, 6}, Case{1024, 6}, Case{0xFFFE, 6}}) {
    WriteFile("PWRLOG/202612.log", Concat({FileHeader(), FileRecord(T1(), 41, 0, 0, 0), FileRecord(T2(), c.code, 0, 0, 0)}));
    CHx5mPowerLog log = MakeLog();
    PowerLogEvent event;  // makes the file the source of the lines
    event.eventCode = 41;
    event.time = T3();
    ASSERT_EQ(log.AppendPowerLog(event), 0);
    Bytes lines(CHx5mPowerLog::kLinesPayload, 0);
    lines[4] = 6;
    EXPECT_EQ(log.ReadPowerLogLines(lines), c.result) << "code " << c.code;
  }
}

TEST_F(PowerLogTest, MonthTextsOfAnotherFormTouchNoFile) {
  WriteFile("PWRLOG/202612.log", Concat({FileHeader(), FileRecord(T1(), 41, 0, 0, 0)}));
  temp_.WriteHomeFile("x.log", "keep");
  // Path and size of everything under the home folder, sorted because a directory walk has no
  // fixed order. A file made, removed or resized changes the list.
  const auto Listing = [this] {
    std::vector<std::string> entries;
    for (const auto& entry : stdfs::recursive_directory_iterator(temp_.home())) {
      entries.push_back(entry.path().string() + ":" +
                        (entry.is_regular_file() ? std::to_string(entry.file_size()) : "dir"));
    }
    std::sort(entries.begin(), entries.end());
    return entries;
  };
  const std::vector<std::string> before = Listing();
  CHx5mPowerLog log = MakeLog();
  // Near misses of the two accepted forms, YYYYMM and YYYY/MM. The last is four full-width digits,
  // which take eight bytes in Shift-JIS and fill the field.
  for (const std::string month : {"../../x", "2026/1", "20261a", "2026/123", "", "2026-12", "/202612", "２０２６"}) {
    Bytes count = MonthRequest(CHx5mPowerLog::kCountPayload, month);
    EXPECT_EQ(log.GetPowerLogRecordCount(count), 20) << month;
    Bytes range = MonthRequest(CHx5mPowerLog::kRangePayload, month);
    EXPECT_EQ(log.ReadPowerLogRange(range), 20) << month;
    Bytes exported = MonthRequest(CHx5mPowerLog::kMonthPayload, month);
    EXPECT_EQ(log.ExportPowerLogText(exported), 20) << month;
    Bytes clear = MonthRequest(CHx5mPowerLog::kMonthPayload, month);
    EXPECT_EQ(log.ClearPowerLog(clear), 20) << month;
  }
  // Eight bytes without a NUL are no month either.
  Bytes full = MonthRequest(CHx5mPowerLog::kMonthPayload, "20261200");
  EXPECT_EQ(log.ClearPowerLog(full), 20);
  for (const char* date : {"1a/05/26", "12/05/2x", "../../x\0", "12-05-26"}) {
    Bytes records(CHx5mPowerLog::kRecordsPayload, 0);
    std::memcpy(records.data() + 6, date, 8);
    EXPECT_EQ(log.ReadPowerLogRecords(records), 20) << date;
  }
  EXPECT_EQ(Listing(), before);
}

TEST_F(PowerLogTest, ShortRequestsAreRefused) {
  CHx5mPowerLog log = MakeLog();
  // Four bytes before the month field and only four of its eight. The result is 3 for the length,
  // not 20 for the month text.
  Bytes shortMonth(8, 0);
  std::memcpy(shortMonth.data() + 4, "2026", 4);
  EXPECT_EQ(log.ClearPowerLog(shortMonth), 3);
  EXPECT_EQ(log.ExportPowerLogText(shortMonth), 3);
  EXPECT_EQ(log.GetPowerLogRecordCount(shortMonth), 3);
  Bytes lines(100, 0);
  EXPECT_EQ(log.ReadPowerLogLines(lines), 3);
  // Even the clear, which makes a file for a month without one, has not created the folder.
  EXPECT_FALSE(stdfs::exists(Home("PWRLOG")));
}

}  // namespace

/*
 * Converts binary logs to text with ConvertIifLogToText or m_ac_LogToText and compares the .TXT
 * files with the expected CP932 lines. Most logs are built in memory, by the Build functions or
 * byte by byte for older and damaged forms, and stored through the fixture's WriteLog. Their fixed
 * time of kDayOneAt010203 prints as kDayOneText only because the fixture sets the zone to UTC.
 * Conversion reads the .LOG and must leave it unchanged. It stops at the first record it cannot
 * read but keeps the text of those before it.
 */
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "alertlib/hxaact.h"
#include "common/iiflog/log_record.h"
#include "common/iiflog/log_text.h"
#include "common/telegram_header.h"
#include "support/temp_root.h"

namespace {

namespace fs = std::filesystem;
namespace tg = hx5::telegram;
using namespace hx5::iiflog;
using Bytes = std::vector<std::uint8_t>;

constexpr std::int32_t kDayOneAt010203 = 86400 + 3723;  // 1970/01/02 01:02:03 UTC
constexpr char kDayOneText[] = "[1970/01/02 01:02:03] ";

// Local time is UTC while the fixture lives.
class IifLogText : public ::testing::Test {
 protected:
  IifLogText() {
    // The value is copied because the setenv below may invalidate the pointer from getenv. The
    // flag keeps an unset TZ apart from an empty one, so the destructor can restore either.
    if (const char* tz = std::getenv("TZ")) hadTz_ = true, savedTz_ = tz;
    setenv("TZ", "UTC", 1);
    // The C library takes over a changed TZ at tzset, here and again after the restore.
    tzset();
  }
  ~IifLogText() override {
    if (hadTz_) setenv("TZ", savedTz_.c_str(), 1); else unsetenv("TZ");
    tzset();
  }

  std::string LogPath(const std::string& name) const { return temp.home() + "IIFLOG/" + name; }
  void WriteLog(const std::string& name, const Bytes& bytes) const {
    temp.WriteHomeFile("IIFLOG/" + name, std::string(bytes.begin(), bytes.end()));
  }
  std::string Text(const std::string& name) const { return hx5test::ReadFileText(LogPath(name)); }

  hx5test::TempRoot temp;

 private:
  bool hadTz_ = false;
  std::string savedTz_;
};

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Writes no terminator and does not grow the telegram: the buffer must already be long enough and
// zero after the text.
void PutText(Bytes& telegram, std::size_t offset, const std::string& text) {
  std::copy(text.begin(), text.end(), telegram.begin() + static_cast<std::ptrdiff_t>(offset));
}

// A reply from a member to its controller with the given payload.
Bytes MemberTelegram(const Bytes& payload) {
  // Fields not set below stay zero. List id, start, end and piece number get the different values
  // 1, 2, 3 and 4, so a mix-up between them shows in the text.
  Bytes telegram(tg::kHeaderSize + payload.size(), 0);
  telegram[tg::kMarkerOffset] = tg::kMarker;
  telegram[tg::kIdOffset] = 5;
  telegram[tg::kVersionOffset] = 1;
  PutText(telegram, tg::kAddresseeTextOffset, "192.168.1.10");
  tg::WriteU16(telegram.data(), tg::kAddresseeKindOffset, tg::kNodeKindControllerService);
  PutText(telegram, tg::kSenderTextOffset, "192.168.1.20");
  tg::WriteU16(telegram.data(), tg::kSenderKindOffset, tg::kNodeKindMemberService);
  tg::WriteU16(telegram.data(), tg::kListIdOffset, 1);
  tg::WriteU16(telegram.data(), tg::kStartOffset, 2);
  tg::WriteU16(telegram.data(), tg::kEndOffset, 3);
  tg::WriteU16(telegram.data(), tg::kPieceNumberOffset, 4);
  tg::WriteU16(telegram.data(), tg::kPayloadLengthOffset, static_cast<std::uint16_t>(payload.size()));
  std::copy(payload.begin(), payload.end(), telegram.begin() + tg::kHeaderSize);
  return telegram;
}

// Fills one dump row of 16 and starts a second with 4. The bytes 0x00, 0xFF, 0x0D and 0x0A must
// come out as dots in the character column, just like the real dot.
const Bytes kTwentyBytes = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', ' ', '_', '.', 0x00, 0xFF, 'z', '0', '9',
                            0x0D, 0x0A, 'a', 'Z'};

std::string TwentyByteTelegramText() {
  return std::string(kDayOneText) + "HX5電文\r\n" +
         "192.168.1.20(UM-M) ERRCODE=0x00 ------->192.168.1.10[192.168.1.10](UM-C)  MSG=5  V=1\r\n"
         "  DataSize=20  分割No=4  Start=2  End=3  ID=1\r\n"
         "    00000000  41 42 43 44 45 46 47 48 - 20 5F 2E 00 FF 7A 30 39 ABCDEFGH _...z09\r\n"
         "    00000010  0D 0A 61 5A " + std::string(12 + 2 + 24, ' ') + "..aZ" + std::string(12, ' ') + "\r\n"
         "\r\n";
}

TEST_F(IifLogText, PeerEventConvertsToOneLineAndAnEmptyLine) {
  ASSERT_EQ(m_ac_WriteLog(0x13, 6, nullptr, 0x13, "192.168.1.20", " 0001"), 1);
  const std::string log = hx5test::ReadFileText(LogPath("VMMNILOG1.LOG"));
  ASSERT_EQ(log.size(), 19u);
  // This record carries the real clock time, so the expected stamp is worked out from its own
  // first four bytes.
  const auto stored = static_cast<std::time_t>(static_cast<std::int32_t>(
      static_cast<std::uint8_t>(log[0]) | static_cast<std::uint8_t>(log[1]) << 8 |
      static_cast<std::uint8_t>(log[2]) << 16 | static_cast<std::uint32_t>(static_cast<std::uint8_t>(log[3])) << 24));
  std::tm local;
  ASSERT_NE(localtime_r(&stored, &local), nullptr);
  char when[32];
  std::strftime(when, sizeof when, "%Y/%m/%d %H:%M:%S", &local);

  EXPECT_EQ(m_ac_LogToText(), 1);
  EXPECT_EQ(Text("VMMNILOG1.TXT"), "[" + std::string(when) + "] 相手ノード起動 発生ノード=UM-M(192.168.1.20)[ID= 0001]\r\n\r\n");
  EXPECT_EQ(hx5test::ReadFileText(LogPath("VMMNILOG1.LOG")), log);
}

TEST_F(IifLogText, EveryKindOfRecordHasItsLines) {
  // The compact form is 24 bytes of header and the payload "ok". It starts with both addresses as
  // four bytes each, then error code 3, message 124 and the kinds 0x11 and 0x99. It has no version
  // and no second addressee text, hence V=0 and the empty brackets below.
  Bytes compact = {192, 168, 1, 10, 192, 168, 1, 20, 0x03, 124, 0x11, 0, 0x99, 0, 1, 0, 2, 0, 3, 0, 4, 0, 2, 0,
                   'o', 'k'};
  // 0x0001600B is 90123, the same time as kDayOneAt010203. The zero after the event is the pass
  // count, so the telegram follows unpacked behind its four-byte length.
  Bytes compactRecord = {0x0B, 0x60, 0x01, 0x00, kEventCompactTelegram, 0};
  compactRecord.push_back(static_cast<std::uint8_t>(compact.size()));
  compactRecord.insert(compactRecord.end(), {0, 0, 0});
  compactRecord.insert(compactRecord.end(), compact.begin(), compact.end());

  struct Case {
    const char* name;
    Bytes record;
    std::string text;
  } cases[] = {
      {"telegram with 20 payload bytes", BuildTelegramRecord(kDayOneAt010203, MemberTelegram(kTwentyBytes).data(), "192.168.1.10"),
       TwentyByteTelegramText()},
      {"telegram without payload", BuildTelegramRecord(kDayOneAt010203, MemberTelegram({}).data(), "192.168.1.10"),
       std::string(kDayOneText) + "HX5電文\r\n" +
           "192.168.1.20(UM-M) ERRCODE=0x00 ------->192.168.1.10[192.168.1.10](UM-C)  MSG=5  V=1\r\n"
           "  DataSize=0  分割No=4  Start=2  End=3  ID=1\r\n\r\n"},
      {"older compact telegram", compactRecord,
       std::string(kDayOneText) + "HX5電文\r\n" +
           "192.168.1.20(??? 153) ERRCODE=0x03 ------->192.168.1.10[](UM-C)  MSG=124  V=0\r\n"
           "  DataSize=2  分割No=4  Start=2  End=3  ID=1\r\n"
           "    00000000  6F 6B " + std::string(6 * 3 + 2 + 8 * 3, ' ') + "ok" + std::string(14, ' ') + "\r\n\r\n"},
      {"peer ended", BuildPeerEventRecord(kDayOneAt010203, kEventPeerEnded, 0x31, "10.0.0.1", "DM"),
       std::string(kDayOneText) + "相手ノード終了 発生ノード=UDM(10.0.0.1)[ID=DM]\r\n\r\n"},
      {"communication error, unknown kind", BuildPeerEventRecord(kDayOneAt010203, kEventCommError, 0x99, "10.0.0.1", ""),
       std::string(kDayOneText) + "通信異常発生 発生ノード=??? 153(10.0.0.1)[ID=]\r\n\r\n"},
      {"communication restored, bad address", BuildPeerEventRecord(kDayOneAt010203, kEventCommRestored, -5, "nowhere", "x"),
       std::string(kDayOneText) + "通信異常復旧 発生ノード=??? -5(255.255.255.255)[ID=x]\r\n\r\n"},
      {"older peer started", {0x0B, 0x60, 0x01, 0x00, 1, 0x61, 0, 0, 0, 10, 0, 0, 2},
       std::string(kDayOneText) + "相手ノード起動 発生ノード=KM(10.0.0.2)[ID=]\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case overwrites the same log, and the exact comparison shows that the text file is
    // replaced, not appended to.
    WriteLog("VMDNILOG3.LOG", c.record);
    EXPECT_TRUE(ConvertIifLogToText(0x31, 3));
    EXPECT_EQ(Text("VMDNILOG3.TXT"), c.text);
  }
}

TEST_F(IifLogText, LongPayloadDumpsStopAt4012Bytes) {
  // 4012 is 0xFAC, so the last row starts at 0xFA0 and holds 12 bytes. A further row would start
  // at 0xFB0.
  const Bytes payload(4012, 'q');
  WriteLog("VMMNILOG2.LOG", BuildTelegramRecord(kDayOneAt010203, MemberTelegram(payload).data(), "192.168.1.10"));
  EXPECT_TRUE(ConvertIifLogToText(0x13, 2));
  const std::string text = Text("VMMNILOG2.TXT");
  EXPECT_NE(text.find("    00000FA0  71 71 71 71 71 71 71 71 - 71 71 71 71 " + std::string(4 * 3, ' ') + "qqqqqqqqqqqq    \r\n\r\n"),
            std::string::npos);
  EXPECT_EQ(text.find("00000FB0"), std::string::npos);
}

TEST_F(IifLogText, DamagedFilesStopTheConversionAndStayUntouched) {
  const Bytes good = BuildPeerEventRecord(kDayOneAt010203, kEventPeerStarted, 0x13, "192.168.1.20", " 0001");
  const std::string goodText = std::string(kDayOneText) + "相手ノード起動 発生ノード=UM-M(192.168.1.20)[ID= 0001]\r\n\r\n";
  const Bytes telegram = BuildTelegramRecord(kDayOneAt010203, MemberTelegram(kTwentyBytes).data(), "192.168.1.10");
  const Bytes time = {0x0B, 0x60, 0x01, 0x00};
  // The fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937 random(99);
  Bytes garbage(512);
  for (auto& byte : garbage) byte = static_cast<std::uint8_t>(random());
  // Byte 4 is the event, right behind the time. Without a set value a random byte there might be a
  // valid event.
  garbage[4] = 200;  // no event of that number

  struct Case {
    const char* name;
    Bytes bad;
  } cases[] = {
      {"truncated telegram record", Bytes(telegram.begin(), telegram.end() - 2)},
      {"truncated peer record", Bytes(good.begin(), good.end() - 1)},
      {"pass count 5", Join({time, {5, 5, 8, 0, 0, 0, 8, 0, 0, 0, 8, 0, 0, 0, 8, 0, 0, 0, 8, 0, 0, 0, 0}})},
      {"bit count 0", Join({time, {5, 1, 0, 0, 0, 0, 0xAA}})},
      {"negative bit count", Join({time, {5, 1, 0xF0, 0xFF, 0xFF, 0xFF, 0xAA}})},
      {"huge bit count", Join({time, {5, 1, 0xFF, 0xFF, 0xFF, 0x7F, 0xAA, 0xAA, 0xAA}})},
      {"length over 4112", Join({time, {5, 0, 0x11, 0x10, 0, 0}, Bytes(4113, 0)})},
      {"event above 9", Join({time, {10}, Bytes(30, 0)})},
      {"garbage", garbage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The good record is 19 bytes long, which is why the message must name byte 19 as the start of
    // the bad one.
    const Bytes log = Join({good, c.bad});
    WriteLog("VMMNILOG1.LOG", log);
    const std::string before = hx5test::ReadFileText(LogPath("VMMNILOG1.LOG"));
    const std::size_t diagBefore = temp.DiagLogText().size();

    EXPECT_FALSE(ConvertIifLogToText(0x13, 1));
    EXPECT_EQ(Text("VMMNILOG1.TXT"), goodText);
    EXPECT_EQ(hx5test::ReadFileText(LogPath("VMMNILOG1.LOG")), before);
    // Only what this case added is searched, since earlier cases left similar messages.
    const std::string diag = temp.DiagLogText().substr(diagBefore);
    EXPECT_NE(diag.find("VMMNILOG1.LOG"), std::string::npos) << diag;
    EXPECT_NE(diag.find("record at byte 19"), std::string::npos) << diag;
  }
}

TEST_F(IifLogText, MissingLogLeavesTheTextAlone) {
  // The text file must not be emptied before the log is known to exist, or the earlier text would
  // be lost.
  temp.WriteHomeFile("IIFLOG/VMMNILOG2.TXT", "earlier text");
  EXPECT_FALSE(ConvertIifLogToText(0x13, 2));
  EXPECT_EQ(Text("VMMNILOG2.TXT"), "earlier text");
}

TEST_F(IifLogText, LogToTextConvertsEveryGenerationOfEverySet) {
  const Bytes good = BuildPeerEventRecord(kDayOneAt010203, kEventPeerStarted, 0x13, "1.2.3.4", "");
  // These are the first and last generations of the three sets and generation 2 of the short ones.
  // The other VMDNILOG logs are missing, which must neither stop the run nor change its result of
  // 1.
  const std::vector<std::string> names = {"VMMNILOG1", "VMMNILOG2", "VMKNILOG1", "VMKNILOG2", "VMDNILOG1", "VMDNILOG10"};
  for (const std::string& name : names) WriteLog(name + ".LOG", good);
  temp.WriteHomeFile("IIFLOG/VMDNILOG5.TXT", "kept");

  EXPECT_EQ(m_ac_LogToText(), 1);
  for (const std::string& name : names) {
    // UM-M appears in each text because the node kind comes from the record, not from the file's
    // name.
    EXPECT_EQ(Text(name + ".TXT"), std::string(kDayOneText) + "相手ノード起動 発生ノード=UM-M(1.2.3.4)[ID=]\r\n\r\n") << name;
  }
  EXPECT_EQ(Text("VMDNILOG5.TXT"), "kept");
}

}  // namespace

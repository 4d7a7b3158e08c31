// CHx5mPowerLog: the monthly power log of a controller or stand-alone PC.
// Each UPS event that the control handles is appended as a fixed record
// to PWRLOG/<yyyymm>.log in the program folder; the console and the status
// monitor read it back, count, export and clear it through requests whose
// payload buffers the operations below take as they come (the payload
// starts after the telegram header, or is the IPC record's data).
//
// File: u16 2, u16 86 (version), then 48-byte records:
//   +0 u32 time, +4 u16 event code (0xFFFF: the log was cleared), +6 u16
//   value, +8 u16 load segment (0 the whole UPS), +10 wink flag, +11 0,
//   +12 text (31 bytes and a NUL), +44 1 when the text is present, +45 0.
//
// Month texts of requests become file names only in their exact forms
// "yyyymm" and "yyyy/mm"; anything else answers kNoSuchMonth with a log
// line and touches no file. A file that a torn append left with a partial
// record is counted as damaged (kFailed), read as its whole records, and
// cut back to them by the next append. A file whose header or records no
// append wrote (random bytes) is read as it is and said to be damaged once,
// in one line, until its month is cleared.
//
// The operations run on the thread that calls them (the control thread);
// each opens the file and closes it again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class CHx5mPowerLogTexts;

struct PowerLogEvent {
  std::uint16_t eventCode = 0;
  std::uint16_t value = 0;    // $MINUTES of the alert text
  std::uint16_t segment = 0;  // $SEGMENT; 0 the whole UPS, 255 none
  std::uint8_t wink = 0;
  std::time_t time = 0;
  std::optional<std::string> text;  // at most 31 bytes are kept
};

// One record as stored.
struct PowerLogRecord {
  std::uint32_t time = 0;
  std::uint16_t eventCode = 0;
  std::uint16_t value = 0;
  std::uint16_t segment = 0;
  std::uint8_t wink = 0;
  std::uint8_t byte11 = 0;
  std::string text;
  bool hasText = false;
};

class CHx5mPowerLog {
 public:
  // Results.
  static constexpr int kDone = 0;
  static constexpr int kRefused = 3;       // a request too short for its fields
  static constexpr int kNoRecords = 3;     // export of an empty month
  static constexpr int kFailed = 6;
  static constexpr int kNoSuchMonth = 20;

  static constexpr std::size_t kHeaderSize = 4;
  static constexpr std::size_t kRecordSize = 48;
  static constexpr std::uint16_t kVersionMajor = 2;
  static constexpr std::uint16_t kVersionMinor = 86;
  static constexpr std::size_t kTextSize = 32;
  static constexpr std::uint16_t kClearedCode = 0xFFFF;
  static constexpr std::uint16_t kClearedValue = 1000;
  // Codes the alert manager can define; a record beyond is shown by no line.
  static constexpr std::uint16_t kLastEventCode = 1023;

  // Payloads of the requests.
  static constexpr std::size_t kLinesPayload = 464;    // telegram 18
  static constexpr std::size_t kRecordsPayload = 488;  // telegram 64
  static constexpr std::size_t kCountPayload = 20;     // telegram 153
  static constexpr std::size_t kRangePayload = 980;    // telegram 154
  static constexpr std::size_t kMonthPayload = 12;     // telegrams 194, 195, IPC 2236
  static constexpr std::size_t kMonthField = 4;
  static constexpr std::size_t kMonthFieldSize = 8;
  static constexpr std::size_t kMaxLines = 6;
  static constexpr std::size_t kLineSlot = 76;
  static constexpr std::size_t kLinesOffset = 5;
  static constexpr std::size_t kLineTimeSize = 20;
  static constexpr std::size_t kLineTextSize = 56;
  static constexpr std::size_t kMaxEntries = 20;
  static constexpr std::size_t kRangeEntrySize = 48;
  static constexpr std::size_t kRangeEntriesOffset = 20;
  static constexpr std::size_t kRecordsEntrySize = 24;
  static constexpr std::size_t kRecordsEntriesOffset = 6;
  static constexpr std::size_t kMachineNameSize = 16;

  struct Services {
    // The alert texts; must outlive the power log.
    const CHx5mPowerLogTexts* texts = nullptr;
    // $MACHINE of an event code; by default the device table's name.
    std::function<std::string(int eventCode)> machineName;
    // The wall clock (the clear's record, the month of the lines' file);
    // by default the process's time source.
    std::function<std::time_t()> clock;
  };

  explicit CHx5mPowerLog(Services services);

  // Appends the event to the file of its month, creating folder and file.
  int AppendPowerLog(const PowerLogEvent& event);
  // Telegram 195: +4 month. Deletes the month's file and starts it again
  // with one cleared record; a month without a file counts as deleted.
  // kDone, or the file store's code of a failed delete.
  int ClearPowerLog(std::span<std::uint8_t> payload);
  // Telegram 153: +4 month; reply +12 i32 the record count. A month without
  // a file has 0 records; a torn file answers kFailed.
  int GetPowerLogRecordCount(std::span<std::uint8_t> payload);
  // Telegram 154: +4 month, +12 u32 first record, +16 u8 number wanted
  // (at most 20); reply +16 u8 number read, from +20 entries of 48 bytes.
  int ReadPowerLogRange(std::span<std::uint8_t> payload);
  // Telegram 64: +0 u32 first record, +4 u8 number wanted (at most 20), +6
  // the date text "mm/dd/yy" naming the month; reply +4 u8 number read,
  // from +6 entries of 24 bytes.
  int ReadPowerLogRecords(std::span<std::uint8_t> payload);
  // Telegram 18: +0 u32 first record, +4 u8 number wanted (at most 6) of
  // the file last written; reply +4 u8 number read, from +5 display lines
  // of 76 bytes. kDone, the file store's code, or kFailed for a record no
  // line can show.
  int ReadPowerLogLines(std::span<std::uint8_t> payload);
  // Telegram 194 and IPC 2236: +4 month. Writes the month as text to
  // PWRLOG/<yyyymm>.txt. kDone, kNoRecords, kFailed or kNoSuchMonth.
  int ExportPowerLogText(std::span<std::uint8_t> payload);

  // The banner that shows a cleared record.
  static const char* ClearedBanner();
  // The file of a month ("yyyymm"), in the backslash form of the store.
  static std::string MonthFilePath(std::string_view month);
  // The six digits of a request's month text, when it has an exact form.
  static std::optional<std::string> MonthName(std::string_view text);

 private:
  // The alert text of the record with its macros expanded and " (wink)";
  // nullopt when the record has no text to show.
  std::optional<std::string> DisplayText(const PowerLogRecord& record) const;
  std::string ExpandMacros(const std::string& text, const PowerLogRecord& record) const;
  // The request's month, or nullopt after a log line.
  std::optional<std::string> RequestMonth(std::span<const std::uint8_t> payload, const char* request) const;
  int WriteRecord(const std::string& path, const PowerLogEvent& event);
  std::time_t Now() const;

  Services services_;
  // Where the lines of telegram 18 come from: the file last appended to.
  std::string lastWritten_;
};

// The 48 bytes of a record, and back.
std::vector<std::uint8_t> EncodePowerLogRecord(const PowerLogEvent& event);
PowerLogRecord DecodePowerLogRecord(const std::uint8_t* bytes);

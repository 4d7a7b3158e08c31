/*
 * Keeps UPS events in one file per month, a version header followed by records of fixed size, and
 * answers the requests that count, read, clear and export them. Appending and clearing both end in
 * WriteRecord, which repairs a torn tail or starts a new file before it adds the record, and
 * remembers the path for ReadPowerLogLines. The requests check the payload's length first, then
 * the month or date where they carry one, and most write their answer into the same payload.
 * Reading does not alter a month file, even a damaged one. Display texts, machine names and the
 * clock come through services_.
 */
#include "agent/alerts/power_log.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "agent/alerts/power_log_texts.h"
#include "agent/state/shared_records.h"
#include "common/file_names.h"
#include "common/records/record_fields.h"
#include "common/system_info.h"
#include "platform/cp932.h"
#include "platform/data_file_store.h"
#include "platform/diag_log.h"
#include "platform/diag_log_limit.h"
#include "platform/diag_log_once.h"
#include "platform/file_store.h"
#include "platform/locations.h"
#include "platform/time_source.h"

namespace {

namespace fs = hx5::filestore;
using hx5::fields::ReadU16;
using hx5::fields::ReadU32;
using hx5::fields::WriteU16;
using hx5::fields::WriteU32;

constexpr std::size_t kRecordSize = CHx5mPowerLog::kRecordSize;
constexpr std::size_t kHeaderSize = CHx5mPowerLog::kHeaderSize;

constexpr char kBanner[] = "***** ﾛｸﾞ ﾌｧｲﾙはﾕｰｻﾞｰによってｸﾘｱされました *****";
constexpr char kWholeUps[] = "全体";
constexpr char kWink[] = " (wink)";
constexpr char kSender[] = "power-log request";

std::string FolderPath() { return GetProgramFolder() + hx5::files::kPowerLogFolder; }

bool LocalTime(std::uint32_t time, std::tm* local) {
  const std::time_t when = static_cast<std::time_t>(time);
  return localtime_r(&when, local) != nullptr;
}

// "yyyymm" of when; "HX5" when it has no local time.
std::string MonthOf(std::time_t when) {
  std::tm local{};
  if (localtime_r(&when, &local) == nullptr) return hx5::files::kPowerLogNoMonth;
  char text[32];
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 4 give "202405".
  std::snprintf(text, sizeof text, "%04d%02d", (local.tm_year + 1900) % 10000, local.tm_mon + 1);
  return text;
}

// Record 0 starts right behind the header; an index is turned into a position without looking at
// the file's size.
std::uint64_t RecordOffset(std::uint64_t index) { return kHeaderSize + kRecordSize * index; }

// What shows that a stored record is none an append wrote; nullptr when
// nothing does.
const char* RecordFault(const std::uint8_t* bytes) {
  // The offsets tested here are those of EncodePowerLogRecord: code at 4, text flag at 44, and
  // bytes 11 and 45 to 47, which it leaves at 0. A change of that layout has to be made here as
  // well.
  const std::uint16_t code = ReadU16(bytes, 4);
  if (code > CHx5mPowerLog::kLastEventCode && code != CHx5mPowerLog::kClearedCode) {
    return "an event code no event has";
  }
  if (bytes[44] > 1) return "a text flag other than 0 or 1";
  if (bytes[11] != 0 || bytes[45] != 0 || bytes[46] != 0 || bytes[47] != 0) return "reserved bytes that are not 0";
  return nullptr;
}

// A month file that no append wrote (random or foreign bytes) is told
// once, by the first fault found in its header or in the records a request
// reads (count of them from index first); the file is read as it is and
// left unchanged.
void CheckMonthFile(const std::string& nativePath, std::uint64_t first, const std::uint8_t* records,
                    std::size_t count) {
  std::uint8_t header[kHeaderSize] = {};
  std::size_t headerRead = 0;
  char fault[160] = "";
  // The version is compared only when a whole header could be read; a read error or a shorter file
  // is not reported as a wrong version.
  if (fs::ReadAt(nativePath, 0, header, kHeaderSize, &headerRead) == fs::Status::kOk && headerRead == kHeaderSize &&
      (ReadU16(header, 0) != CHx5mPowerLog::kVersionMajor || ReadU16(header, 2) != CHx5mPowerLog::kVersionMinor)) {
    std::snprintf(fault, sizeof fault, "its header reads %u, %u instead of %u, %u",
                  static_cast<unsigned>(ReadU16(header, 0)), static_cast<unsigned>(ReadU16(header, 2)),
                  static_cast<unsigned>(CHx5mPowerLog::kVersionMajor),
                  static_cast<unsigned>(CHx5mPowerLog::kVersionMinor));
  }
  // Runs only while no fault is noted, so a header fault hides record faults and the first bad
  // record ends the search. With count 0 the records pointer is not touched and may be null.
  for (std::size_t k = 0; fault[0] == '\0' && k < count; ++k) {
    if (const char* why = RecordFault(records + kRecordSize * k)) {
      std::snprintf(fault, sizeof fault, "record %llu has %s", static_cast<unsigned long long>(first + k), why);
    }
  }
  if (fault[0] == '\0') return;
  hx5::DiagLogOncef(hx5::Severity::kWarning, nativePath,
                    "Power log %s is damaged: %s; its records are shown as they are and the file is left unchanged",
                    nativePath.c_str(), fault);
}

// Whole records from first on, at most count; a short file gives fewer.
fs::Status ReadRecords(const std::string& path, std::uint64_t first, std::size_t count,
                       std::vector<PowerLogRecord>* records) {
  records->clear();
  std::vector<std::uint8_t> bytes(count * kRecordSize);
  std::size_t read = 0;
  const std::string native = hx5::NativePath(path);
  const fs::Status status = fs::ReadAt(native, RecordOffset(first), bytes.data(), bytes.size(), &read);
  if (status != fs::Status::kOk) return status;
  CheckMonthFile(native, first, bytes.data(), read / kRecordSize);
  // Only whole records are decoded: if two and a half records were read, two are returned and the
  // half is left out.
  for (std::size_t i = 0; i + kRecordSize <= read; i += kRecordSize) {
    records->push_back(DecodePowerLogRecord(bytes.data() + i));
  }
  return status;
}

std::size_t WholeRecords(std::uint64_t size) {
  // The test for a short file comes first because the subtraction is unsigned and would wrap to a
  // huge count.
  return size < kHeaderSize ? 0 : static_cast<std::size_t>((size - kHeaderSize) / kRecordSize);
}

bool IsAligned(std::uint64_t size) {
  // A file with only its header counts as aligned with no records; an empty file does not, so the
  // next append gives it a header first.
  return size >= kHeaderSize && (size - kHeaderSize) % kRecordSize == 0;
}

std::vector<std::uint8_t> Header() {
  std::vector<std::uint8_t> header(kHeaderSize);
  WriteU16(header.data(), 0, CHx5mPowerLog::kVersionMajor);
  WriteU16(header.data(), 2, CHx5mPowerLog::kVersionMinor);
  return header;
}

// A torn append left a partial record (or header): cut the file back to its
// whole records, so the next record lands on its place.
bool CutPartialTail(const std::string& nativePath, std::uint64_t size) {
  std::string contents;
  if (fs::ReadAll(nativePath, &contents) != fs::Status::kOk) return false;
  // The division in WholeRecords drops the remainder: a header with two and a half records keeps
  // the header and two records. A file shorter than its header keeps nothing.
  const std::size_t keep =
      size < kHeaderSize ? 0 : kHeaderSize + WholeRecords(contents.size()) * kRecordSize;
  std::string kept = contents.substr(0, keep);
  // A torn header cannot be completed from what is left of it, so the file starts again with a
  // fresh one.
  if (keep == 0) {
    const std::vector<std::uint8_t> header = Header();
    kept.assign(header.begin(), header.end());
  }
  hx5::DiagLogf(hx5::Severity::kWarning,
                "Power log %s: %zu bytes of a partial record cut off before the next record",
                nativePath.c_str(), contents.size() - std::min(keep, contents.size()));
  return fs::Rewrite(nativePath, kept.data(), kept.size()) == fs::Status::kOk;
}

bool IsDigits(std::string_view text) {
  // The empty text has to be refused explicitly, since all_of is true for an empty range.
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Text of a fixed request field, up to its NUL.
std::string FieldText(std::span<const std::uint8_t> payload, std::size_t offset, std::size_t size) {
  return hx5::fields::ReadText(payload.data(), offset, size);
}

bool ShortRequest(std::span<const std::uint8_t> payload, std::size_t needed, const char* request) {
  // True means refused. This has to run before a request's fields are read, because the field
  // readers get a bare pointer and cannot see where the payload ends.
  if (payload.size() >= needed) return false;
  hx5::DiagLogLimitedf(hx5::Severity::kWarning, kSender, "short request",
                       "Power log: %s refused: %zu payload bytes, %zu needed", request,
                       payload.size(), needed);
  return true;
}

// "YYYY/MM/DD hh:mm:ss" (19 bytes), blanks in the same places when the
// time has no local form.
std::string LongTime(std::uint32_t time) {
  std::tm local{};
  if (!LocalTime(time, &local)) return "    /  /     :  :  ";
  char text[64];
  // The remainders hold each number to its column width, so the result stays at 19 bytes, which
  // the fixed display lines count on.
  std::snprintf(text, sizeof text, "%04d/%02d/%02d %02d:%02d:%02d", (local.tm_year + 1900) % 10000,
                (local.tm_mon + 1) % 100, local.tm_mday % 100, local.tm_hour % 100, local.tm_min % 100,
                local.tm_sec % 100);
  return text;
}

// "MM/DD/YY hh:mm:ss" (17 bytes).
std::string ShortTime(std::uint32_t time) {
  std::tm local{};
  if (!LocalTime(time, &local)) return "  /  /     :  :  ";
  char text[64];
  std::snprintf(text, sizeof text, "%02d/%02d/%02d %02d:%02d:%02d", (local.tm_mon + 1) % 100,
                local.tm_mday % 100, local.tm_year % 100, local.tm_hour % 100, local.tm_min % 100,
                local.tm_sec % 100);
  return text;
}

}  // namespace

// ---- records

std::vector<std::uint8_t> EncodePowerLogRecord(const PowerLogEvent& event) {
  // All bytes start at 0, so an event without text has flag 0 and the reserved bytes are 0, as
  // RecordFault expects.
  std::vector<std::uint8_t> bytes(kRecordSize, 0);
  // The time is stored as 32 unsigned bits of seconds, which reach into the year 2106; LocalTime
  // reads it back as unsigned too.
  WriteU32(bytes.data(), 0, static_cast<std::uint32_t>(event.time));
  WriteU16(bytes.data(), 4, event.eventCode);
  WriteU16(bytes.data(), 6, event.value);
  WriteU16(bytes.data(), 8, event.segment);
  bytes[10] = event.wink;
  if (event.text) {
    hx5::fields::WriteText(bytes.data(), 12, CHx5mPowerLog::kTextSize, *event.text);
    bytes[44] = 1;
  }
  return bytes;
}

// Takes any bytes without judging them; the caller must supply kRecordSize of them. Faults are
// reported separately by CheckMonthFile, so a damaged record is still shown.
PowerLogRecord DecodePowerLogRecord(const std::uint8_t* bytes) {
  PowerLogRecord record;
  record.time = ReadU32(bytes, 0);
  record.eventCode = ReadU16(bytes, 4);
  record.value = ReadU16(bytes, 6);
  record.segment = ReadU16(bytes, 8);
  record.wink = bytes[10];
  record.byte11 = bytes[11];
  record.text = hx5::fields::ReadText(bytes, 12, CHx5mPowerLog::kTextSize);
  // Only the value 1 counts as a text being present, while the text field itself is decoded in
  // either case.
  record.hasText = bytes[44] == 1;
  return record;
}

// ---- the log

CHx5mPowerLog::CHx5mPowerLog(Services services) : services_(std::move(services)) {
  // After these defaults the machine name and the clock can be called without a test. The texts
  // have no default and may stay null, so each use checks them.
  if (!services_.machineName) services_.machineName = hx5m::GetMachineNameForEvent;
  if (!services_.clock) services_.clock = [] { return hx5::CurrentTime(); };
}

const char* CHx5mPowerLog::ClearedBanner() { return kBanner; }

std::string CHx5mPowerLog::MonthFilePath(std::string_view month) {
  char name[64];
  // The month is copied into a string because a string_view need not end in a NUL, which "%s"
  // needs.
  std::snprintf(name, sizeof name, hx5::files::kPowerLogFormat, std::string(month).c_str());
  // The path keeps its backslash form: the D_cm_ calls take it as it is, while the file store
  // calls get it through hx5::NativePath.
  return FolderPath() + "\\" + name;
}

// "202405" and "2024/05" both give "202405". Nothing but digits gets through to the file name, so
// the text of a request cannot add a path separator.
std::optional<std::string> CHx5mPowerLog::MonthName(std::string_view text) {
  if (text.size() == 6 && IsDigits(text)) return std::string(text);
  if (text.size() == 7 && text[4] == '/' && IsDigits(text.substr(0, 4)) && IsDigits(text.substr(5))) {
    return std::string(text.substr(0, 4)) + std::string(text.substr(5));
  }
  return std::nullopt;
}

std::optional<std::string> CHx5mPowerLog::RequestMonth(std::span<const std::uint8_t> payload,
                                                       const char* request) const {
  // Relies on ShortRequest having run, as the field is read without a look at the payload's size.
  const std::string text = FieldText(payload, kMonthField, kMonthFieldSize);
  std::optional<std::string> month = MonthName(text);
  if (!month) {
    hx5::DiagLogLimitedf(hx5::Severity::kWarning, kSender, "bad month",
                         "Power log: %s refused: the month is not yyyymm or yyyy/mm", request);
  }
  return month;
}

std::time_t CHx5mPowerLog::Now() const { return services_.clock(); }

int CHx5mPowerLog::AppendPowerLog(const PowerLogEvent& event) {
  // The event's own time chooses the file, not the time of writing: an event of 31 May 23:59 that
  // is written after midnight still goes to May.
  return WriteRecord(MonthFilePath(MonthOf(event.time)), event);
}

int CHx5mPowerLog::WriteRecord(const std::string& path, const PowerLogEvent& event) {
  const std::string folder = hx5::NativePath(FolderPath());
  hx5::MakeDirectories(folder);
  // Set before anything is written, so ReadPowerLogLines turns to this file even if the append
  // fails. Clearing a month comes through here too and makes that month the one displayed.
  lastWritten_ = path;

  const std::string native = hx5::NativePath(path);
  std::uint64_t size = 0;
  const fs::Status sizeStatus = fs::FileSize(native, &size);
  if (sizeStatus == fs::Status::kOk) {
    // Records are found by multiplying their index, so one added behind a partial record would be
    // read from the wrong place, as would all after it. If the tail cannot be cut off, losing this
    // event is preferred.
    if (!IsAligned(size) && !CutPartialTail(native, size)) {
      hx5::DiagLogf(hx5::Severity::kError, "Power log %s: the partial record could not be cut off; event %u lost",
                    native.c_str(), static_cast<unsigned>(event.eventCode));
      return kFailed;
    }
  } else {
    // A new month file gets its header before its first record, since every record offset counts
    // from the header's end.
    const std::vector<std::uint8_t> header = Header();
    std::uint8_t result = D_cm_StoreFileData(path.c_str(), header.data(), 0, hx5::kFromEnd, 1, header.size());
    // The folder may have gone since it was made above, so it is made again and the write tried
    // once more; a second failure loses the event.
    if (result == hx5::kDataFilePathNotFound) {
      hx5::MakeDirectories(folder);
      result = D_cm_StoreFileData(path.c_str(), header.data(), 0, hx5::kFromEnd, 1, header.size());
    }
    if (result != hx5::kDataFileOk) {
      hx5::DiagLogf(hx5::Severity::kError, "Power log %s: cannot be created (error %u); event %u lost",
                    native.c_str(), static_cast<unsigned>(result), static_cast<unsigned>(event.eventCode));
      return kFailed;
    }
  }

  const std::vector<std::uint8_t> record = EncodePowerLogRecord(event);
  // Offset 0 from the end appends the record as a single item, so its length is the step by which
  // the file grows.
  const std::uint8_t result = D_cm_StoreFileData(path.c_str(), record.data(), 0, hx5::kFromEnd, 1, record.size());
  if (result != hx5::kDataFileOk) {
    hx5::DiagLogf(hx5::Severity::kError, "Power log %s: event %u lost (error %u)", native.c_str(),
                  static_cast<unsigned>(event.eventCode), static_cast<unsigned>(result));
    return kFailed;
  }
  return kDone;
}

int CHx5mPowerLog::ClearPowerLog(std::span<std::uint8_t> payload) {
  if (ShortRequest(payload, kMonthPayload, "clear")) return kRefused;
  const std::optional<std::string> month = RequestMonth(payload, "clear");
  if (!month) return kNoSuchMonth;
  const std::string path = MonthFilePath(*month);
  // The whole file goes and WriteRecord builds a new one, so a cleared month holds a header and
  // the one record that tells of the clearing.
  const std::uint8_t deleted = D_cm_DeleteFile(path.c_str());
  // A month that had no file is as cleared as one whose file went.
  if (deleted != hx5::kDataFileOk && deleted != hx5::kDataFileNotFound &&
      deleted != hx5::kDataFilePathNotFound) {
    hx5::DiagLogf(hx5::Severity::kError, "Power log %s: cannot be cleared (error %u)",
                  hx5::NativePath(path).c_str(), static_cast<unsigned>(deleted));
    // The file layer's own error code goes back to the caller here, not one of this class's
    // results.
    return deleted;
  }
  // The month starts again whole: a damage of it is told again.
  hx5::ForgetDiagLogOnce(hx5::NativePath(path));
  PowerLogEvent cleared;
  cleared.eventCode = kClearedCode;
  cleared.value = kClearedValue;
  // The record carries the time of the clearing but goes to the cleared month's file: clearing
  // "202401" in May leaves a record dated May in the January file.
  cleared.time = Now();
  return WriteRecord(path, cleared);
}

int CHx5mPowerLog::GetPowerLogRecordCount(std::span<std::uint8_t> payload) {
  if (ShortRequest(payload, kCountPayload, "record count")) return kRefused;
  const std::optional<std::string> month = RequestMonth(payload, "record count");
  if (!month) return kNoSuchMonth;
  const std::string native = hx5::NativePath(MonthFilePath(*month));
  std::uint64_t size = 0;
  const fs::Status status = fs::FileSize(native, &size);
  std::uint32_t count = 0;
  if (status == fs::Status::kOk) {
    // A partial record has no place in a count, so the request is refused. The cutting is left to
    // the next append, because a read does not change the file.
    if (!IsAligned(size)) {
      hx5::DiagLogOncef(hx5::Severity::kWarning, native,
                        "Power log %s is damaged: %llu bytes, a partial record at its end; its record count is "
                        "refused until the next event's record cuts it off",
                        native.c_str(), static_cast<unsigned long long>(size));
      return kFailed;
    }
    // No records are passed, so only the header is checked; reading the whole month just to count
    // it is avoided.
    CheckMonthFile(native, 0, nullptr, 0);
    count = static_cast<std::uint32_t>(WholeRecords(size));
  }
  // A month without a file has no records.
  WriteU32(payload.data(), 12, count);
  return kDone;
}

int CHx5mPowerLog::ReadPowerLogRange(std::span<std::uint8_t> payload) {
  if (ShortRequest(payload, kRangePayload, "record range")) return kRefused;
  const std::optional<std::string> month = RequestMonth(payload, "record range");
  if (!month) return kNoSuchMonth;
  const std::uint32_t first = ReadU32(payload.data(), 12);
  // This byte carries the wanted number in and the delivered number out. A caller near the end of
  // the file gets fewer than it asked for and must go by the returned value.
  const std::size_t wanted = std::min<std::size_t>(payload[16], kMaxEntries);
  std::vector<PowerLogRecord> records;
  if (ReadRecords(MonthFilePath(*month), first, wanted, &records) != fs::Status::kOk) return kFailed;

  // Fits the byte, because the number wanted came from this same byte and ReadRecords returns no
  // more than that.
  payload[16] = static_cast<std::uint8_t>(records.size());
  for (std::size_t k = 0; k < records.size(); ++k) {
    const PowerLogRecord& record = records[k];
    std::uint8_t* entry = payload.data() + kRangeEntriesOffset + kRangeEntrySize * k;
    // The payload still holds whatever came with the request, so the entry is cleared before it is
    // filled. Without a texts service the level and kind bytes stay 0.
    std::fill(entry, entry + kRangeEntrySize, 0);
    WriteU32(entry, 0, record.time);
    if (services_.texts != nullptr) {
      entry[4] = services_.texts->GetEventLevel(record.eventCode);
      entry[5] = services_.texts->GetEventKind(record.eventCode);
    }
    WriteU16(entry, 6, record.eventCode);
    hx5::fields::WriteText(entry, 8, kMachineNameSize, services_.machineName(record.eventCode));
    WriteU16(entry, 24, record.value);
    entry[26] = record.wink;
    entry[27] = record.byte11;
    WriteU16(entry, 28, record.segment);
  }
  return kDone;
}

int CHx5mPowerLog::ReadPowerLogRecords(std::span<std::uint8_t> payload) {
  if (ShortRequest(payload, kRecordsPayload, "records of a month")) return kRefused;
  // "mm/dd/yy": the file is 20yymm.
  const std::string date(reinterpret_cast<const char*>(payload.data()) + 6, 8);
  // All eight characters are checked before parts of them go into a file name; the day must be two
  // digits but plays no part in choosing the file.
  if (!IsDigits(date.substr(0, 2)) || date[2] != '/' || !IsDigits(date.substr(3, 2)) || date[5] != '/' ||
      !IsDigits(date.substr(6, 2))) {
    hx5::DiagLogLimitedf(hx5::Severity::kWarning, kSender, "bad month",
                         "Power log: records of a month refused: the date is not mm/dd/yy");
    return kNoSuchMonth;
  }
  const std::uint32_t first = ReadU32(payload.data(), 0);
  const std::size_t wanted = std::min<std::size_t>(payload[4], kMaxEntries);
  std::vector<PowerLogRecord> records;
  // "05/17/24" gives "20", "24" and "05", so the month file is that of "202405".
  if (ReadRecords(MonthFilePath("20" + date.substr(6, 2) + date.substr(0, 2)), first, wanted, &records) !=
      fs::Status::kOk) {
    return kFailed;
  }

  // Entries behind this count are not cleared and keep what the request held there.
  payload[4] = static_cast<std::uint8_t>(records.size());
  for (std::size_t k = 0; k < records.size(); ++k) {
    const PowerLogRecord& record = records[k];
    std::uint8_t* entry = payload.data() + kRecordsEntriesOffset + kRecordsEntrySize * k;
    std::fill(entry, entry + kRecordsEntrySize, 0);
    // The 17 bytes of the short time leave one byte of the 18-byte field over.
    hx5::fields::WriteText(entry, 0, 18, ShortTime(record.time));
    WriteU16(entry, 18, record.eventCode);
    WriteU16(entry, 20, record.value);
    entry[22] = record.wink;
    entry[23] = record.byte11;
  }
  return kDone;
}

int CHx5mPowerLog::ReadPowerLogLines(std::span<std::uint8_t> payload) {
  if (ShortRequest(payload, kLinesPayload, "display lines")) return kRefused;
  const std::uint32_t first = ReadU32(payload.data(), 0);
  // The limit also protects the stack buffer below, which has room for kMaxLines records, while
  // the request's byte may ask for up to 255.
  const std::size_t wanted = std::min<std::size_t>(payload[4], kMaxLines);
  // Before any append of this run: the file the next one goes to.
  const std::string path = lastWritten_.empty() ? MonthFilePath(MonthOf(Now())) : lastWritten_;

  std::uint8_t bytes[kMaxLines * kRecordSize] = {};
  std::uint32_t read = 0;
  // Items of kRecordSize bytes are asked for, so read counts records and not bytes; the check and
  // the loop below use it that way.
  const std::uint8_t result = D_cm_GetFileData(path.c_str(), bytes, static_cast<long>(RecordOffset(first)),
                                               hx5::kFromStart, static_cast<std::uint32_t>(wanted),
                                               kRecordSize, &read);
  // Set to 0 before the result is looked at, and to the real number only when all lines are built.
  // A failed request therefore shows no lines, even if some slots were already written.
  payload[4] = 0;
  if (result != hx5::kDataFileOk) return result;
  CheckMonthFile(hx5::NativePath(path), first, bytes, read);

  for (std::uint32_t k = 0; k < read; ++k) {
    const PowerLogRecord record = DecodePowerLogRecord(bytes + kRecordSize * k);
    // One record without a display text refuses the whole request, unlike the export, which leaves
    // that column empty and goes on.
    const std::optional<std::string> text = DisplayText(record);
    if (!text) {
      hx5::DiagLogOncef(hx5::Severity::kWarning, hx5::NativePath(path),
                        "Power log %s: record %u has event code %u, which no alert shows; its display lines are "
                        "refused and the file is left unchanged",
                        hx5::NativePath(path).c_str(), static_cast<unsigned>(first + k),
                        static_cast<unsigned>(record.eventCode));
      return kFailed;
    }
    // The time and the text cut or padded to 56 bytes fill the slot; the
    // line end goes only where the payload still has room, and the next
    // slot writes over it.
    std::string line = LongTime(record.time) + " ";
    const std::string cut = hx5::cp932::Cut(*text, kLineTextSize);
    // The padding gives every line the same length: 19 bytes of time, a blank, then kLineTextSize
    // bytes of text.
    line += cut + std::string(kLineTextSize - cut.size(), ' ');
    line.append("\r\n", 2);
    line.push_back('\0');
    const std::size_t at = kLinesOffset + kLineSlot * k;
    const std::size_t room = std::min(line.size(), payload.size() - at);
    std::copy(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(room), payload.begin() + at);
  }
  payload[4] = static_cast<std::uint8_t>(read);
  return kDone;
}

int CHx5mPowerLog::ExportPowerLogText(std::span<std::uint8_t> payload) {
  if (ShortRequest(payload, kMonthPayload, "export")) return kRefused;
  const std::optional<std::string> month = RequestMonth(payload, "export");
  if (!month) return kNoSuchMonth;
  const std::string native = hx5::NativePath(MonthFilePath(*month));
  std::string contents;
  const fs::Status status = fs::ReadAll(native, &contents);
  // A month without a file is told apart from a file without records, which answers kNoRecords
  // below. GetPowerLogRecordCount reports 0 for both.
  if (status == fs::Status::kFileNotFound || status == fs::Status::kPathNotFound) return kNoSuchMonth;
  if (status != fs::Status::kOk) return kFailed;
  const std::size_t count = WholeRecords(contents.size());
  // Returning here also keeps the record pointer in the next call inside the contents, since at
  // least one whole record follows the header.
  if (count == 0) return kNoRecords;
  CheckMonthFile(native, 0, reinterpret_cast<const std::uint8_t*>(contents.data()) + kHeaderSize, count);

  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    const PowerLogRecord record =
        DecodePowerLogRecord(reinterpret_cast<const std::uint8_t*>(contents.data()) + RecordOffset(i));
    std::string level, kind;
    if (services_.texts != nullptr) {
      level = services_.texts->GetEventLevelText(record.eventCode);
      kind = services_.texts->GetEventKindText(record.eventCode);
    }
    // Each record becomes one line of four quoted columns: long time, level, kind and text. A
    // record that DisplayText cannot show keeps its line with an empty last column, so the export
    // has as many lines as the file has whole records.
    text += "\"" + LongTime(record.time) + "\",\"" + level + "\",\"" + kind + "\",\"" +
            DisplayText(record).value_or("") + "\"\r\n";
  }

  char name[64];
  std::snprintf(name, sizeof name, hx5::files::kPowerLogExportFormat, month->c_str());
  hx5::MakeDirectories(hx5::NativePath(FolderPath()));
  const std::string target = hx5::NativePath(FolderPath() + "\\" + name);
  // Rewrite replaces an earlier export of the same month, so repeated exports do not add up.
  const fs::Status written = fs::Rewrite(target, text.data(), text.size());
  if (written != fs::Status::kOk) {
    hx5::DiagLogf(hx5::Severity::kError, "Power log export %s: %s", target.c_str(), fs::StatusText(written));
    return written == fs::Status::kPathNotFound ? kNoSuchMonth : kFailed;
  }
  return kDone;
}

std::optional<std::string> CHx5mPowerLog::DisplayText(const PowerLogRecord& record) const {
  // Tested first, so a clearing is shown even without a texts service, and its code needs no alert
  // definition.
  if (record.eventCode == kClearedCode) return std::string(kBanner);
  if (record.eventCode > kLastEventCode || services_.texts == nullptr) return std::nullopt;
  // The wording is looked up at the time of display, so an old record shows the present message of
  // its event. The text stored in the record itself is not used here.
  const std::optional<std::string> message = services_.texts->GetMessageText(record.eventCode);
  if (!message) return std::nullopt;
  std::string text = ExpandMacros(*message, record);
  if (record.wink != 0) text += kWink;
  return text;
}

// Replaces the three macros with the record's values: with value 5, "$MINUTES min" becomes "5
// min". Other text, including an unknown name behind a "$", is copied unchanged.
std::string CHx5mPowerLog::ExpandMacros(const std::string& text, const PowerLogRecord& record) const {
  // One pass, so a value that holds a macro name stays as it is. '$' is
  // never the second byte of a character.
  char number[16];
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const std::string_view rest = std::string_view(text).substr(i);
    // All three macro names are 8 bytes long, which is why each branch moves on by 8; a macro of
    // another length needs its own step.
    if (rest.starts_with("$MACHINE")) {
      out += services_.machineName(record.eventCode);
      i += 8;
    } else if (rest.starts_with("$MINUTES")) {
      std::snprintf(number, sizeof number, "%u", static_cast<unsigned>(record.value));
      out += number;
      i += 8;
    } else if (rest.starts_with("$SEGMENT")) {
      // Segment 0 stands for the whole UPS and 255 for no segment, which adds nothing to the text;
      // any other value is printed as its number, so 2 gives "2".
      if (record.segment == 0) {
        out += kWholeUps;
      } else if (record.segment != 255) {
        std::snprintf(number, sizeof number, "%u", static_cast<unsigned>(record.segment));
        out += number;
      }
      i += 8;
    } else {
      out += text[i++];
    }
  }
  return out;
}

/*
 * Works on one flat block that holds, for each load segment, its entry, annual calendar,
 * past-month table, weekly pattern and switching values, and finds each by offset plus size times
 * segment number. Calendar parts that arrive during an edit go into a separate working copy:
 * GetWorkCopy makes it, WriteCalendarPart fills it, CommitWorkCopy copies the schedule areas back
 * and FreeWorkCopy ends the edit. Resetting calendars and expanding the weekly pattern write to
 * the live block directly. workCopyLock_ guards the working copy, not the live block.
 */
#include "common/records/segment_data.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "common/file_names.h"
#include "common/records/data_file_load.h"
#include "common/records/record_fields.h"
#include "common/records/schedule_day.h"
#include "common/system_info.h"
#include "platform/diag_log.h"
#include "platform/locations.h"
#include "platform/time_source.h"

namespace fields = hx5::fields;
namespace schedule = hx5::schedule;

namespace {

constexpr std::size_t kFlagsEnabledOffset = 64;
constexpr std::size_t kFlagsSwitchableOffset = 128;

// Byte range of calendar part (part mod 3): its offset in the calendar and
// its length.
struct PartRange {
  std::size_t offset;
  std::size_t size;
};

// The three parts lie back to back from the calendar's first byte. The part number wraps: 4
// addresses the same bytes as 1.
PartRange CalendarPart(unsigned part) {
  switch (part % 3) {
    case 0: return {0, CSegmentData::kFirstPartSize};
    case 1: return {CSegmentData::kFirstPartSize, CSegmentData::kPartSize};
    default: return {CSegmentData::kFirstPartSize + CSegmentData::kPartSize, CSegmentData::kPartSize};
  }
}

std::uint8_t* DaySlot(std::uint8_t* calendar, int slot) {
  return calendar + CSegmentData::kCalendarDays + schedule::kDayRecordSize * slot;
}

}  // namespace

CSegmentData::CSegmentData() { SetUp(); }

CSegmentData::CSegmentData(std::uint32_t code, std::uint32_t replyMessage,
                           std::uint32_t replyTarget)
    : CIpcData(code, replyMessage, replyTarget) {
  SetUp();
}

CSegmentData::~CSegmentData() = default;

void CSegmentData::SetUp() {
  SetDataLength(kDataLength);  // a zeroed heap block
  SetFilePath(hx5::NativePath(GetProgramFolder() + hx5::files::kSegmentData));
}

void CSegmentData::SetDefaults() { std::memset(Data(), 0, kDataLength); }

// Repairs the table in place, going through every segment whether or not its entry is in use,
// since calendars and switch states exist for free entries too. Each repair is noted, and the
// notes are logged together at the end.
int CSegmentData::RefuseImpossibleEntries() {
  constexpr std::uint16_t kFree = 0xFFFF;
  constexpr int kMaxDevices = 64;
  hx5::records::RefusedEntries refused;
  for (int s = 0; s < kSegments; ++s) {
    std::uint8_t* entry = Data() + kEntryOffset + kEntrySize * s;
    const std::uint16_t index = fields::ReadU16(entry, kEntryIndex);
    const std::uint16_t number = fields::ReadU16(entry, kEntryNumber);
    const bool inUse = fields::ReadU16(entry, kEntryInUse) != 0;
    const bool entryPossible = !inUse || (index < kSegments && number < kSegments);
    if (!entryPossible) {
      refused.Add("segment entry " + std::to_string(s) + " (index " + std::to_string(index) +
                  ", segment " + std::to_string(number) + ")");
      fields::WriteU16(entry, kEntryIndex, kFree);
      fields::WriteU16(entry, kEntryInUse, 0);
      fields::WriteU16(entry, kEntryNumber, 0);
    }
    for (int pair = 0; pair < kPendingPairs; ++pair) {
      std::uint8_t* pending = entry + kEntryPending + 4 * pair;
      if (fields::ReadU16(pending, 0) != 1) continue;
      const std::uint16_t device = fields::ReadU16(pending, 2);
      // A refused entry has no segment to move its devices to.
      if (entryPossible && device < kMaxDevices) continue;
      // Pending devices of a refused entry are cleared without being counted, as the entry itself
      // already was.
      if (entryPossible) {
        refused.Add("segment entry " + std::to_string(s) + " pending device " +
                    std::to_string(device));
      }
      fields::WriteU16(pending, 0, 0);
      fields::WriteU16(pending, 2, kFree);
    }
    std::uint8_t* calendar = Data() + kCalendarOffset + kCalendarSize * s;
    // Month 0 passes: it marks a calendar that is not set up, for which GetCalendarDay returns
    // null.
    if (calendar[kCalendarStartMonth] > 12) {
      refused.Add("calendar " + std::to_string(s) + " (start month " +
                  std::to_string(calendar[kCalendarStartMonth]) + ")");
      calendar[kCalendarStartMonth] = 0;
    }
    const auto switchState =
        static_cast<std::int32_t>(fields::ReadU32(Data(), kSwitchStateOffset + 4 * s));
    if (switchState < kSwitchNone || switchState > kSwitchedOn) {
      refused.Add("switch state of segment " + std::to_string(s) + " (" +
                  std::to_string(switchState) + ")");
      fields::WriteU32(Data(), kSwitchStateOffset + 4 * s, kSwitchNone);
    }
  }
  refused.Log(hx5::files::kSegmentData);
  return refused.Count();
}

int CSegmentData::GetDayIndex(int year, int month, int day) {
  return schedule::DayIndex(year, month, day);
}

bool CSegmentData::IsValidSegment(long s, const char* operation) const {
  if (s >= 0 && s < kSegments) return true;
  std::lock_guard guard(loggedLock_);
  // insert reports whether the operation is new to the set, so repeated bad numbers log one line
  // per operation, not one per call.
  if (loggedOperations_.insert(operation).second) {
    hx5::DiagLogf(hx5::Severity::kError,
                  "HX5SEG.DAT: %s: load segment %ld is outside 0-63; nothing addressed",
                  operation, s);
  }
  return false;
}

// Entries in use are expected to run without a gap from 0: with 0, 1 and 3 in use the count is 2,
// and loops over the count do not reach 3.
int CSegmentData::GetSegmentCount() const {
  int count = 0;
  while (count < kSegments &&
         fields::ReadU16(Data(), kEntryOffset + kEntrySize * count + kEntryInUse) != 0) {
    ++count;
  }
  return count;
}

std::uint8_t* CSegmentData::GetSegment(int s) {
  if (!IsValidSegment(s, "GetSegment")) return nullptr;
  return Data() + kEntryOffset + kEntrySize * s;
}

std::uint8_t* CSegmentData::GetCalendar(int s) {
  if (!IsValidSegment(s, "GetCalendar")) return nullptr;
  return Data() + kCalendarOffset + kCalendarSize * s;
}

const std::uint8_t* CSegmentData::GetCalendar(int s) const {
  if (!IsValidSegment(s, "GetCalendar")) return nullptr;
  return Data() + kCalendarOffset + kCalendarSize * s;
}

std::uint8_t* CSegmentData::GetCalendarDay(int s, int year, int month, int day) {
  if (!IsValidSegment(s, "GetCalendarDay")) return nullptr;
  std::uint8_t* calendar = GetCalendar(s);
  const int startYear = 1900 + calendar[kCalendarStartYear];
  const int startMonth = calendar[kCalendarStartMonth];
  if (startMonth < 1 || startMonth > 12) return nullptr;
  // The calendar holds the twelve months from its start month on; its slots
  // are those of a leap year, so each date of the window has its own.
  const int monthsIn = (year - startYear) * 12 + (month - startMonth);
  // For a start of October 2023, March 2024 is 12 - 7 = 5 months in. October 2024 is 12 and must
  // be refused, as its slots are those of October 2023.
  if (monthsIn < 0 || monthsIn >= 12) return nullptr;
  const int slot = schedule::DayIndex(year, month, day);
  if (slot == schedule::kNoDay) return nullptr;
  return DaySlot(calendar, slot);
}

std::uint8_t* CSegmentData::GetMonthTable(int s) {
  if (!IsValidSegment(s, "GetMonthTable")) return nullptr;
  return Data() + kMonthTableOffset + kMonthTableSize * s;
}

std::uint8_t* CSegmentData::GetWeeklyBlock(int s) {
  if (!IsValidSegment(s, "GetWeeklyBlock")) return nullptr;
  return Data() + kWeeklyOffset + kWeeklySize * s;
}

std::uint8_t CSegmentData::GetPowerFailMode(int s) const {
  if (!IsValidSegment(s, "GetPowerFailMode")) return 0;
  return Data()[kPowerFailModeOffset + s];
}

std::uint16_t CSegmentData::GetPowerFailDelay(int s) const {
  if (!IsValidSegment(s, "GetPowerFailDelay")) return 0;
  return fields::ReadU16(Data(), kPowerFailDelayOffset + 2 * s);
}

bool CSegmentData::IsSwitchable(int s) const {
  if (!IsValidSegment(s, "IsSwitchable")) return false;
  return Data()[kSwitchableOffset + s] != 0;
}

std::uint16_t CSegmentData::GetScheduledState(int s) const {
  if (!IsValidSegment(s, "GetScheduledState")) return 0;
  return fields::ReadU16(Data(), kScheduledStateOffset + 2 * s);
}

std::int32_t CSegmentData::GetSwitchState(int s) const {
  if (!IsValidSegment(s, "GetSwitchState")) return kSwitchNone;
  return static_cast<std::int32_t>(fields::ReadU32(Data(), kSwitchStateOffset + 4 * s));
}

void CSegmentData::SetSwitchState(int s, std::int32_t state) {
  if (!IsValidSegment(s, "SetSwitchState")) return;
  fields::WriteU32(Data(), kSwitchStateOffset + 4 * s, static_cast<std::uint32_t>(state));
}

// The first call takes a snapshot of the live block; later calls return the same copy with its
// edits. The object owns the memory, and the pointer is valid until FreeWorkCopy. The lock covers
// making the copy, not the caller's use of it, so nobody may free it while another still works
// through the pointer.
std::uint8_t* CSegmentData::GetWorkCopy() {
  std::lock_guard guard(workCopyLock_);
  if (!workCopy_) {
    workCopy_.reset(new (std::nothrow) std::uint8_t[kDataLength]);
    if (!workCopy_) {
      hx5::DiagLog(hx5::Severity::kError, "HX5SEG.DAT: no memory for the working copy");
      return nullptr;
    }
    std::memcpy(workCopy_.get(), Data(), kDataLength);
  }
  return workCopy_.get();
}

bool CSegmentData::HasWorkCopy() const {
  std::lock_guard guard(workCopyLock_);
  return workCopy_ != nullptr;
}

// Copies back the schedule areas alone, so a segment entry changed in the live block since the
// snapshot keeps its new value. The live entries also give the count, so edits to segments after
// the first free entry are not taken over. The working copy stays afterwards; until FreeWorkCopy,
// GetWorkCopy returns it rather than a fresh snapshot.
void CSegmentData::CommitWorkCopy() {
  std::lock_guard guard(workCopyLock_);
  if (!workCopy_) return;
  const std::uint8_t* from = workCopy_.get();
  std::uint8_t* to = Data();
  auto copy = [&](std::size_t offset, std::size_t size) {
    std::memcpy(to + offset, from + offset, size);
  };
  const int count = GetSegmentCount();
  for (int s = 0; s < count; ++s) {
    copy(kCalendarOffset + kCalendarSize * s, kCalendarSize);
    copy(kMonthTableOffset + kMonthTableSize * s, kMonthTableSize);
    copy(kWeeklyOffset + kWeeklySize * s, kWeeklySize);
  }
  copy(kCommonOffset, kCommonSize);
}

void CSegmentData::FreeWorkCopy() {
  std::lock_guard guard(workCopyLock_);
  workCopy_.reset();
}

// Reads the live block, whereas WriteCalendarPart writes the working copy, so a part just written
// reads back in its old form until CommitWorkCopy. The result is the number of bytes copied: the
// whole part or 0.
std::size_t CSegmentData::ReadCalendarPart(int s, unsigned part, std::span<std::uint8_t> payload) {
  if (!IsValidSegment(s, "ReadCalendarPart")) return 0;
  const PartRange range = CalendarPart(part);
  if (payload.size() < range.size) {
    hx5::DiagLogf(hx5::Severity::kError,
                  "HX5SEG.DAT: calendar part %u needs %zu bytes, the payload holds %zu",
                  part % 3, range.size, payload.size());
    return 0;
  }
  std::memcpy(payload.data(), GetCalendar(s) + range.offset, range.size);
  return range.size;
}

bool CSegmentData::WriteCalendarPart(int s, unsigned part,
                                     std::span<const std::uint8_t> payload) {
  if (!IsValidSegment(s, "WriteCalendarPart")) return false;
  const PartRange range = CalendarPart(part);
  if (payload.size() < range.size) {
    hx5::DiagLogf(hx5::Severity::kError,
                  "HX5SEG.DAT: calendar part %u of segment %d has %zu of %zu bytes; not written",
                  part % 3, s, payload.size(), range.size);
    return false;
  }
  // Held through the copy below, so FreeWorkCopy cannot release the block while it is being
  // written.
  std::lock_guard guard(workCopyLock_);
  if (!workCopy_) {
    hx5::DiagLogf(hx5::Severity::kError,
                  "HX5SEG.DAT: calendar part %u of segment %d arrived without an edit in "
                  "progress; not written",
                  part % 3, s);
    return false;
  }
  std::memcpy(workCopy_.get() + kCalendarOffset + kCalendarSize * s + range.offset,
              payload.data(), range.size);
  return true;
}

void CSegmentData::ResetCalendars(std::span<const std::uint8_t> flags) {
  ResetCalendars(flags, hx5::CurrentTime());
}

void CSegmentData::ResetCalendars(std::span<const std::uint8_t> flags, std::time_t now) {
  if (flags.size() < kFlagsEnabledOffset + kSegments) {
    hx5::DiagLogf(hx5::Severity::kError,
                  "HX5SEG.DAT: segment flags of %zu bytes are too short; calendars kept",
                  flags.size());
    return;
  }
  for (int s = 0; s < kSegments; ++s) SetUpCalendar(s, flags[kFlagsEnabledOffset + s] != 0, now);
}

void CSegmentData::SetUpCalendar(int s, bool enabled, std::time_t now) {
  if (!IsValidSegment(s, "SetUpCalendar")) return;
  std::uint8_t* calendar = GetCalendar(s);
  std::memset(calendar, 0, kCalendarSize);
  // A disabled segment keeps the zeroed calendar, whose start month 0 marks it as not set up; its
  // weekly block is left alone.
  if (!enabled) return;
  std::tm local{};
  localtime_r(&now, &local);
  fields::WriteU16(calendar, 0, static_cast<std::uint16_t>(s));
  // tm_year already counts from 1900, the base GetCalendarDay adds back (124 is 2024); tm_mon
  // counts from 0, while the calendar's month is 1-12.
  calendar[kCalendarStartYear] = static_cast<std::uint8_t>(local.tm_year);
  calendar[kCalendarStartMonth] = static_cast<std::uint8_t>(local.tm_mon + 1);
  for (int slot = 0; slot < schedule::kDaySlots; ++slot) {
    schedule::SetOnAllDay(DaySlot(calendar, slot));
  }
  ResetWeeklyBlock(s, true);
}

// The records are filled with on-all-day but the enable bytes stay 0, so ExpandWeeklyPattern gives
// on-all-day for each date until a weekday or the default is enabled.
void CSegmentData::ResetWeeklyBlock(int s, bool enabled) {
  if (!IsValidSegment(s, "ResetWeeklyBlock")) return;
  std::uint8_t* block = GetWeeklyBlock(s);
  std::memset(block, 0, kWeeklySize);
  if (!enabled) return;
  fields::WriteU16(block, 0, static_cast<std::uint16_t>(s));
  schedule::SetOnAllDay(block + kWeeklyDefaultRecord);
  for (int day = 0; day < 7; ++day) {
    schedule::SetOnAllDay(block + kWeeklyDayRecords + schedule::kDayRecordSize * day);
  }
}

// Fills a table indexed by calendar month with the year in which that month falls, for the twelve
// months from the given one. For October 2024, months runs from 9 to 20: entry 9 gets 2024, entry
// 0 (months 12) and entry 8 (months 20) get 2025.
void CSegmentData::WriteYearTable(int year, int month) {
  constexpr std::size_t kYearTableOffset = 4;
  std::uint8_t* common = GetCommonData();
  for (int i = 0; i < 12; ++i) {
    const int months = month - 1 + i;
    hx5::fields::WriteU16(common, kYearTableOffset + 2 * static_cast<std::size_t>(months % 12),
                          static_cast<std::uint16_t>(year + months / 12));
  }
}

// Saves the month before the given one from the annual calendar. Calendar slots carry no year, so
// this must run before that month's slots are refilled for a later year.
void CSegmentData::BuildMonthTable(int s, int year, int month) {
  if (!IsValidSegment(s, "BuildMonthTable")) return;
  std::uint8_t* table = GetMonthTable(s);
  std::memset(table, 0, kMonthTableSize);
  // Year or month 0 asks for an empty table, which the memset has already made.
  if (year == 0 || month == 0) return;
  if (month < 1 || month > 12) {
    hx5::DiagLogf(hx5::Severity::kError,
                  "HX5SEG.DAT: past-month table of segment %d asked for month %d; left empty", s,
                  month);
    return;
  }
  fields::WriteU16(table, 0, static_cast<std::uint16_t>(s));
  const int pastYear = month == 1 ? year - 1 : year;
  const int pastMonth = month == 1 ? 12 : month - 1;
  const std::uint8_t* calendar = GetCalendar(s);
  // For March 2024 this gives 29 days, copied from slots 31-59; for March 2023 it gives 28. Rows
  // past the month's last day stay zero.
  const int days = schedule::DaysInMonth(pastYear, pastMonth);
  for (int day = 1; day <= days; ++day) {
    const int slot = schedule::DayIndex(pastYear, pastMonth, day);
    std::memcpy(table + kMonthTableDays + schedule::kDayRecordSize * (day - 1),
                calendar + kCalendarDays + schedule::kDayRecordSize * slot,
                schedule::kDayRecordSize);
  }
}

// Writes the weekly pattern into the live calendar for each date from the first of the start month
// up to, but not including, the first of the end month. April 2023 to April 2024 gives 366 dates,
// as 29 February 2024 lies between; a longer span stops after kDaySlots dates.
void CSegmentData::ExpandWeeklyPattern(int s, int startYear, int startMonth, int endYear,
                                       int endMonth, std::time_t cutOff) {
  if (!IsValidSegment(s, "ExpandWeeklyPattern")) return;
  if (startMonth < 1 || startMonth > 12 || endMonth < 1 || endMonth > 12) {
    hx5::DiagLogf(hx5::Severity::kError,
                  "HX5SEG.DAT: weekly expansion of segment %d from month %d to month %d; "
                  "nothing expanded",
                  s, startMonth, endMonth);
    return;
  }
  fields::WriteU16(GetMonthTable(s), 0, static_cast<std::uint16_t>(s));
  std::uint8_t* calendar = GetCalendar(s);
  const std::uint8_t* block = GetWeeklyBlock(s);
  const bool defaultEnabled = block[kWeeklyDefaultEnabled] != 0;

  const schedule::CivilDate end{endYear, endMonth, 1};
  schedule::CivilDate date{startYear, startMonth, 1};
  for (int n = 0; n < schedule::kDaySlots && date < end; ++n, date = schedule::AddDays(date, 1)) {
    const int weekday = schedule::Weekday(date);
    std::uint8_t* slot = DaySlot(calendar, schedule::DayIndex(date.year, date.month, date.day));
    // A weekday's own record wins over the default record; with neither enabled the day is on
    // throughout.
    if (block[kWeeklyDayEnabled + weekday] != 0) {
      std::memcpy(slot, block + kWeeklyDayRecords + schedule::kDayRecordSize * weekday,
                  schedule::kDayRecordSize);
    } else if (defaultEnabled) {
      std::memcpy(slot, block + kWeeklyDefaultRecord, schedule::kDayRecordSize);
    } else {
      schedule::SetOnAllDay(slot);
    }
  }

  // The cut-off comes after the pattern because it overwrites it: with a cut-off on 15 March, 1 to
  // 14 March become on all day whatever the pattern put there. A cutOff of 0 keeps the pattern as
  // written.
  if (cutOff == 0) return;
  std::tm local{};
  localtime_r(&cutOff, &local);
  const int year = local.tm_year + 1900;
  const int month = local.tm_mon + 1;
  // Days of the cut-off's month before the cut-off day stay switched on.
  for (int day = 1; day < local.tm_mday && day <= 30; ++day) {
    schedule::SetOnAllDay(DaySlot(calendar, schedule::DayIndex(year, month, day)));
  }
}

// Takes over the flag bytes unchanged for all segments and clears each scheduled state with them.
// A short array changes neither.
void CSegmentData::SetSwitchableFlags(std::span<const std::uint8_t> flags) {
  if (flags.size() < kFlagsSwitchableOffset + kSegments) {
    hx5::DiagLogf(hx5::Severity::kError,
                  "HX5SEG.DAT: switchable flags of %zu bytes are too short; flags kept",
                  flags.size());
    return;
  }
  for (int s = 0; s < kSegments; ++s) {
    Data()[kSwitchableOffset + s] = flags[kFlagsSwitchableOffset + s];
    fields::WriteU16(Data(), kScheduledStateOffset + 2 * s, 0);
  }
}

void CSegmentData::ResetSegmentCounters() {
  for (int s = 0; s < kSegments; ++s) {
    fields::WriteU16(Data(), kPowerFailDelayOffset + 2 * s, kPowerFailNever);
    fields::WriteU16(Data(), kScheduledStateOffset + 2 * s, 0);
  }
}

int CSegmentData::CountFlaggedSegments() const {
  // SetSwitchableFlags writes flags for all segments, so this count limits the result to the
  // leading entries in use and ignores flags set beyond them.
  const int count = GetSegmentCount();
  int flagged = 0;
  for (int s = 0; s < count; ++s) {
    if (Data()[kSwitchableOffset + s] != 0) ++flagged;
  }
  return flagged;
}

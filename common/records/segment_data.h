// CSegmentData: the segment schedule HX5SEG.DAT. For each of up to 64 load
// segments: its entry, an annual on/off calendar of 366 day slots, the days
// of the month just past, a weekly pattern block from which the calendar is
// generated, and its power-failure and switching values. The console edits
// the calendars through a working copy that is committed at the end.
//
// Segment numbers outside 0-63 address nothing: such calls answer as for
// "none" (null, 0, -1, no switch) and each kind of call logs it once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>

#include "common/ipc/ipc_data.h"
#include "platform/sync.h"

class CHx5mGroupData;
class CLoadObject;

class CSegmentData : public CIpcData {
 public:
  static constexpr int kSegments = 64;
  static constexpr std::uint32_t kDataLength = 731036;

  // File layout.
  static constexpr std::size_t kEntryOffset = 0;
  static constexpr std::size_t kEntrySize = 52;
  static constexpr std::size_t kCalendarOffset = 3328;
  static constexpr std::size_t kCalendarSize = 10252;
  static constexpr std::size_t kMonthTableOffset = 659456;
  static constexpr std::size_t kMonthTableSize = 872;
  static constexpr std::size_t kCommonOffset = 715264;
  static constexpr std::size_t kCommonSize = 28;
  static constexpr std::size_t kWeeklyOffset = 715292;
  static constexpr std::size_t kWeeklySize = 236;
  static constexpr std::size_t kPowerFailModeOffset = 730396;    // u8 each
  static constexpr std::size_t kPowerFailDelayOffset = 730460;   // u16 each, minutes
  static constexpr std::size_t kSwitchableOffset = 730588;       // u8 each
  static constexpr std::size_t kScheduledStateOffset = 730652;   // u16 each
  static constexpr std::size_t kSwitchStateOffset = 730780;      // i32 each

  // Segment entry.
  static constexpr std::size_t kEntryIndex = 0;     // u16, 0xFFFF free
  static constexpr std::size_t kEntryInUse = 2;     // u16
  static constexpr std::size_t kEntryNumber = 4;    // u16
  static constexpr std::size_t kEntryValue = 6;     // u16
  static constexpr std::size_t kEntryState = 8;     // u16
  static constexpr std::size_t kEntryPending = 12;  // 10 x {u16 flag, u16 device index}
  static constexpr int kPendingPairs = 10;

  // Annual calendar: u16 index, u8 start year (since 1900), u8 start month
  // (1-12), then the day records.
  static constexpr std::size_t kCalendarStartYear = 2;
  static constexpr std::size_t kCalendarStartMonth = 3;
  static constexpr std::size_t kCalendarDays = 4;
  // Past-month table: u16 index, u16 zero, 31 day records.
  static constexpr std::size_t kMonthTableDays = 4;
  // Weekly pattern block.
  static constexpr std::size_t kWeeklyDefaultEnabled = 4;   // u8
  static constexpr std::size_t kWeeklyDayEnabled = 5;       // 7 x u8, Sunday first
  static constexpr std::size_t kWeeklyDefaultRecord = 12;
  static constexpr std::size_t kWeeklyDayRecords = 40;      // 7 records, Sunday first

  static constexpr std::uint16_t kPowerFailNever = 1000;

  // Switch states.
  enum SwitchState : std::int32_t {
    kSwitchNone = 0,
    kSwitchOffRequested = 1,
    kSwitchedOff = 2,
    kSwitchOnRequested = 3,
    kSwitchedOn = 4,
  };

  // Calendar parts of the schedule telegrams: part 0 is the calendar's
  // header and slots 0-121, parts 1 and 2 slots 122-243 and 244-365.
  static constexpr int kSlotsPerPart = 122;
  static constexpr std::size_t kFirstPartSize = 4 + kSlotsPerPart * 28;  // 3420
  static constexpr std::size_t kPartSize = kSlotsPerPart * 28;           // 3416

  CSegmentData();
  // As a record of the local IPC.
  CSegmentData(std::uint32_t code, std::uint32_t replyMessage, std::uint32_t replyTarget);
  ~CSegmentData() override;

  // The schedule of a new installation: all zero.
  void SetDefaults();
  // Refuses what the fields cannot hold, with one line for the file:
  // entries in use whose index or segment number is outside 0-63 (made
  // free, their pending assignments dropped), pending assignments with
  // flag 1 of a device index outside 0-63 (dropped), calendars whose start
  // month is outside 1-12 (left without a schedule) and switch states
  // outside 0-4 (none). The number refused.
  int RefuseImpossibleEntries();

  // The slot of a date in a calendar: 1 January 0, 29 February 59,
  // 31 December 365; 999 for a date that does not exist in that year.
  static int GetDayIndex(int year, int month, int day);

  // Lock of the segment-state operations of the shared sequence state.
  hx5::CriticalSection& Lock() { return lock_; }

  // Number of leading entries in use (at most 64).
  int GetSegmentCount() const;
  // Blocks of segment s; null for s outside 0-63.
  std::uint8_t* GetSegment(int s);
  std::uint8_t* GetCalendar(int s);
  const std::uint8_t* GetCalendar(int s) const;
  // The record of a date in s's calendar; null when s is outside 0-63, its
  // calendar was never set up or the date lies outside its twelve months.
  std::uint8_t* GetCalendarDay(int s, int year, int month, int day);
  std::uint8_t* GetMonthTable(int s);
  std::uint8_t* GetWeeklyBlock(int s);
  std::uint8_t* GetCommonData() { return Data() + kCommonOffset; }
  // Year table of the common data: for the twelve months from (year,
  // month) on, the year each month falls in, at the month's place
  // (January first).
  void WriteYearTable(int year, int month);

  // Per-segment values (0 / no-op for s outside 0-63).
  std::uint8_t GetPowerFailMode(int s) const;
  std::uint16_t GetPowerFailDelay(int s) const;
  bool IsSwitchable(int s) const;
  std::uint16_t GetScheduledState(int s) const;
  std::int32_t GetSwitchState(int s) const;
  void SetSwitchState(int s, std::int32_t state);

  // Load segment of device 0 of the device table; -1 when it is not 0-63.
  int GetControllerSegment(const CLoadObject& deviceTable) const;
  // True when the first in-use device of node kind 12 is on segment s.
  bool IsControllerSegment(const CLoadObject& deviceTable, int s) const;

  // The working copy of a console edit: made once as a copy of the whole
  // data (kDataLength bytes), valid until FreeWorkCopy; null only when it
  // cannot be made.
  std::uint8_t* GetWorkCopy();
  bool HasWorkCopy() const;
  // Copies the calendar, past-month table and weekly block of every segment
  // in use, and the common data, from the working copy; nothing without one.
  void CommitWorkCopy();
  void FreeWorkCopy();

  // Part n mod 3 of segment s's calendar: reads from the data into payload
  // and gives its length (0 when s is out of range or payload too small).
  std::size_t ReadCalendarPart(int s, unsigned part, std::span<std::uint8_t> payload);
  // Writes the part into the working copy. False, and nothing written, when
  // there is no working copy, s is out of range or the payload is short.
  bool WriteCalendarPart(int s, unsigned part, std::span<const std::uint8_t> payload);

  // Sets up every calendar; segment s is enabled when flags[64 + s] is
  // non-zero (flags holds at least 128 bytes, else nothing changes).
  void ResetCalendars(std::span<const std::uint8_t> flags, std::time_t now);
  void ResetCalendars(std::span<const std::uint8_t> flags);
  // Calendar of s zeroed; when enabled: index s, start at the month of now,
  // every day on all day, weekly block reset.
  void SetUpCalendar(int s, bool enabled, std::time_t now);
  // Weekly block of s zeroed; when enabled: index s, no pattern enabled,
  // every record on all day.
  void ResetWeeklyBlock(int s, bool enabled);

  // Past-month table of s: zeroed; when year and month are non-zero, index
  // s and the calendar's records of the month before (year, month).
  void BuildMonthTable(int s, int year, int month);
  // Fills the calendar slots of the dates from the first of (startYear,
  // startMonth) up to the first of (endYear, endMonth), at most 366 dates,
  // from the weekly pattern block. With a cut-off time (non-zero) whose day
  // of the month d is 2 or more, days 1 to d - 1 of its month are on all day.
  void ExpandWeeklyPattern(int s, int startYear, int startMonth, int endYear, int endMonth,
                           std::time_t cutOff);

  // Copies bytes 2-139 of the 140-byte timing record into the timing record
  // of every in-use device of segment s (s = 0: of every in-use device).
  void ApplyTimingToSegment(std::span<const std::uint8_t> timing, CLoadObject& deviceTable, int s);

  // The next moment at which segment s switches into wantedState (0 off,
  // 1 on), scanning from yesterday 00:00 to the first of the current month
  // a year ahead; 0 when there is none.
  std::time_t FindNextSwitchTime(int s, int wantedState, std::time_t now) const;
  std::time_t FindNextSwitchTime(int s, int wantedState) const;

  // Segment lists of the node-tree telegrams: the group's head fields, the
  // segments in use and the in-use devices of each. Give the payload
  // length, 0 when the payload is too small. FillGroupRecord writes only
  // its four marks below offset 414; the other bytes there are the caller's.
  std::size_t FillSegmentSummary(std::span<std::uint8_t> payload,
                                 const CHx5mGroupData& groupRecord,
                                 const CLoadObject& deviceTable) const;
  std::size_t FillGroupRecord(std::span<std::uint8_t> payload, const CHx5mGroupData& groupRecord,
                              const CLoadObject& deviceTable) const;

  // Switchable flag of s := flags[128 + s], scheduled state := 0, for all 64
  // (flags holds at least 192 bytes, else nothing changes).
  void SetSwitchableFlags(std::span<const std::uint8_t> flags);
  // Power-failure delay := 1000 and scheduled state := 0 for all 64.
  void ResetSegmentCounters();
  // Segments in use whose switchable flag is set.
  int CountFlaggedSegments() const;

 private:
  void SetUp();
  // True for s in 0-63; otherwise logs once per operation and gives false.
  bool IsValidSegment(long s, const char* operation) const;
  std::size_t FillSegmentList(std::uint8_t* out, std::size_t size,
                              const CLoadObject& deviceTable) const;

  std::unique_ptr<std::uint8_t[]> workCopy_;
  hx5::CriticalSection lock_;
  mutable std::mutex workCopyLock_;
  mutable std::mutex loggedLock_;
  mutable std::set<std::string> loggedOperations_;
};

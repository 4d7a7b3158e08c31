// CHx5mLogMeasure: the measurement-log thread of a controller or
// stand-alone PC. At the rate of the configuration record it writes a line
// of the UPS's main measurements to the day file, writes notes for events,
// deletes day files older than the days kept, and serves the console's
// measurement-log requests.
//
// Messages: 1024 first step (posts 1026); 1025 rate timer (prune, then a
// line when the rate is not 0); 1026 start (timer and "Log started" when
// the rate is not 0); 1027 stop (timer off, "Log stopped"); 1028 a note
// (wParam note index, lParam time, 0 now); 2242 new settings (wParam rate
// in minutes, lParam days kept, both i32).
//
// The request operations take the payload (after the telegram header) and
// answer the reply's result; they run on this thread, which keeps the
// read position of the records between requests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <span>

#include "agent/logs/measure_reader.h"
#include "agent/sequences/seq_base.h"
#include "agent/ups/meter_set.h"

class CHx5mConfigData;
class CHx5MProtocol;

class CHx5mLogMeasure : public CHx5mSeqBase {
 public:
  static constexpr std::uint32_t kFirstStep = 1024;
  static constexpr std::uint32_t kRateTick = 1025;
  static constexpr std::uint32_t kStartLog = 1026;
  static constexpr std::uint32_t kStopLog = 1027;
  static constexpr std::uint32_t kWriteNote = 1028;
  static constexpr std::uint32_t kSetSettings = 2242;
  // Posted to the control after a change of the settings.
  static constexpr std::uint32_t kSettingsChanged = 2243;

  // Settings are refused unless 0 <= rate <= 59 and 0 <= days <= 9999.
  static constexpr int kMaxRate = 59;
  static constexpr int kMaxDays = 9999;
  static constexpr std::uint32_t kMinuteMs = 60000;

  // Results of the requests.
  static constexpr int kDone = 0;
  static constexpr int kRefused = 3;
  static constexpr int kFailed = 6;

  // Telegram ids and payload sizes of the requests.
  static constexpr std::uint8_t kSettingsGetId = 89;
  static constexpr std::uint8_t kSettingsSetId = 90;
  static constexpr std::uint8_t kClearId = 91;
  static constexpr std::uint8_t kRecordsId = 92;
  static constexpr std::uint8_t kLocalTimeId = 93;
  static constexpr std::size_t kSettingsPayload = 96;
  static constexpr std::size_t kRecordsPayload = 568;
  static constexpr std::size_t kLocalTimePayload = 480;
  static constexpr std::size_t kTimeZoneSize = 80;
  static constexpr std::size_t kLocalTimeEntries = 40;
  static constexpr std::size_t kLocalTimeEntrySize = 12;
  static constexpr std::size_t kRecordSize = 28;

  struct Services {
    // The configuration record: rate (+360) and days kept (+356); must
    // outlive the thread.
    CHx5mConfigData* config = nullptr;
    // Copies of the UPS's meter sets; nullopt while the UPS link is down.
    std::function<std::optional<hx5::ups::UpsMeterSets>()> readMeters;
    // Posts to the control; by default to the control thread.
    std::function<bool(std::uint32_t message, std::uint64_t wParam, std::int64_t lParam)> postToControl;
    // The wall clock of lines and file names; by default the time source.
    std::function<std::time_t()> clock;
  };

  CHx5mLogMeasure(hx5::ThreadId ownerThreadId, Services services);
  ~CHx5mLogMeasure() override;

  // Meter copies of a UPS link thread, taken under its lock; none while
  // the link is down. The link thread must outlive the reader.
  static std::function<std::optional<hx5::ups::UpsMeterSets>()> MetersOf(const CHx5MProtocol& link);

  const char* GetClassName() const override { return "CHx5mLogMeasure"; }
  bool IsRouted() const override { return true; }
  bool WantsRequest(const CHx5mTelegram& telegram) override;
  void ResetState() override;

  // Telegram 89: +0 i32 rate, +4 i32 days, +8 i32 0, +12 i32 the time,
  // +16 the local time-zone name (80 bytes).
  int ReadSettings(std::span<std::uint8_t> payload);
  // Telegram 90: +0 i32 rate, +4 i32 days; applied as 2242 does, or
  // kRefused with nothing changed.
  int ChangeSettings(std::span<std::uint8_t> payload);
  // Telegram 91: deletes every day file.
  int ClearFiles();
  // Telegram 92: +0 u32 start time; reply +0 u32 the time, +4 u32 count,
  // from +8 up to 20 records of 28 bytes.
  int ReadRecords(std::span<std::uint8_t> payload);
  // Telegram 93: 40 entries of 12 bytes; each with a u32 time at +0 other
  // than 0 gets its local time in +4..+10.
  int ConvertTimes(std::span<std::uint8_t> payload);

  // Running rate timer (0: none), for the control and tests.
  std::uint32_t RateTimerId() const { return rateTimer_; }

 protected:
  void OnThreadMessage(hx5::ThreadMessage& message) override;

 private:
  void OnRateTick();
  void OnStart();
  void OnStop();
  // True when taken; refused settings are logged by the caller.
  static bool SettingsInRange(std::int64_t rate, std::int64_t days);
  void ApplySettings(int rate, int days);
  void StartRateTimer(int rate);
  void StopRateTimer();
  void WriteNote(int index, std::time_t time);
  void WriteFreeNote(const char* text);
  int Rate() const;
  int Days() const;
  std::time_t Now() const;

  Services services_;
  std::uint32_t rateTimer_ = 0;
  hx5::measure::MeasureRecordReader reader_;
};

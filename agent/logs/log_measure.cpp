/*
 * Writes the UPS meter values and notes as lines into day files at a configured rate, and answers
 * requests for settings, records and local times. The first step posts a start message, which sets
 * the rate timer; each tick deletes outdated day files and appends a line. Settings can change by
 * message or by request, and both ways end in ApplySettings. Request methods answer inside the
 * payload they were given and return a result code. The reader is told to forget what it holds
 * whenever day files are deleted.
 */
#include "agent/logs/log_measure.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "agent/logs/measure_files.h"
#include "agent/logs/measure_line.h"
#include "agent/state/service_state.h"
#include "agent/state/thread_ids.h"
#include "agent/ups/link_thread.h"
#include "common/records/config_data.h"
#include "common/records/record_fields.h"
#include "platform/diag_log.h"
#include "platform/diag_log_limit.h"
#include "platform/time_source.h"

namespace {

using hx5::fields::ReadU32;
using hx5::fields::WriteU32;
using Config = CHx5mConfigData;

constexpr std::uint32_t kPostSpacingMs = 100;

// True means the request is too short and must be refused; it has then been logged already.
bool ShortRequest(std::span<const std::uint8_t> payload, std::size_t needed, const char* request) {
  if (payload.size() >= needed) return false;
  hx5::DiagLogLimitedf(hx5::Severity::kWarning, "measurement-log request", "short request",
                       "Measurement log: %s refused: %zu payload bytes, %zu needed", request, payload.size(),
                       needed);
  return true;
}

}  // namespace

CHx5mLogMeasure::CHx5mLogMeasure(hx5::ThreadId ownerThreadId, Services services)
    : CHx5mSeqBase(ownerThreadId), services_(std::move(services)) {
  // Missing services get defaults here, so the code below calls them without a test. Only config
  // may stay null and is tested at each use.
  if (!services_.postToControl) {
    services_.postToControl = [](std::uint32_t message, std::uint64_t wParam, std::int64_t lParam) {
      return hx5m::PostToControl(message, wParam, lParam);
    };
  }
  if (!services_.clock) services_.clock = [] { return hx5::CurrentTime(); };
  if (!services_.readMeters) services_.readMeters = [] { return std::optional<hx5::ups::UpsMeterSets>(); };
  AddStep(kFirstStep);
}

CHx5mLogMeasure::~CHx5mLogMeasure() {
  // The thread uses the members below the base: it ends first.
  if (!IsEnded()) PostQuit(0);
  WaitForEnd();
}

// The returned function keeps a reference to the link, so the link must outlive it. While the UPS
// link is down it yields no value instead of old meters.
std::function<std::optional<hx5::ups::UpsMeterSets>()> CHx5mLogMeasure::MetersOf(const CHx5MProtocol& link) {
  return [&link]() -> std::optional<hx5::ups::UpsMeterSets> {
    if (!hx5m::IsUpsLinkUp()) return std::nullopt;
    hx5::ups::UpsMeterSets sets;
    sets.output = link.GetUpsOutputMeters();
    sets.input = link.GetUpsInputMeters();
    sets.battery = link.GetUpsBatteryMeters();
    return sets;
  };
}

// The range includes both ends, so each id from kSettingsGetId to kLocalTimeId is claimed.
bool CHx5mLogMeasure::WantsRequest(const CHx5mTelegram& telegram) {
  const std::uint8_t id = telegram.GetId();
  return id >= kSettingsGetId && id <= kLocalTimeId;
}

void CHx5mLogMeasure::ResetState() {
  CHx5mSeqBase::ResetState();
  reader_.Forget();
}

void CHx5mLogMeasure::OnThreadMessage(hx5::ThreadMessage& message) {
  switch (message.message) {
    case kFirstStep:
      // The start goes through the queue and so takes the same path as a later kStartLog.
      PostMessageWithRetry(kStartLog, 0, 0, kPostSpacingMs);
      break;
    case kRateTick:
      OnRateTick();
      break;
    case kStartLog:
      OnStart();
      break;
    case kStopLog:
      OnStop();
      break;
    case kWriteNote: {
      const int index = static_cast<int>(message.wParam);
      // Unknown numbers have to be stopped here, because WriteNote passes the text on without
      // looking at it.
      if (hx5::measure::NoteText(index) == nullptr) {
        hx5::DiagLogf(hx5::Severity::kWarning, "Measurement log: note %llu is unknown and not written",
                      static_cast<unsigned long long>(message.wParam));
        break;
      }
      // An lParam of 0 stands for the current time; any other value is the time of the note
      // itself.
      WriteNote(index, message.lParam == 0 ? Now() : static_cast<std::time_t>(message.lParam));
      break;
    }
    case kSetSettings: {
      // The status monitor's 32-bit value, and the days the control adds.
      const std::int32_t rate = static_cast<std::int32_t>(static_cast<std::uint32_t>(message.wParam));
      // Both values are cut to 32 bits and read as signed, so 0xFFFFFFFF becomes -1 and fails the
      // range check.
      const std::int32_t days = static_cast<std::int32_t>(static_cast<std::uint32_t>(message.lParam));
      if (!SettingsInRange(rate, days)) {
        hx5::DiagLogLimitedf(hx5::Severity::kWarning, "status monitor", "measurement-log settings",
                             "Measurement log: rate %d minutes, %d days refused (0-%d minutes, 0-%d days)", rate,
                             days, kMaxRate, kMaxDays);
        break;
      }
      ApplySettings(rate, days);
      break;
    }
    default:
      CHx5mSeqBase::OnThreadMessage(message);
      break;
  }
}

// ---- settings and timer

int CHx5mLogMeasure::Rate() const {
  // Without a configuration the rate is 0, which means no logging.
  return services_.config ? static_cast<std::int32_t>(services_.config->GetU32(Config::kMeasureLogRateField)) : 0;
}

int CHx5mLogMeasure::Days() const {
  return services_.config ? static_cast<std::int32_t>(services_.config->GetU32(Config::kMeasureLogDaysField)) : 0;
}

std::time_t CHx5mLogMeasure::Now() const { return services_.clock(); }

// Zero is valid for both; a rate of 0 turns the log off. Negative values are refused.
bool CHx5mLogMeasure::SettingsInRange(std::int64_t rate, std::int64_t days) {
  return rate >= 0 && rate <= kMaxRate && days >= 0 && days <= kMaxDays;
}

void CHx5mLogMeasure::StartRateTimer(int rate) {
  // The old timer goes first, so there is one rate timer at most. Callers pass a rate from 1 to
  // kMaxRate.
  StopRateTimer();
  rateTimer_ = CreateTimer(static_cast<std::uint32_t>(rate) * kMinuteMs, kRateTick, 0);
}

void CHx5mLogMeasure::StopRateTimer() {
  if (rateTimer_ != 0) StopTimer(rateTimer_);
  rateTimer_ = 0;
}

void CHx5mLogMeasure::ApplySettings(int rate, int days) {
  if (services_.config != nullptr) {
    // Both fields change under one lock, so whoever holds it does not see the new rate with the
    // old days. It is released before files are written and messages posted.
    std::lock_guard hold(services_.config->RecordLock());
    services_.config->SetU32(Config::kMeasureLogRateField, static_cast<std::uint32_t>(rate));
    services_.config->SetU32(Config::kMeasureLogDaysField, static_cast<std::uint32_t>(days));
  }
  if (rate != 0) {
    // Any rate but 0 restarts the interval and writes both notes, even if the rate is the same as
    // before.
    StartRateTimer(rate);
    WriteNote(hx5::measure::kLogStarted, Now());
    char text[96];
    std::snprintf(text, sizeof text, "Log rate set to %d minutes, size %d days", rate, days);
    WriteFreeNote(text);
  } else if (rateTimer_ != 0) {
    // The note is written only if a timer was running; setting 0 while the log is off leaves no
    // trace in the file.
    StopRateTimer();
    WriteNote(hx5::measure::kLogTurnedOff, Now());
  }
  services_.postToControl(hx5m::kConfigChangedMessage, 0, 0);
  services_.postToControl(kSettingsChanged, 0, 0);
  // A tick is posted right away, so a smaller number of days deletes files at once and a new rate
  // gets its first line without waiting an interval.
  PostMessageWithRetry(kRateTick, 0, 0, kPostSpacingMs);
}

void CHx5mLogMeasure::OnStart() {
  const int rate = Rate();
  if (rate == 0) return;
  // Only the rate is judged here, hence the 0 for the days. OnRateTick checks the configured days
  // itself.
  if (!SettingsInRange(rate, 0)) {
    hx5::DiagLogf(hx5::Severity::kError, "Measurement log: the configured rate of %d minutes is not 1-%d; not logging",
                  rate, kMaxRate);
    return;
  }
  StartRateTimer(rate);
  WriteNote(hx5::measure::kLogStarted, Now());
}

void CHx5mLogMeasure::OnStop() {
  // The configured rate is left alone, so a later kStartLog resumes with it.
  StopRateTimer();
  WriteNote(hx5::measure::kLogStopped, Now());
}

void CHx5mLogMeasure::OnRateTick() {
  const std::time_t now = Now();
  const int days = Days();
  // Days out of range delete nothing, since a wrong limit could remove files that should be kept.
  if (days >= 0 && days <= kMaxDays) {
    if (hx5::measure::DeleteDayFilesBefore(hx5::measure::OldestKeptDate(now, days)) > 0) reader_.Forget();
  } else {
    hx5::DiagLogLimitedf(hx5::Severity::kError, "configuration", "measurement-log days",
                         "Measurement log: the configured %d days kept is not 0-%d; no file is deleted", days,
                         kMaxDays);
  }
  // Old files are deleted even while the log is off; only the new line depends on the rate.
  if (Rate() == 0) return;
  // A line is also written when the meters give no value, as with the link down.
  hx5::measure::AppendDayLine(now, hx5::measure::FormatMeasureLine(now, hx5::measure::ValuesFromMeters(services_.readMeters())));
}

void CHx5mLogMeasure::WriteNote(int index, std::time_t time) {
  // The time selects the day file as well as the stamp, so a note with yesterday's time goes to
  // yesterday's file.
  hx5::measure::AppendDayLine(time, hx5::measure::FormatNoteLine(time, hx5::measure::NoteText(index)));
}

void CHx5mLogMeasure::WriteFreeNote(const char* text) {
  const std::time_t now = Now();
  hx5::measure::AppendDayLine(now, hx5::measure::FormatNoteLine(now, text));
}

// ---- requests

int CHx5mLogMeasure::ReadSettings(std::span<std::uint8_t> payload) {
  if (ShortRequest(payload, kSettingsPayload, "settings")) return kRefused;
  const std::time_t now = Now();
  WriteU32(payload.data(), 0, static_cast<std::uint32_t>(Rate()));
  WriteU32(payload.data(), 4, static_cast<std::uint32_t>(Days()));
  WriteU32(payload.data(), 8, 0);  // no record waits to be written
  WriteU32(payload.data(), 12, static_cast<std::uint32_t>(now));
  // The zone stays an empty text if the local time cannot be determined.
  char zone[kTimeZoneSize] = {};
  std::tm local{};
  if (localtime_r(&now, &local) != nullptr) std::strftime(zone, sizeof zone, "%Z", &local);
  hx5::fields::WriteText(payload.data(), 16, kTimeZoneSize, zone);
  return kDone;
}

int CHx5mLogMeasure::ChangeSettings(std::span<std::uint8_t> payload) {
  if (ShortRequest(payload, 8, "settings change")) return kRefused;
  const std::int32_t rate = static_cast<std::int32_t>(ReadU32(payload.data(), 0));
  const std::int32_t days = static_cast<std::int32_t>(ReadU32(payload.data(), 4));
  // Refused before anything is stored, so the old settings and the timer remain in force.
  if (!SettingsInRange(rate, days)) return kRefused;
  ApplySettings(rate, days);
  return kDone;
}

int CHx5mLogMeasure::ClearFiles() {
  const bool all = hx5::measure::DeleteAllDayFiles();
  // Done even after a failure, because some of the files may be gone.
  reader_.Forget();
  return all ? kDone : kFailed;
}

int CHx5mLogMeasure::ReadRecords(std::span<std::uint8_t> payload) {
  if (ShortRequest(payload, kRecordsPayload, "records")) return kRefused;
  const std::time_t now = Now();
  std::vector<hx5::measure::MeasureRecord> records;
  const int result = reader_.Read(ReadU32(payload.data(), 0), now, Days(), &records);
  // The request's start time lies in these same four bytes, so it has to be read before the answer
  // overwrites it.
  WriteU32(payload.data(), 0, static_cast<std::uint32_t>(now));
  WriteU32(payload.data(), 4, static_cast<std::uint32_t>(records.size()));
  for (std::size_t k = 0; k < records.size(); ++k) {
    // Record k begins at 8 + kRecordSize * k, with its time first; value 2, for instance, lies at
    // byte 4 + 4 * 2 = 12 of the record. The number of records must stay within what
    // kRecordsPayload has room for.
    std::uint8_t* entry = payload.data() + 8 + kRecordSize * k;
    WriteU32(entry, 0, records[k].time);
    for (std::size_t i = 0; i < records[k].values.size(); ++i) {
      WriteU32(entry, 4 + 4 * i, static_cast<std::uint32_t>(records[k].values[i]));
    }
  }
  return result;
}

int CHx5mLogMeasure::ConvertTimes(std::span<std::uint8_t> payload) {
  if (ShortRequest(payload, kLocalTimePayload, "local times")) return kRefused;
  for (std::size_t k = 0; k < kLocalTimeEntries; ++k) {
    std::uint8_t* entry = payload.data() + kLocalTimeEntrySize * k;
    const std::uint32_t time = ReadU32(entry, 0);
    // A time of 0 marks an unused entry, whose other bytes are left untouched.
    if (time == 0) continue;
    const std::time_t when = static_cast<std::time_t>(time);
    std::tm local{};
    if (localtime_r(&when, &local) == nullptr) {
      // A time that cannot be converted gets these fixed bytes, and the remaining entries are
      // still served.
      const std::uint8_t none[7] = {0, 1, 1, 0, 0, 0, 0};
      std::memcpy(entry + 4, none, sizeof none);
      continue;
    }
    // The fields go out as the C library counts them: years from 1900, months and weekdays from 0.
    // Tuesday, 5 March 2024 becomes 124, 2, 5, with 2 as the weekday in byte 10.
    entry[4] = static_cast<std::uint8_t>(local.tm_year);
    entry[5] = static_cast<std::uint8_t>(local.tm_mon);
    entry[6] = static_cast<std::uint8_t>(local.tm_mday);
    entry[7] = static_cast<std::uint8_t>(local.tm_hour);
    entry[8] = static_cast<std::uint8_t>(local.tm_min);
    entry[9] = static_cast<std::uint8_t>(local.tm_sec);
    entry[10] = static_cast<std::uint8_t>(local.tm_wday);
  }
  return kDone;
}

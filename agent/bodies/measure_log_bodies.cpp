/*
 * Connects five telegrams to the measure log that carries them out. One template handler checks
 * that the executing sequence is the measure log, hands it the payload and returns the operation's
 * value as the reply's code. The small wrappers give the log's methods one signature, so that each
 * can be a template argument.
 */
#include "agent/bodies/measure_log_bodies.h"

#include <cstddef>
#include <cstdint>
#include <span>

#include "agent/logs/log_measure.h"
#include "agent/routing/telegram_of_id.h"

namespace hx5m {

namespace {

using Log = CHx5mLogMeasure;
using Operation = int (*)(Log& log, std::span<std::uint8_t> payload);

constexpr std::uint8_t kNotServed = 1;

template <Operation operation>
bool Serve(CHx5mTelegramOfId& telegram, CHx5mSeqBase& thread) {
  // The cast gives null when another kind of sequence runs the handler; the request is then
  // refused before a log is touched.
  auto* log = dynamic_cast<Log*>(&thread);
  if (log == nullptr) return telegram.PrepareReply(kNotServed);
  const std::span<std::uint8_t> payload(telegram.Payload(), static_cast<std::size_t>(telegram.GetPayloadSize()));
  // Only the low 8 bits of the value survive the cast, so an operation's codes must stay within 0
  // to 255.
  return telegram.PrepareReply(static_cast<std::uint8_t>(operation(*log, payload)));
}

int ReadSettings(Log& log, std::span<std::uint8_t> payload) { return log.ReadSettings(payload); }
int ChangeSettings(Log& log, std::span<std::uint8_t> payload) { return log.ChangeSettings(payload); }
int ClearFiles(Log& log, std::span<std::uint8_t> /*payload*/) { return log.ClearFiles(); }
int ReadRecords(Log& log, std::span<std::uint8_t> payload) { return log.ReadRecords(payload); }
int ConvertTimes(Log& log, std::span<std::uint8_t> payload) { return log.ConvertTimes(payload); }

}  // namespace

void RegisterMeasureLogBodies() {
  RegisterTelegramBodies(Log::kSettingsGetId, {.execute = &Serve<&ReadSettings>});
  RegisterTelegramBodies(Log::kSettingsSetId, {.execute = &Serve<&ChangeSettings>});
  RegisterTelegramBodies(Log::kClearId, {.execute = &Serve<&ClearFiles>});
  RegisterTelegramBodies(Log::kRecordsId, {.execute = &Serve<&ReadRecords>});
  RegisterTelegramBodies(Log::kLocalTimeId, {.execute = &Serve<&ConvertTimes>});
}

}  // namespace hx5m

/*
 * Ties six telegram ids to six operations of the control's power log. One template turns an
 * operation into a telegram body that lends it the payload and sends its return value back as the
 * reply's result.
 */
#include "agent/bodies/power_log_bodies.h"

#include <cstddef>
#include <cstdint>
#include <span>

#include "agent/alerts/control_power_log.h"
#include "agent/alerts/power_log.h"
#include "agent/routing/telegram_of_id.h"
#include "platform/diag_log_limit.h"

namespace hx5m {

namespace {

using Operation = int (CHx5mPowerLog::*)(std::span<std::uint8_t>);

constexpr std::uint8_t kNotServed = 1;

// The operation is a template argument, so each instance is a plain function that fits the table
// below. Without a power log it answers 1 and leaves the payload alone.
template <Operation operation>
bool Serve(CHx5mTelegramOfId& telegram, CHx5mSeqBase& /*thread*/) {
  CHx5mPowerLog* log = GetControlPowerLog();
  if (log == nullptr) {
    hx5::DiagLogLimitedf(hx5::Severity::kWarning, telegram.GetSourceAddress(), "power log not served",
                         "Telegram %u from %s: the power log is not served without the control's power log",
                         static_cast<unsigned>(telegram.GetId()), telegram.GetSourceAddress().c_str());
    return telegram.PrepareReply(kNotServed);
  }
  // The span is writable and ends with the payload, so an operation can put its answer over the
  // request.
  const std::span<std::uint8_t> payload(telegram.Payload(),
                                        static_cast<std::size_t>(telegram.GetPayloadSize()));
  // The result travels in one byte, so an operation's return value has to lie within 0 to 255.
  return telegram.PrepareReply(static_cast<std::uint8_t>((log->*operation)(payload)));
}

struct BodyRow {
  std::uint8_t id;
  TelegramExecuteBody execute;
};

constexpr BodyRow kBodies[] = {
    {18, &Serve<&CHx5mPowerLog::ReadPowerLogLines>},
    {64, &Serve<&CHx5mPowerLog::ReadPowerLogRecords>},
    {153, &Serve<&CHx5mPowerLog::GetPowerLogRecordCount>},
    {154, &Serve<&CHx5mPowerLog::ReadPowerLogRange>},
    {194, &Serve<&CHx5mPowerLog::ExportPowerLogText>},
    {195, &Serve<&CHx5mPowerLog::ClearPowerLog>},
};

}  // namespace

void RegisterPowerLogBodies() {
  for (const BodyRow& row : kBodies) RegisterTelegramBodies(row.id, {.execute = row.execute});
}

}  // namespace hx5m

// Messages whose handlers come with later work (the UPS status copies and
// events, and the member shutdown requests, which need the commanded
// shutdown sequences): each is taken and its object freed, the first of
// its code with a log line. UPS events and power-failure changes are logged
// every time, and telegrams passed on to the control are logged (once a
// minute per sender) and recorded.
#include <algorithm>
#include <memory>
#include <string>

#include "agent/control/controller.h"
#include "agent/state/event_record.h"
#include "agent/telegrams/telegram.h"
#include "agent/ups/event_sink.h"
#include "platform/diag_log.h"
#include "platform/diag_log_limit.h"

namespace {

struct LaterMessage {
  std::uint32_t first;
  std::uint32_t last;
  const char* what;
};

// The messages the id table forwards with a telegram.
constexpr std::uint32_t kForwardedTelegrams[] = {2534, 2535, 2536};

constexpr LaterMessage kLater[] = {
    {2139, 2139, "deferred console alert"},
    {2337, 2337, "alarm broadcast"},
    {2338, 2338, "event actions"},
    {2339, 2340, "status summary"},
    {2350, 2350, "segment state"},
};

bool IsForwardedTelegram(std::uint32_t message) {
  return std::find(std::begin(kForwardedTelegrams), std::end(kForwardedTelegrams), message) !=
         std::end(kForwardedTelegrams);
}

}  // namespace

void CHx5mRorIzaduvaControl::RecordTaken(std::uint32_t message, std::uint8_t telegramId) {
  std::lock_guard guard(takenLock_);
  if (taken_.size() >= kMaxTaken) taken_.erase(taken_.begin());
  taken_.push_back({message, telegramId});
}

void CHx5mRorIzaduvaControl::TakeLater(hx5::ThreadMessage& message, const char* what) {
  if (loggedLater_.insert(message.message).second) {
    hx5::DiagLogf(hx5::Severity::kInfo, "Control: message %u (%s) not served yet; taken, and its like after it",
                  message.message, what);
  }
  message.object = {};
}

bool CHx5mRorIzaduvaControl::TakeLaterMessage(hx5::ThreadMessage& message) {
  const std::uint32_t id = message.message;
  if (id == CHx5mEventRecord::kMessage) {
    if (const auto event = message.object.Take<CHx5mEventRecord>()) {
      hx5::DiagLogf(hx5::Severity::kInfo, "UPS event %u (value %u, segment %u, UPS %lld)",
                    static_cast<unsigned>(event->eventCode), static_cast<unsigned>(event->value),
                    static_cast<unsigned>(event->loadSegment), static_cast<long long>(message.lParam));
    }
    return true;
  }
  if (id == hx5m::kPowerFailureAlarmMessage) {
    hx5::DiagLogf(hx5::Severity::kInfo, "UPS power failure %s (mask %u, UPS %lld)",
                  (message.lParam & 0xFFFF) != 0 ? "began" : "ended", static_cast<unsigned>(message.wParam),
                  static_cast<long long>(message.lParam >> 16));
    return true;
  }
  if (IsForwardedTelegram(id)) {
    const std::unique_ptr<CHx5mTelegram> telegram = message.object.Take<CHx5mTelegram>();
    if (!telegram) return true;
    const std::string sender = telegram->GetSourceAddress() + ":" + std::to_string(telegram->GetSourcePort());
    hx5::DiagLogLimitedf(hx5::Severity::kInfo, sender, "control: not served",
                         "Control: telegram %u from %s taken as %u; not served yet",
                         static_cast<unsigned>(telegram->GetId()), sender.c_str(), id);
    RecordTaken(id, telegram->GetId());
    return true;
  }
  for (const LaterMessage& later : kLater) {
    if (id < later.first || id > later.last) continue;
    TakeLater(message, later.what);
    return true;
  }
  return false;
}

void CHx5mRorIzaduvaControl::LogHookOnce(std::uint8_t telegramId) {
  if (loggedLater_.insert(0x10000u + telegramId).second) {
    hx5::DiagLogf(hx5::Severity::kInfo, "Control: telegram %u answered as accepted; not served yet",
                  static_cast<unsigned>(telegramId));
  }
}

bool CHx5mRorIzaduvaControl::OnRequest113(CHx5mTelegram& /*telegram*/) {
  LogHookOnce(113);
  return true;
}

// Messages whose handlers come with later work (member settings,
// management data, domain monitor and member shutdown requests): each is
// taken and its object freed, the first of its code with a log line.
// Telegrams passed on to the control are logged (once a minute per sender)
// and recorded.
#include <algorithm>
#include <memory>
#include <string>

#include "agent/control/controller.h"
#include "agent/routing/socket_thread.h"
#include "agent/state/exclusive_use.h"
#include "agent/telegrams/telegram.h"
#include "platform/diag_log.h"
#include "platform/diag_log_limit.h"

namespace {

struct LaterMessage {
  std::uint32_t first;
  std::uint32_t last;
  const char* what;
};

// The messages the id table forwards with a telegram.
constexpr std::uint32_t kForwardedTelegrams[] = {2529, 2530, 2534, 2535, 2536};

constexpr LaterMessage kLater[] = {
    {2341, 2341, "device table changed"},
    {2357, 2361, "member settings key"},
    {2526, 2528, "VarEzoz III or domain monitor"},
    {2531, 2533, "domain monitor or console change"},
};

constexpr std::int32_t kMonitorHolder = 17;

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
  if (id == CHx5mSocketThread::kAddressChangedNotice) {
    const std::unique_ptr<std::string> address = message.object.Take<std::string>();
    hx5::DiagLogf(hx5::Severity::kInfo, "Control: the first local address changed to %s; not served yet",
                  address ? address->c_str() : "");
    RecordTaken(id, 0);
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
    if (id == 2341 && hx5m::GetExclusiveUseHolder(1) == static_cast<std::int32_t>(message.lParam) &&
        message.lParam == kMonitorHolder) {
      // No change sequence will give the slot back yet.
      hx5m::ReleaseExclusiveUse(1);
    }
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

bool CHx5mRorIzaduvaControl::OnRequest035(CHx5mTelegram& /*telegram*/) {
  LogHookOnce(35);
  return true;
}
bool CHx5mRorIzaduvaControl::OnRequest130(CHx5mTelegram& /*telegram*/) {
  LogHookOnce(130);
  return true;
}
bool CHx5mRorIzaduvaControl::OnRequest175(CHx5mTelegram& /*telegram*/) {
  LogHookOnce(175);
  return true;
}
bool CHx5mRorIzaduvaControl::OnRequest181(CHx5mTelegram& /*telegram*/) {
  LogHookOnce(181);
  return true;
}
bool CHx5mRorIzaduvaControl::OnRequest214(CHx5mTelegram& /*telegram*/) {
  LogHookOnce(214);
  return true;
}
bool CHx5mRorIzaduvaControl::OnRequest229(CHx5mTelegram& /*telegram*/) {
  LogHookOnce(229);
  return true;
}
bool CHx5mRorIzaduvaControl::OnRequest230(CHx5mTelegram& /*telegram*/) {
  LogHookOnce(230);
  return true;
}

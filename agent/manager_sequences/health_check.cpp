/*
 * Runs one periodic timer in two modes: watching for a sign of life from the domain monitor, and
 * asking for one. A 124, as request or reply, restarts the 360-second watch; an expired watch, a
 * 127 or a take-over switches to asking every 180 seconds. The timer's value tells the modes
 * apart, while the step decides what a posted current step does, so StartAsking changes both
 * together.
 */
#include "agent/manager_sequences/health_check.h"

#include <memory>
#include <mutex>
#include <utility>

#include "agent/manager_sequences/domain_monitor_link.h"
#include "agent/routing/telegram_of_id.h"
#include "agent/state/service_state.h"
#include "agent/state/thread_ids.h"
#include "common/records/config_data.h"
#include "common/records/record_fields.h"

namespace {

using Config = CHx5mConfigData;

constexpr std::uint16_t kDomainMonitor = 49;
constexpr std::uint8_t kHealthCheckId = 124;
constexpr std::uint8_t kMonitoringEndedId = 127;
constexpr std::uint16_t kHealthCheckKind = 3;
constexpr std::size_t kHealthCheckTextField = 2;
// Equals the 12 characters of the text, so the field is filled completely and has no room for a
// terminator.
constexpr std::size_t kHealthCheckTextSize = 12;
constexpr char kHealthCheckText[] = "HEALTH CHECK";

enum WatchValue { kWatching = 0, kAsking = 1 };

}  // namespace

// Setting the link to new here means that the first expired watch raises event 222 even if an
// earlier instance left the state at lost.
CHx5mSeqUmcUdmHealthcheck::CHx5mSeqUmcUdmHealthcheck(hx5::ThreadId ownerThreadId) : CHx5mSeqBase(ownerThreadId) {
  hx5m::CountHealthCheck(1);
  hx5m::SetDomainMonitorLinkState(hx5m::kMonitorLinkNew);
  AddStep(kStepIdle);
  AddStep(kStepHealthCheck);
}

CHx5mSeqUmcUdmHealthcheck::~CHx5mSeqUmcUdmHealthcheck() { hx5m::CountHealthCheck(-1); }

bool CHx5mSeqUmcUdmHealthcheck::InitInstance() {
  StartPeriodic(kWatchSeconds, kWatching, kTickSeconds);
  return CHx5mSeqBase::InitInstance();
}

bool CHx5mSeqUmcUdmHealthcheck::WantsRequest(const CHx5mTelegram& telegram) {
  return telegram.GetSenderKind() == kDomainMonitor &&
         (telegram.IsId(kHealthCheckId) || telegram.IsId(kMonitoringEndedId));
}

bool CHx5mSeqUmcUdmHealthcheck::WantsReply(const CHx5mTelegram& telegram) {
  return telegram.GetSenderKind() == kDomainMonitor && telegram.IsId(kHealthCheckId);
}

void CHx5mSeqUmcUdmHealthcheck::SetRegistered(bool registered) {
  if (Config* config = hx5m::GetConfigData()) {
    std::lock_guard lock(config->RecordLock());
    config->SetU8(Config::kDomainMonitorRegisteredField, registered ? 1 : 0);
  }
}

bool CHx5mSeqUmcUdmHealthcheck::IsRegistered() {
  const Config* config = hx5m::GetConfigData();
  if (config == nullptr) return false;
  std::lock_guard lock(config->RecordLock());
  return config->GetU8(Config::kDomainMonitorRegisteredField) != 0;
}

void CHx5mSeqUmcUdmHealthcheck::OnThreadMessage(hx5::ThreadMessage& message) {
  switch (message.message) {
    case kStepIdle:
      return;
    case kStepHealthCheck:
      SendHealthCheck();
      return;
    case kTakeOver:
      // Asks at once, without event 222 and without changing the link state.
      StartAsking();
      PostCurrentStep(0, 0);
      return;
    case kUnregistered:
    case kSuspendNotice:
      PostQuit(0);
      return;
    default:
      CHx5mSeqBase::OnThreadMessage(message);
      return;
  }
}

void CHx5mSeqUmcUdmHealthcheck::OnPeriodic(int value) {
  if (value == kAsking) {
    PostCurrentStep(0, 0);
    return;
  }
  // A whole watch without a sign of life.
  if (hx5m::GetDomainMonitorLinkState() != hx5m::kMonitorLinkLost) {
    hx5m::PostMonitorEvent(hx5m::kEventMonitorLinkLost);
    hx5m::SetDomainMonitorLinkState(hx5m::kMonitorLinkLost);
  }
  StartAsking();
  PostCurrentStep(0, 0);
}

// Must come before PostCurrentStep where the question is to go out at once: until the step is
// changed here, the posted step may still be the idle one, which does nothing.
void CHx5mSeqUmcUdmHealthcheck::StartAsking() {
  hx5m::SetDomainMonitorSync(1);
  SetRegistered(false);
  RestartPeriodic(kCheckSeconds, kAsking, -1);
  SetCurrentStep(FindStep(kStepHealthCheck));
}

void CHx5mSeqUmcUdmHealthcheck::SendHealthCheck() {
  const Config* config = hx5m::GetConfigData();
  bool configured = false;
  if (config != nullptr) {
    std::lock_guard lock(config->RecordLock());
    configured = !config->GetManagerAddress(0).empty() && config->GetManagerPort(0) != 0;
  }
  // Without an address and a port for manager 0 there is nobody to ask, so the thread ends. A
  // missing configuration record counts the same.
  if (!configured) {
    PostQuit(0);
    return;
  }
  auto telegram = CHx5mTelegramOfId::Create(kHealthCheckId);
  // Nothing is retried here; the 180-second timer keeps running and brings the next attempt.
  if (!telegram) return;
  telegram->AddressToDomainMonitor();
  telegram->UpdateLength();
  telegram->SetPayloadU16(0, kHealthCheckKind);
  hx5::fields::WriteFullWidthText(telegram->Payload(), kHealthCheckTextField, kHealthCheckTextSize, kHealthCheckText);
  SendTelegramQueued(std::move(telegram), false);
}

bool CHx5mSeqUmcUdmHealthcheck::OnReply124(CHx5mTelegram& /*telegram*/) {
  hx5m::PostToControl(kStartMonitoring);
  RestartPeriodic(kWatchSeconds, kWatching, -1);
  return true;
}

bool CHx5mSeqUmcUdmHealthcheck::OnRequest124(CHx5mTelegram& telegram) {
  // A non-zero first word or a sync value of 0 asks the control to start the monitoring. With word
  // 0 and sync 1 the request only marks the monitor registered and restarts the watch.
  if (telegram.GetPayloadU16(0) != 0 || hx5m::GetDomainMonitorSync() == 0) hx5m::PostToControl(kStartMonitoring);
  SetRegistered(true);
  RestartPeriodic(kWatchSeconds, kWatching, -1);
  return true;
}

bool CHx5mSeqUmcUdmHealthcheck::OnRequest127(CHx5mTelegram& /*telegram*/) {
  // Has to be read before StartAsking clears the byte. A second 127 while unregistered therefore
  // raises no event 202.
  if (IsRegistered()) {
    hx5m::PostMonitorEvent(hx5m::kEventMonitorEnded);
    hx5m::SetDomainMonitorLinkState(hx5m::kMonitorLinkEnded);
  }
  // The next expiry asks.
  StartAsking();
  return true;
}

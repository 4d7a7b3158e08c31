// The domain monitor's registration (telegram 175), the sequences that
// watch it and start and end its monitoring, the uninstall toward it and
// the VarEzoz III start. The control keeps which health check and which
// first start of monitoring run, so it starts at most one of each.
#include <memory>
#include <string>
#include <vector>

#include "agent/control/control_messages.h"
#include "agent/control/controller.h"
#include "agent/sequences/thread_broadcast.h"
#include "agent/state/control_flags.h"
#include "agent/state/shared_records.h"
#include "agent/state/service_state.h"
#include "agent/state/thread_ids.h"
#include "agent/telegrams/telegram.h"
#include "common/records/config_data.h"
#include "common/records/record_fields.h"
#include "common/telegram_header.h"
#include "platform/diag_log.h"
#include "platform/diag_log_limit.h"

namespace {

namespace msg = hx5m::control;
namespace tg = hx5::telegram;
using Config = CHx5mConfigData;

constexpr std::uint8_t kRefused = 3;
// Answers an uninstall from a sender that is neither the registered monitor nor the console; the
// other refusals here use kRefused.
constexpr std::uint8_t kNotTheDomainMonitor = 19;

// Telegram 175.
constexpr std::size_t kRegisterField = 4;    // u16
constexpr std::size_t kEventLevelField = 6;  // u16
constexpr std::size_t kAddressField = 10;    // 32 bytes
constexpr std::size_t kAddressSize = 32;
constexpr std::size_t kPortField = 76;        // u32
constexpr std::size_t kUnregisterField = 80;  // u16
constexpr std::uint32_t kHighestPort = 0xFFFF;

std::string SenderOf(const CHx5mTelegram& telegram) {
  return telegram.GetSourceAddress() + ":" + std::to_string(telegram.GetSourcePort());
}

}  // namespace

// StartManagementSequence writes healthCheckId_ only when the start succeeds, so after a failure
// it stays 0 and the next call tries again.
void CHx5mRorIzaduvaControl::OnDomainMonitorHealthCheck() {
  if (healthCheckId_ == 0) StartManagementSequence(ManagementSequence::kHealthCheck, {}, &healthCheckId_);
  StartFirstMonitoring();
}

// The flag is raised before the start so that the new thread already finds it set and a repeated
// call returns at once. It is lowered here only when the start fails; left set, it would block
// every later attempt.
void CHx5mRorIzaduvaControl::StartFirstMonitoring() {
  if (hx5m::IsDomainMonitorStarting()) return;
  hx5m::SetDomainMonitorStarting(true);
  if (!StartManagementSequence(ManagementSequence::kStartMonitorFirst, {}, &startMonitorFirstId_)) {
    hx5m::SetDomainMonitorStarting(false);
  }
}

void CHx5mRorIzaduvaControl::OnDomainMonitorStart() {
  // Comes ahead of the state check, so both branches below try for a health check. On the way
  // through OnDomainMonitorHealthCheck the id is then nonzero and no second one starts, unless
  // this start failed, in which case it is tried once more.
  if (healthCheckId_ == 0) StartManagementSequence(ManagementSequence::kHealthCheck, {}, &healthCheckId_);
  const Config* config = hx5m::GetConfigData();
  // Without a configuration record the state counts as 0, which leads to the first start of
  // monitoring rather than kStartMonitor.
  const std::uint8_t linkState = config ? config->GetU8(Config::kManagementStateField) : 0;
  if (linkState == 0 || linkState == 2) {
    OnDomainMonitorHealthCheck();
    return;
  }
  StartManagementSequence(ManagementSequence::kStartMonitor, {});
}

void CHx5mRorIzaduvaControl::OnUninstall() { StartManagementSequence(ManagementSequence::kUninstall, {}); }

// The client's characters travel as the payload bytes and are parsed only when the service's maker
// builds the sequence. Text that names no client makes that maker give null, so nothing is
// started.
void CHx5mRorIzaduvaControl::OnVarEzozStart(hx5::ThreadMessage& message) {
  const std::unique_ptr<std::string> client = message.object.Take<std::string>();
  if (!client) {
    hx5::DiagLog(hx5::Severity::kWarning, "Control: a VarEzoz III start came without its client; ignored");
    return;
  }
  StartManagementSequence(ManagementSequence::kVarEzozStart, std::vector<std::uint8_t>(client->begin(), client->end()));
}

// The control is left out of the broadcast because it would receive its own message and broadcast
// it again without end.
void CHx5mRorIzaduvaControl::OnManagerUnregistered() {
  // Posted to the control alone; the health check and the other
  // sequences toward the domain monitor must hear it too.
  hx5m::BroadcastThreadMessage(msg::kManagerUnregistered, 0, 0, /*toControl=*/false);
}

// Two u16 flags choose the work: 1 in kRegisterField registers, 1 in kUnregisterField unregisters,
// and with neither the telegram is an uninstall request. Registration comes first, so a refused
// port returns before the unregister flag is acted on.
bool CHx5mRorIzaduvaControl::OnRequest175(CHx5mTelegram& telegram) {
  Config* config = hx5m::GetConfigData();
  if (config == nullptr) return telegram.PrepareReply(kRefused);
  const std::string sender = SenderOf(telegram);
  const std::uint16_t senderKind = telegram.GetSenderKind();
  const bool registers = telegram.GetPayloadU16(kRegisterField) == 1;
  const bool unregisters = telegram.GetPayloadU16(kUnregisterField) == 1;
  if (registers) {
    const std::uint16_t level = telegram.GetPayloadU16(kEventLevelField);
    // With a manager already recorded, only the event level is taken over; the address and port in
    // the telegram are not read.
    if (config->GetU16(Config::kManagerNodeKindField) != 0) {
      {
        std::lock_guard<hx5::CriticalSection> lock(config->RecordLock());
        config->SetU16(Config::kEventLevelField, level);
      }
      hx5m::NotifyConfigChanged();
      hx5::DiagLogf(hx5::Severity::kInfo, "Control: %s (node kind %u) set the reported event level to %u",
                    sender.c_str(), static_cast<unsigned>(senderKind), static_cast<unsigned>(level));
    } else {
      const std::uint32_t port = hx5::fields::ReadU32(telegram.Payload(), kPortField);
      const std::string address = telegram.GetPayloadText(kAddressField, kAddressSize);
      // Checked before the cast to 16 bits: 65536 would otherwise be stored as port 0.
      if (port > kHighestPort) {
        hx5::DiagLogLimitedf(hx5::Severity::kWarning, sender, "bad monitor port",
                             "Control: %s registered a domain monitor with port %u; refused", sender.c_str(),
                             static_cast<unsigned>(port));
        return telegram.PrepareReply(kRefused);
      }
      hx5m::SetManagerRegistration(address, static_cast<std::uint16_t>(port), level);
      hx5::DiagLogf(hx5::Severity::kInfo,
                    "Control: %s (node kind %u) registered the domain monitor %s port %u, event level %u",
                    sender.c_str(), static_cast<unsigned>(senderKind), address.c_str(), static_cast<unsigned>(port),
                    static_cast<unsigned>(level));
      PostMessageWithRetry(msg::kDomainMonitorHealthCheck, 0, 0, 100);
    }
  }
  if (unregisters) {
    // Logged before the clear, while the record still holds the manager's address.
    hx5::DiagLogf(hx5::Severity::kInfo, "Control: %s (node kind %u) unregistered the domain monitor %s",
                  sender.c_str(), static_cast<unsigned>(senderKind), config->GetManagerAddress(0).c_str());
    hx5m::ClearManagerRegistration();
  }
  if (registers || unregisters) return true;

  // An uninstall request.
  if (config->GetU16(Config::kManagerNodeKindField) != Config::kManagedByDomainMonitor ||
      config->GetManagerPort(0) == 0) {
    // An uninstall needs a domain monitor recorded as the manager, with a port other than 0.
    return telegram.PrepareReply(kRefused);
  }
  const std::string monitor = config->GetManagerAddress(0);
  // Kind and address must both match the registration; an empty recorded address matches nobody,
  // so then only the console can ask.
  const bool fromMonitor = senderKind == Config::kManagedByDomainMonitor && !monitor.empty() &&
                           telegram.GetSenderText() == monitor;
  if (!fromMonitor && senderKind != tg::kNodeKindConsole) {
    hx5::DiagLogLimitedf(hx5::Severity::kWarning, sender, "uninstall not from the monitor",
                         "Control: %s (node kind %u) asked to uninstall the domain monitor %s; refused",
                         sender.c_str(), static_cast<unsigned>(senderKind), monitor.c_str());
    return telegram.PrepareReply(kNotTheDomainMonitor);
  }
  hx5::DiagLogf(hx5::Severity::kInfo, "Control: %s (node kind %u) asked to uninstall the domain monitor %s",
                sender.c_str(), static_cast<unsigned>(senderKind), monitor.c_str());
  PostMessageWithRetry(msg::kUninstall, 0, 0, 100);
  return true;
}

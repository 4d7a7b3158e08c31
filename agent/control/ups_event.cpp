// A UPS event (2335) through the event-state filter to the power log, the
// alert telegrams, the status monitor, the event log, the measurement-log
// markers and, after the event's delay, its actions (2338).
#include <memory>
#include <optional>
#include <string>

#include "agent/alerts/event_action.h"
#include "agent/alerts/control_power_log.h"
#include "agent/alerts/power_log.h"
#include "agent/control/control_messages.h"
#include "agent/control/controller.h"
#include "agent/sequences/thread_broadcast.h"
#include "agent/routing/telegram_of_id.h"
#include "agent/state/control_flags.h"
#include "agent/state/service_state.h"
#include "agent/state/thread_ids.h"
#include "alertlib/hxaact.h"
#include "common/alerts/alert_manager.h"
#include "common/alerts/live_alert_manager.h"
#include "common/records/config_data.h"
#include "platform/diag_log.h"

namespace {

namespace msg = hx5m::control;
using Config = CHx5mConfigData;

constexpr std::uint32_t kRunEventActions = 2338;
constexpr std::uint32_t kStatusSummary = 2339;
constexpr std::uint32_t kHurryUpCheck = 2345;
constexpr std::uint32_t kMeasureMarker = 1028;
constexpr std::uint32_t kSelfTestPowerChange = 1034;
constexpr std::uint8_t kEventAlertId = 142;
constexpr std::uint16_t kConsoleLater1 = 1;
constexpr std::uint16_t kConsoleLater2 = 2;
constexpr std::size_t kMaxDeferredAlerts = CHx5mEventAction::kMaxPopups;

// Suspend, Resume and EndMonitoring post three of these for the control itself, so OnUpsEvent
// looks up no controller name for them.
bool IsOwnEvent(std::uint16_t code) {
  return code == msg::kEventServiceStarted || code == msg::kEventMonitoringEnded ||
         code == msg::kEventSuspended || code == msg::kEventResumed;
}

// These codes get an extra log entry through WriteEventCommLog and are held back from the domain
// monitor in SendEventAlerts.
bool IsCommEvent(std::uint16_t code) { return code == 202 || code == 213 || code == 222 || code == 223; }

// Gives null when the telegram cannot be created or built, and the callers then skip that alert.
// Sending or keeping a telegram gives up its ownership, so each receiver needs one built afresh.
std::unique_ptr<CHx5mTelegramOfId> MakeEventAlert(const CHx5mEventRecord& event) {
  auto telegram = CHx5mTelegramOfId::Create(kEventAlertId);
  if (!telegram) return nullptr;
  telegram->SetBuildArguments({event.eventCode, event.value, event.loadSegment, event.value});
  if (!telegram->Build()) return nullptr;
  return telegram;
}

// Without a configuration record the field reads as 0, which SendEventAlerts takes as no console
// link and no level threshold.
std::uint8_t ConfigU8(std::size_t offset) {
  const Config* config = hx5m::GetConfigData();
  return config ? config->GetU8(offset) : 0;
}
std::uint16_t ConfigU16(std::size_t offset) {
  const Config* config = hx5m::GetConfigData();
  return config ? config->GetU16(offset) : 0;
}

}  // namespace

// The slot's identification kind picks the source: 1 the group name, 2 the host name, anything
// else the configured address. An index outside the slots gives an empty name, and the power log
// entry then carries no text.
std::string CHx5mRorIzaduvaControl::ControllerNameForEvent(int index) const {
  if (index < 0 || index >= kUpsSlots) return {};
  const auto slot = static_cast<std::size_t>(index);
  switch (identificationKinds_[slot]) {
    case 1:
      return controllerGroupNames_[slot];
    case 2:
      return controllerHostNames_[slot];
    default: {
      const Config* config = hx5m::GetConfigData();
      return config ? config->GetManagerAddress(index) : std::string();
    }
  }
}

// Takes ownership of the event and lends it to the helpers until the last step moves it on to
// ScheduleEventActions. The early returns matter: a filtered event leaves no trace beyond the
// diagnostic line, and one with extra set gets no further than the power log.
void CHx5mRorIzaduvaControl::OnUpsEvent(std::unique_ptr<CHx5mEventRecord> event, std::int64_t upsIndex) {
  if (!event) return;
  const std::uint16_t code = event->eventCode;
  hx5::DiagLogf(hx5::Severity::kInfo, "UPS event %u (value %u, segment %u, UPS %lld%s)", static_cast<unsigned>(code),
                static_cast<unsigned>(event->value), static_cast<unsigned>(event->loadSegment),
                static_cast<long long>(upsIndex), event->extra != 0 ? ", logged only" : "");
  const int ups = static_cast<int>(upsIndex);
  std::string name;
  if (IsMemberControl() && !IsOwnEvent(code)) name = ControllerNameForEvent(ups);

  const std::shared_ptr<CHx5mAlertManager> manager = GetLiveAlertManager();
  // Without an alert manager there is no filter and every event goes on.
  if (manager && !manager->FilterUpsEvent(code, event->value, event->time, event->extra, ups)) return;

  if ((code == 10 || code == 11) && ConfigU8(Config::kCommunicationTypeField) != Config::kXcpLink) {
    // Contact signals say less than the XCP link: only the summary and the actions.
    PostMessageWithRetry(kStatusSummary, 0, 0, 100);
    ScheduleEventActions(std::move(event));
    return;
  }

  if (eventAction_) eventAction_->SetEventValues(event->value, event->loadSegment);
  if (CHx5mPowerLog* log = hx5m::GetControlPowerLog()) {
    PowerLogEvent entry;
    entry.eventCode = code;
    entry.value = event->value;
    entry.segment = event->loadSegment;
    entry.wink = event->extra != 0 ? 1 : 0;
    entry.time = static_cast<std::time_t>(event->time);
    if (!name.empty()) entry.text = name;
    log->AppendPowerLog(entry);
  }
  // The power log entry above, marked through wink, is all such an event gets: no alerts, summary,
  // markers or actions.
  if (event->extra != 0) return;

  if (code == 16) hx5m::BroadcastThreadMessage(kHurryUpCheck);
  if (IsCommEvent(code)) WriteEventCommLog(code);

  // Level 0 stands in when there is no manager; as the domain monitor needs a threshold above 0,
  // it then gets no alert.
  const int level = manager ? manager->GetEventLevel(code) : 0;
  SendEventAlerts(*event, level);
  PostMessageWithRetry(kStatusSummary, 0, 0, 100);

  if (eventAction_) {
    eventAction_->BuildEventMessage(code, event->time, event->value, event->loadSegment, name);
    SendOldestPopUp(false);
    eventAction_->WriteEventLog(code, ConfigU16(Config::kEventLogFilterField), event->value, event->loadSegment);
  }
  PostMeasureMarkers(*event);
  // Must stay last: the move empties the pointer that the calls above still read through.
  ScheduleEventActions(std::move(event));
}

void CHx5mRorIzaduvaControl::WriteEventCommLog(std::uint16_t code) {
  unsigned char number = 0;
  switch (code) {
    case 202: number = 7; break;
    case 213: number = 6; break;
    case 222: number = 8; break;
    // Means 223 here, because OnUpsEvent calls this only for the four codes of IsCommEvent.
    default: number = 9; break;
  }
  const Config* config = hx5m::GetConfigData();
  const std::string monitor = config ? config->GetManagerAddress(0) : std::string();
  m_ac_WriteLog(GetOwnNodeKind(), number, nullptr, 49, monitor.c_str(), monitor.c_str());
}

// Serves two receivers independently. The domain monitor gets the alert only when it is registered
// and the level reaches the threshold: with threshold 2, level 2 goes out and level 1 does not,
// while threshold 0 turns this path off. A linked console gets every alert at once, whatever its
// level; without one, the alert may be kept for later.
void CHx5mRorIzaduvaControl::SendEventAlerts(const CHx5mEventRecord& event, int level) {
  const std::uint16_t threshold = ConfigU16(Config::kEventLevelField);
  if (ConfigU16(Config::kManagerNodeKindField) == Config::kManagedByDomainMonitor &&
      ConfigU8(Config::kDomainMonitorRegisteredField) != 0 && threshold != 0 && level >= threshold &&
      !IsCommEvent(event.eventCode)) {
    if (auto telegram = MakeEventAlert(event)) {
      telegram->AddressToDomainMonitor();
      SendTelegram(std::move(telegram), true, false);
    }
  }
  if (ConfigU8(Config::kConsoleLinkField) != 0) {
    if (auto telegram = MakeEventAlert(event)) {
      telegram->AddressToConsole();
      SendTelegram(std::move(telegram), true, false);
    }
    return;
  }
  const std::shared_ptr<CHx5mAlertManager> manager = GetLiveAlertManager();
  // With no manager to ask, the alert is kept. Display values other than 1 and 2 keep nothing.
  const int display = manager ? manager->GetDisplay(event.eventCode) : kConsoleLater1;
  if (display != kConsoleLater1 && display != kConsoleLater2) return;
  // Built before the queue is trimmed, so a failed build does not cost an alert already kept.
  auto telegram = MakeEventAlert(event);
  if (!telegram) return;
  if (deferredConsoleAlerts_.size() >= kMaxDeferredAlerts) {
    // No console for a long time: the oldest alert goes, as the pop-ups do.
    hx5::DiagLogf(hx5::Severity::kWarning, "Control: %zu alerts kept for a console; the oldest is dropped",
                  deferredConsoleAlerts_.size());
    deferredConsoleAlerts_.pop_front();
  }
  deferredConsoleAlerts_.push_back(std::move(telegram));
}

// Translates event codes into marker numbers of the measurement log, stamped with the event's own
// time; event 14, for example, becomes marker 2. Codes 10 and 11 arrive here only over the XCP
// link, since OnUpsEvent returns earlier for contact signals.
void CHx5mRorIzaduvaControl::PostMeasureMarkers(const CHx5mEventRecord& event) {
  int marker = 0;
  switch (event.eventCode) {
    case 3: marker = 5; break;
    case 14: marker = 2; break;
    case 15: marker = 3; break;
    case 250: marker = 8; break;
    case 251: marker = 7; break;
    case 10: marker = 9; break;
    case 11: marker = 10; break;
    default: return;
  }
  hx5m::PostToLogMeasure(kMeasureMarker, static_cast<std::uint64_t>(marker), event.time);
  if (event.eventCode == 10) hx5m::PostToSelfTest(kSelfTestPowerChange);
  // While the countdown runs no extra measurement is asked for; OnStatusCopy posts the same
  // request itself when it reaches 0.
  if (event.eventCode == 11 && initialCopyCountdown_ == 0) hx5m::PostToLogMeasure(msg::kLogMeasureNow);
}

// Both ways lead to OnRunEventActions. A delayed event waits in delayedActions_ under its timer's
// number, while an undelayed one travels with the posted message. Nothing is scheduled without a
// manager, for a logged-only event or for a code with no action.
void CHx5mRorIzaduvaControl::ScheduleEventActions(std::unique_ptr<CHx5mEventRecord> event) {
  const std::shared_ptr<CHx5mAlertManager> manager = GetLiveAlertManager();
  if (!manager || event->extra != 0 || !manager->HasAnyAction(event->eventCode)) return;
  const int delay = manager->GetDelay(event->eventCode);
  if (delay > 0) {
    // The delay is in seconds and the timer takes milliseconds: a delay of 30 becomes 30,000.
    const std::uint32_t timer = CreateTimer(static_cast<std::uint32_t>(delay) * 1000u, kRunEventActions, 0);
    // The event is moved only once a timer exists, so after a failure it is still here to be
    // posted below.
    if (timer != 0) {
      delayedActions_[timer] = std::move(event);
      return;
    }
    hx5::DiagLogf(hx5::Severity::kWarning, "Control: no timer for the delayed actions of event %u; they run now",
                  static_cast<unsigned>(event->eventCode));
  }
  PostMessageWithRetry(kRunEventActions, 0, 0, 100, std::move(event));
}

void CHx5mRorIzaduvaControl::OnRunEventActions(hx5::ThreadMessage& message) {
  std::unique_ptr<CHx5mEventRecord> event;
  // A number other than 0 is the timer whose delay ran out; 0 means the event came with the
  // message, as ScheduleEventActions posts it.
  const auto timer = static_cast<std::uint32_t>(message.wParam);
  if (timer != 0) {
    // Stopped at the first tick, because the actions are to run once per event; a tick already
    // queued finds its entry erased.
    StopTimer(timer);
    const auto found = delayedActions_.find(timer);
    if (found == delayedActions_.end()) return;  // a tick after the first
    event = std::move(found->second);
    delayedActions_.erase(found);
  } else {
    event = message.object.Take<CHx5mEventRecord>();
  }
  if (!event || !eventAction_) return;
  eventAction_->RunEventActions(event->eventCode, event->value, event->loadSegment);
}

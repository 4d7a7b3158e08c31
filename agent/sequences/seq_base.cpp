/*
 * Runs a sequence as a thread that works through a list of message ids and keeps track of the
 * requests it has sent. InitInstance registers the thread for routing and posts the current step;
 * an index outside the list ends the thread. A request awaiting its reply sits in outstanding_
 * under its destination key, and a further one for that key waits in sendQueue_ until
 * SendNextQueued moves it on; outstandingLock_ guards both. OnThreadMessage hands incoming
 * messages to handlers that execute or forward requests, dispatch replies and call the hooks once
 * nothing is outstanding.
 */
#include "agent/sequences/seq_base.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "agent/state/service_state.h"
#include "agent/state/thread_ids.h"
#include "agent/telegrams/telegram_sender.h"
#include "common/records/group_data.h"
#include "common/records/load_object.h"
#include "common/telegram_header.h"
#include "platform/diag_log.h"

namespace tg = hx5::telegram;

namespace {

constexpr std::uint32_t kPostSpacingMs = 100;

// Telegrams whose give-up is reported.
constexpr std::uint8_t kManagementDataId = 143;
constexpr std::uint8_t kMemberRebootId = 29;
constexpr std::uint8_t kMemberTimerStartId = 30;
constexpr std::uint8_t kMemberShutdownId = 31;
constexpr std::uint8_t kMemberSegmentId = 81;
// What the control hears of a member command that ran out of retries:
// wParam the member's slot, lParam why (2 not in contact, 3 ended its
// monitoring, 6 no answer).
constexpr std::uint32_t kMemberRebootFailed = 2538;
constexpr std::uint32_t kMemberTimerStartFailed = 2539;
constexpr std::uint32_t kMemberShutdownFailed = 2540;
constexpr std::uint32_t kMemberCountdownFailed = 2541;

// Lock and map are function statics, built on first use, so they exist whenever the first thread
// registers.
hx5m::OrderedLock& RoutingLock() {
  static hx5m::OrderedLock lock(hx5m::LockRank::kRoutingMap);
  return lock;
}

std::map<hx5::ThreadId, CHx5mSeqBase*>& RoutingMap() {
  static std::map<hx5::ThreadId, CHx5mSeqBase*> map;
  return map;
}

// Only a segment command whose first payload word is 0 counts as a member command.
// CheckOutstandingRetries gives up the others sent to a member service without posting anything.
bool IsMemberSegmentCommand(const CHx5mTelegram& telegram) {
  return telegram.IsId(kMemberSegmentId) && telegram.GetPayloadU16(0) == 0;
}

// A member command whose give-up the controller's member sequence must
// hear of with the telegram itself.
bool IsMemberCommand(const CHx5mTelegram& telegram) {
  return telegram.GetAddresseeKind() == tg::kNodeKindMemberService &&
         (telegram.IsId(kMemberShutdownId) || telegram.IsId(kMemberRebootId) ||
          telegram.IsId(kMemberTimerStartId) || IsMemberSegmentCommand(telegram));
}

// A negative time becomes 0; cast unchanged it would turn into a very long period.
std::uint32_t SecondsToMs(int seconds) {
  return static_cast<std::uint32_t>(std::max(seconds, 0)) * 1000u;
}

}  // namespace

// What CheckOutstandingRetries found out under the lock and posts after releasing it. The telegram
// is the copy to send again or the request given up, and null for kTimedOut.
struct CHx5mSeqBase::Delivery {
  enum Kind { kResend, kMemberFailed, kTimedOut };
  Kind kind;
  std::unique_ptr<CHx5mTelegram> telegram;
};

CHx5mSeqBase::CHx5mSeqBase(hx5::ThreadId ownerThreadId) : CHx5aThread(ownerThreadId) {}

CHx5mSeqBase::~CHx5mSeqBase() {
  // The thread must have ended before its telegrams are deleted, or it could still be working with
  // them.
  WaitForEnd();
  UnregisterRouting();
  DeleteOutstanding();
  DropQueued();
}

bool CHx5mSeqBase::PostQuit(int exitCode) {
  // Leaves the routing map first, so that ForEachRoutedThread no longer hands out a thread that is
  // about to quit.
  UnregisterRouting();
  return CHx5aThread::PostQuit(exitCode);
}

bool CHx5mSeqBase::InitInstance() {
  RegisterRouting();
  // The steps must have been added by now: with an empty list this posts a quit, although
  // InitInstance still returns true.
  PostCurrentStep(0, 0);
  return true;
}

void CHx5mSeqBase::OnExit(int /*exitCode*/) {
  UnregisterRouting();
  // Nobody will take the replies any more.
  DeleteOutstanding();
  DropQueued();
}

// ---- steps

bool CHx5mSeqBase::PostCurrentStep(std::uint64_t wParam, std::int64_t lParam) {
  // This is also the normal end of a sequence: advancing past the last step leads here and quits
  // the thread.
  if (currentStep_ < 0 || currentStep_ >= static_cast<int>(steps_.size())) {
    PostQuit(0);
    return false;
  }
  return PostMessageWithRetry(steps_[currentStep_], wParam, lParam, kPostSpacingMs);
}

bool CHx5mSeqBase::SetCurrentStep(int index) {
  // A bad index leaves the current step as it was, unlike AdvanceStep, which stores it.
  if (index < 0 || index >= static_cast<int>(steps_.size())) return false;
  currentStep_ = index;
  return true;
}

int CHx5mSeqBase::FindStep(std::uint32_t message) const {
  const auto it = std::find(steps_.begin(), steps_.end(), message);
  return it == steps_.end() ? -1 : static_cast<int>(it - steps_.begin());
}

bool CHx5mSeqBase::AdvanceStep(int n) {
  // The index is stored even when it leaves the list. With 3 steps, advancing by 1 from index 2
  // stores 3 and returns false, and the next PostCurrentStep quits.
  currentStep_ += n;
  return currentStep_ >= 0 && currentStep_ < static_cast<int>(steps_.size());
}

bool CHx5mSeqBase::AdvanceAndPost(std::uint64_t wParam, std::int64_t lParam, int n) {
  AdvanceStep(n);
  return PostCurrentStep(wParam, lParam);
}

void CHx5mSeqBase::AddStep(std::uint32_t message) { steps_.push_back(message); }

// ---- sending

void CHx5mSeqBase::SendTelegram(std::unique_ptr<CHx5mTelegram> telegram, bool waitForReply,
                                bool immediate) {
  if (!telegram || !hx5m::HasTelegramSender()) return;  // dropped
  telegram->UpdateLength();
  telegram->SetOwnerThreadId(waitForReply ? GetThreadId() : 0);

  std::unique_ptr<CHx5mTelegram> toSend;
  if (waitForReply) {
    // The key is read here because the telegram is moved away below. One request per key is out at
    // a time: a second one for the same destination goes to sendQueue_, so a reply can be matched
    // by key alone.
    const std::string key = telegram->GetDestinationKey();
    {
      std::lock_guard guard(outstandingLock_);
      if (outstanding_.count(key) == 0) {
        // The request stays here until its reply; the sender gets a copy.
        toSend = telegram->CreateGenericCopy();
        outstanding_[key] = std::move(telegram);
      } else {
        sendQueue_.push_back(std::move(telegram));
      }
    }
    // Called with outstandingLock_ released, and for a queued request too.
    hx5m::ArmReplyWaitSweep();
    if (!toSend) return;  // queued behind its key
  } else {
    toSend = std::move(telegram);
  }

  // The choice holds only for a telegram that goes out now; one that was queued is later posted by
  // SendNextQueued, whatever immediate said.
  if (immediate) {
    hx5m::SendTelegramDirect(std::move(toSend));
  } else {
    hx5m::PostToTelegramSender(std::move(toSend));
  }
}

void CHx5mSeqBase::SendTelegramQueued(std::unique_ptr<CHx5mTelegram> telegram,
                                      bool waitForReply) {
  SendTelegram(std::move(telegram), waitForReply, false);
}

void CHx5mSeqBase::SendReply(std::unique_ptr<CHx5mTelegram> telegram) {
  if (!telegram) return;
  telegram->PrepareReply(0);
  // A reply awaits no answer, so it bypasses outstanding_ and sendQueue_.
  SendTelegramQueued(std::move(telegram), false);
}

bool CHx5mSeqBase::ExecuteRequest(CHx5mTelegram& telegram) { return telegram.Execute(*this); }

bool CHx5mSeqBase::DispatchReply(const std::string& /*key*/, CHx5mTelegram& telegram) {
  return telegram.Dispatch(*this);
}

// ---- routing map

void CHx5mSeqBase::RegisterRouting() {
  if (!IsRouted()) return;
  std::lock_guard guard(RoutingLock());
  // emplace leaves an entry already present for this thread id in place.
  RoutingMap().emplace(GetThreadId(), this);
}

void CHx5mSeqBase::UnregisterRouting() {
  std::lock_guard guard(RoutingLock());
  auto& map = RoutingMap();
  const auto it = map.find(GetThreadId());
  // The entry is erased only if it points to this object, so another sequence registered under the
  // same thread id stays reachable.
  if (it != map.end() && it->second == this) map.erase(it);
}

bool CHx5mSeqBase::IsInRoutingMap() const { return IsRoutedThreadId(GetThreadId()); }

bool CHx5mSeqBase::IsRoutedThreadId(hx5::ThreadId id) {
  std::lock_guard guard(RoutingLock());
  return RoutingMap().count(id) != 0;
}

void CHx5mSeqBase::ForEachRoutedThread(const std::function<bool(CHx5mSeqBase&)>& visit) {
  // The lock is held during the visits. UnregisterRouting needs it too, so a sequence cannot be
  // destroyed while visit uses it; a long visit holds up registration and lookup of the others.
  std::lock_guard guard(RoutingLock());
  for (const auto& [id, thread] : RoutingMap()) {
    if (visit(*thread)) return;
  }
}

// ---- outstanding requests

bool CHx5mSeqBase::AddOutstanding(std::unique_ptr<CHx5mTelegram>& telegram) {
  if (!telegram) return false;
  const std::string key = telegram->GetDestinationKey();
  {
    std::lock_guard guard(outstandingLock_);
    // On a duplicate key the telegram has not been moved, so the caller still owns it.
    if (outstanding_.count(key) != 0) return false;
    outstanding_[key] = std::move(telegram);
  }
  hx5m::ArmReplyWaitSweep();
  return true;
}

bool CHx5mSeqBase::IsOutstanding(const std::string& key) {
  std::lock_guard guard(outstandingLock_);
  return outstanding_.count(key) != 0;
}

bool CHx5mSeqBase::RemoveOutstanding(const std::string& key) {
  // Declared before the guard and therefore destroyed after it: the telegram is freed once the
  // lock is released.
  std::unique_ptr<CHx5mTelegram> removed;
  std::lock_guard guard(outstandingLock_);
  const auto it = outstanding_.find(key);
  if (it == outstanding_.end()) return false;
  removed = std::move(it->second);
  outstanding_.erase(it);
  return true;
}

void CHx5mSeqBase::DeleteOutstanding() {
  std::lock_guard guard(outstandingLock_);
  outstanding_.clear();
}

void CHx5mSeqBase::DropQueued() {
  std::lock_guard guard(outstandingLock_);
  sendQueue_.clear();
}

std::size_t CHx5mSeqBase::OutstandingCount() {
  std::lock_guard guard(outstandingLock_);
  return outstanding_.size();
}

bool CHx5mSeqBase::HasTelegramsWaiting() {
  std::lock_guard guard(outstandingLock_);
  return !outstanding_.empty() || !sendQueue_.empty();
}

std::size_t CHx5mSeqBase::QueuedCount() {
  std::lock_guard guard(outstandingLock_);
  return sendQueue_.size();
}

void CHx5mSeqBase::CheckOutstandingRetries() {
  // Posts wait until the lock is released: a post may retry for a second.
  std::vector<Delivery> deliveries;
  {
    std::lock_guard guard(outstandingLock_);
    for (auto it = outstanding_.begin(); it != outstanding_.end();) {
      CHx5mTelegram& telegram = *it->second;
      if (!telegram.TickTimeout()) {
        ++it;
        continue;
      }
      // While CountRetry returns false the request stays outstanding, its waiting time starts
      // again and a copy goes out. Once it returns true the request is given up.
      if (!telegram.CountRetry()) {
        telegram.ResetTimeoutTicks();
        deliveries.push_back({Delivery::kResend, telegram.CreateGenericCopy()});
        ++it;
        continue;
      }
      // Given up.
      if (telegram.IsId(kManagementDataId) &&
          telegram.GetAddresseeKind() == tg::kNodeKindDomainMonitor) {
        hx5m::SetDomainMonitorSync(0);
      }
      const bool memberCommand = IsMemberCommand(telegram);
      const bool memberSegment = telegram.GetAddresseeKind() == tg::kNodeKindMemberService &&
                                 telegram.IsId(kMemberSegmentId);
      // The telegram is moved out first because erase destroys the entry; the iterator erase
      // returns carries the loop on.
      std::unique_ptr<CHx5mTelegram> given = std::move(it->second);
      it = outstanding_.erase(it);
      // A given-up member command is reported with its telegram and any other request by a bare
      // time-out, except a segment command to a member service, which ends silently.
      if (memberCommand) {
        deliveries.push_back({Delivery::kMemberFailed, std::move(given)});
      } else if (!memberSegment) {
        deliveries.push_back({Delivery::kTimedOut, nullptr});
      }
    }
  }
  for (Delivery& delivery : deliveries) {
    switch (delivery.kind) {
      case Delivery::kResend:
        hx5m::PostToTelegramSender(std::move(delivery.telegram));
        break;
      case Delivery::kMemberFailed:
        // The telegram travels with the message, since HandleMemberRequestFailed finds the
        // member's slots by its addressee.
        PostMessageWithRetry(kMemberRequestFailed, 0, 0, kPostSpacingMs,
                             std::move(delivery.telegram));
        break;
      case Delivery::kTimedOut:
        PostMessageWithRetry(kRepliesTimedOut, 0, 0, kPostSpacingMs);
        break;
    }
  }
}

void CHx5mSeqBase::SendNextQueued() {
  std::unique_ptr<CHx5mTelegram> copy;
  {
    std::lock_guard guard(outstandingLock_);
    if (sendQueue_.empty()) return;
    const std::string key = sendQueue_.front()->GetDestinationKey();
    // Only the head of the queue is looked at. If its key is still outstanding nothing is sent,
    // even when a later entry's key is free, so the queue keeps its order.
    if (outstanding_.count(key) != 0) return;
    std::unique_ptr<CHx5mTelegram> next = std::move(sendQueue_.front());
    sendQueue_.pop_front();
    // The copy is taken before next moves into outstanding_, and it is posted after the lock is
    // released.
    copy = next->CreateGenericCopy();
    outstanding_[key] = std::move(next);
  }
  hx5m::PostToTelegramSender(std::move(copy));
}

// ---- timers

void CHx5mSeqBase::StartStepTimer(int seconds) {
  const std::uint32_t periodMs = SecondsToMs(seconds);
  // RestartTimer answering 0 means there is no timer any more; the next line then creates a new
  // one.
  if (stepTimerId_ != 0) stepTimerId_ = RestartTimer(stepTimerId_, periodMs, kStepTimerExpired, 0);
  if (stepTimerId_ == 0) stepTimerId_ = CreateTimer(periodMs, kStepTimerExpired, 0);
}

void CHx5mSeqBase::KillStepTimer() {
  if (stepTimerId_ != 0) StopTimer(stepTimerId_);
  stepTimerId_ = 0;
}

void CHx5mSeqBase::StartPeriodic(int limitSeconds, int value, int stepSeconds) {
  periodicLimit_ = limitSeconds;
  periodicValue_ = value;
  periodicElapsed_ = 0;
  // At least one second, so that the timer period is not 0 and each tick brings the elapsed time
  // forward.
  periodicStep_ = std::max(stepSeconds, 1);
  if (periodicTimerId_ == 0) {
    periodicTimerId_ = CreateTimer(SecondsToMs(periodicStep_), kPeriodicTick, 0);
  }
}

void CHx5mSeqBase::RestartPeriodic(int limitSeconds, int value, int stepSeconds) {
  if (periodicTimerId_ == 0) {
    StartPeriodic(limitSeconds, value, limitSeconds);
    return;
  }
  periodicElapsed_ = 0;
  periodicLimit_ = limitSeconds;
  periodicValue_ = value;
  // A step of -1 keeps the one already in use.
  if (stepSeconds != -1) periodicStep_ = std::max(stepSeconds, 1);
  const std::uint32_t periodMs = SecondsToMs(periodicStep_);
  periodicTimerId_ = RestartTimer(periodicTimerId_, periodMs, kPeriodicTick, 0);
  if (periodicTimerId_ == 0) periodicTimerId_ = CreateTimer(periodMs, kPeriodicTick, 0);
}

void CHx5mSeqBase::StopPeriodic() {
  if (periodicTimerId_ != 0) StopTimer(periodicTimerId_);
  periodicTimerId_ = 0;
  periodicElapsed_ = 0;
}

bool CHx5mSeqBase::PostObjectChanged(int noticeFlag, int saveFlag) {
  return hx5m::PostToControl(hx5m::kObjectChangedMessage, static_cast<std::uint64_t>(noticeFlag),
                             saveFlag);
}

// ---- messages

void CHx5mSeqBase::OnThreadMessage(hx5::ThreadMessage& message) {
  switch (message.message) {
    case kSendFailed:
      HandleSendFailed(message);
      break;
    case kRepliesTimedOut:
      // A new request may have gone out since the message was posted, so the hook waits until
      // nothing is outstanding.
      if (OutstandingCount() == 0) OnReplyTimedOut();
      break;
    case kCancelNotice:
      OnCancel();
      break;
    case kStepTimerExpired:
      HandleStepTimer(static_cast<std::uint32_t>(message.wParam));
      break;
    case kPeriodicTick:
      HandlePeriodicTick(static_cast<std::uint32_t>(message.wParam));
      break;
    case kRequestReceived:
      if (auto telegram = TakeTelegram(message)) HandleRequest(std::move(telegram));
      break;
    case kReplyReceived:
      if (auto telegram = TakeTelegram(message)) HandleReply(std::move(telegram));
      break;
    case kMemberRequestFailed:
      HandleMemberRequestFailed(TakeTelegram(message));
      break;
    case kConfigSavedNotice:
      OnConfigSaved();
      break;
    default:
      break;
  }
}

std::unique_ptr<CHx5mTelegram> CHx5mSeqBase::TakeTelegram(hx5::ThreadMessage& message) {
  std::unique_ptr<CHx5mTelegram> telegram = message.object.Take<CHx5mTelegram>();
  if (!telegram) {
    hx5::DiagLogf(hx5::Severity::kError, "message %u came without its telegram; ignored",
                  message.message);
  }
  return telegram;
}

void CHx5mSeqBase::HandleSendFailed(hx5::ThreadMessage& message) {
  // What came back is the copy that was sent; the request itself is here.
  if (auto telegram = TakeTelegram(message)) RemoveOutstanding(telegram->GetDestinationKey());
  // The hook runs only when no other request is still waiting for its reply.
  if (OutstandingCount() == 0) OnSendFailed();
}

void CHx5mSeqBase::HandleStepTimer(std::uint32_t timerId) {
  // A tick of a timer stopped meanwhile ends no step.
  if (timerId != 0 && timerId != stepTimerId_) return;
  // The timer is cleared before the hook, so a timer that OnStepTimeout starts is not stopped
  // again here.
  KillStepTimer();
  OnStepTimeout();
}

void CHx5mSeqBase::HandlePeriodicTick(std::uint32_t timerId) {
  if (timerId != 0 && timerId != periodicTimerId_) return;
  periodicElapsed_ += periodicStep_;
  // With a limit of 25 and a step of 10 the ticks give 10, 20 and 30; the third calls OnPeriodic
  // and counting starts again at 0.
  if (periodicElapsed_ >= periodicLimit_) {
    periodicElapsed_ = 0;
    OnPeriodic(periodicValue_);
  }
}

void CHx5mSeqBase::HandleRequest(std::unique_ptr<CHx5mTelegram> telegram) {
  const int forward = telegram->GetForwardMessage();
  if (forward >= 1) {
    // Read in a statement of its own: the order in which call arguments are evaluated is not
    // fixed, and the move could empty the telegram first.
    const std::int64_t param = telegram->GetForwardParam();
    hx5m::PostToControl(static_cast<std::uint32_t>(forward), 0, param, std::move(telegram));
    return;
  }
  const bool done = ExecuteRequest(*telegram);
  // Asked after the execution, so that the answer can depend on what the body did.
  if (telegram->IsNoReply()) return;
  if (done) {
    SendReply(std::move(telegram));
  } else {
    // Execute has shaped what goes back.
    SendTelegramQueued(std::move(telegram), false);
  }
}

void CHx5mSeqBase::HandleReply(std::unique_ptr<CHx5mTelegram> telegram) {
  // While the suspend flag is set the reply is discarded and no queued request is sent.
  if (hx5m::IsSuspendFlag()) return;
  // Sending the next request before the count below puts it into outstanding_, so OnAllReplied
  // waits for its reply as well.
  SendNextQueued();
  const bool handled = DispatchReply(telegram->GetSourceKey(), *telegram);
  telegram.reset();
  if (handled && OutstandingCount() == 0) OnAllReplied();
}

void CHx5mSeqBase::HandleMemberRequestFailed(std::unique_ptr<CHx5mTelegram> telegram) {
  if (!telegram) return;
  // The default stands for the reboot command, the one id of IsMemberCommand not tested below.
  std::uint32_t message = kMemberRebootFailed;
  if (telegram->IsId(kMemberTimerStartId)) message = kMemberTimerStartFailed;
  if (telegram->IsId(kMemberShutdownId)) message = kMemberShutdownFailed;
  if (telegram->IsId(kMemberSegmentId)) message = kMemberCountdownFailed;
  CLoadObject* devices = hx5m::GetLoadObject();
  if (devices == nullptr) return;
  // The reports are collected under the group lock and posted after its release, so that posting
  // does not hold up other users of the group.
  std::vector<std::pair<std::uint64_t, std::int64_t>> reports;
  {
    CHx5mGroupData* group = hx5m::GetGroupData();
    // Starts without a lock and takes one only if there is a group; it is held to the end of this
    // block.
    std::unique_lock<hx5::CriticalSection> guard;
    if (group != nullptr) guard = std::unique_lock(group->GroupLock());
    const std::string addressee = telegram->GetAddresseeText();
    const bool noneOnSegmentZero = devices->CountSegmentDevices(0) == 0;
    for (int slot = 0; slot < CLoadObject::kMaxDevices; ++slot) {
      if (!devices->IsDeviceInUse(slot) || devices->GetNodeKind(slot) != CLoadObject::kNodeKindMember) continue;
      // A member named by its identity carries it as key, not as address.
      if (devices->GetAddressText(slot) != addressee && devices->GetDeviceKey(slot) != addressee) continue;
      const std::uint16_t state = devices->GetDeviceState(slot);
      const std::int64_t reason = state == CLoadObject::kStateNotInContact      ? 2
                                  : state == CLoadObject::kStateMonitoringEnded ? 3
                                                                                : 6;
      std::uint64_t parameter = static_cast<std::uint64_t>(slot);
      if (telegram->IsId(kMemberSegmentId) && noneOnSegmentZero) {
        // The segment goes above the low 16 bits: slot 5 on segment 2 gives 2 * 65536 + 5 =
        // 131077. With a device on segment 0 the slot stands alone.
        parameter |= static_cast<std::uint64_t>(devices->GetDeviceSegment(slot)) << 16;
      }
      // Several slots can match the same addressee, and each gets its own report.
      reports.emplace_back(parameter, reason);
    }
  }
  for (const auto& [parameter, reason] : reports) hx5m::PostToControl(message, parameter, reason);
}

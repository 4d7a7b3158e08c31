/*
 * Feeds the inherited tick with minutes that a controller announces by telegram and that are
 * counted down here in between. OnRequest081 stores the announced figure and runs a tick at once;
 * the tick fetches it through MinutesUntilSwitchOff, which lowers the stored figure for the next
 * one. The thread id is entered as hold partner in InitInstance and withdrawn in the destructor,
 * both under lock D.
 */
#include "agent/sequences/seq_member_shutdown.h"

#include "agent/state/segment_state.h"
#include "agent/state/service_state.h"
#include "agent/state/shutdown_sequence_table.h"
#include "common/records/config_data.h"
#include "common/telegram_header.h"

namespace {

constexpr std::uint8_t kCountdownId = 81;
constexpr int kMinuteSeconds = 60;

}  // namespace

CHx5mSeqMemberShutDown::CHx5mSeqMemberShutDown(hx5::ThreadId owner, int controllerIndex, Services services)
    : CHx5mSeqScheduleShutDown(owner, 0, controllerIndex, std::move(services)) {
  memberMinutes_ = kNoneMinutes;
}

CHx5mSeqMemberShutDown::~CHx5mSeqMemberShutDown() {
  hx5m::LockSegmentStateD();
  // Clears the entry only while it still holds this thread's id, so a successor entered for the
  // same index keeps its place.
  if (GetThreadId() != 0 && hx5m::FindHoldPartner(upsIndex_) == GetThreadId()) hx5m::SetHoldPartner(upsIndex_, 0);
  hx5m::UnlockSegmentStateD();
}

bool CHx5mSeqMemberShutDown::InitInstance() {
  hx5m::LockSegmentStateD();
  hx5m::SetHoldPartner(upsIndex_, GetThreadId());
  hx5m::UnlockSegmentStateD();
  return CHx5mSeqScheduleShutDown::InitInstance();
}

int CHx5mSeqMemberShutDown::ControllerIndexOf(const CHx5mTelegram& telegram) {
  const CHx5mConfigData* config = hx5m::GetConfigData();
  if (config == nullptr) return -1;
  for (int i = 0; i < hx5m::kSegmentStateCount; ++i) {
    const std::string address = config->GetManagerAddress(i);
    // Without this an empty sender name would match an unused slot.
    if (address.empty()) continue;
    if (address == telegram.GetSourceName() || address == telegram.GetSourceAddress()) return i;
  }
  return -1;
}

bool CHx5mSeqMemberShutDown::WantsRequest(const CHx5mTelegram& telegram) {
  if (!telegram.IsId(kCountdownId) || telegram.GetSenderKind() != hx5::telegram::kNodeKindControllerService) {
    return false;
  }
  // The socket thread has let only this member's controllers through; a
  // sender the settings name differently counts as the first controller.
  const int index = ControllerIndexOf(telegram);
  return (index < 0 ? 0 : index) == upsIndex_;
}

bool CHx5mSeqMemberShutDown::OnRequest081(CHx5mTelegram& telegram) {
  if (state_ == kHeld) return true;
  // The next own count then falls a full minute after the telegram. The switch-off and
  // application-end states keep their one-second ticks.
  if (state_ == kIdle || state_ == kCountingDown || state_ == kShutdownTaken) RestartTicks(kMinuteSeconds);
  const int minutes = telegram.GetPayloadU16(0);
  memberMinutes_ = minutes;
  // The idle case of Tick ignores 0, so the state moves on here and an announced 0 can reach the
  // switch-off branch.
  if (minutes <= kCountdownMinutes && state_ == kIdle) state_ = kCountingDown;
  hx5m::LockSegmentStateC();
  hx5m::SetSegmentFlagC(upsIndex_, minutes >= 0 && minutes <= kCountdownMinutes ? 1 : 0);
  hx5m::UnlockSegmentStateC();
  Tick();
  return true;
}

int CHx5mSeqMemberShutDown::MinutesUntilSwitchOff() {
  const int minutes = memberMinutes_;
  if (minutes == kNoneMinutes) {
    hx5m::LockSegmentStateC();
    hx5m::SetSegmentFlagC(upsIndex_, 0);
    hx5m::UnlockSegmentStateC();
    return minutes;
  }
  // The caller gets the figure before the decrement: after a telegram with 5 the immediate tick
  // sees 5, the next one 4. At 0 it stays 0.
  if (memberMinutes_ > 0) --memberMinutes_;
  return minutes;
}

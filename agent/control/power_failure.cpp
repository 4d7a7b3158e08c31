// Start and end of a UPS power failure (2336): the power-failure shutdown
// sequence of that UPS is made, told of further causes, or told that they
// ended; without a sequence the end is reported here. 2337 passes the
// alarm notice on to every thread.
#include <memory>

#include "agent/control/controller.h"
#include "agent/sequences/seq_powerfail_shutdown.h"
#include "agent/sequences/thread_broadcast.h"
#include "agent/state/segment_state.h"
#include "agent/state/shutdown_sequence_table.h"
#include "agent/ups/link_thread.h"
#include "agent/ups/member_records.h"
#include "alertlib/hxaact.h"
#include "common/alerts/alarm_tables.h"
#include "platform/diag_log.h"
#include "platform/time_source.h"

namespace {

constexpr std::uint32_t kPowerFailureBegan = 2537;
constexpr std::uint32_t kPowerFailureEnded = 2349;
constexpr std::uint32_t kSettleMs = 100;

}  // namespace

CHx5mShutdownServices CHx5mRorIzaduvaControl::ShutdownServicesWithDefaults() const {
  CHx5mShutdownServices services = Services().shutdown;
  if (!services.runCommand) {
    services.runCommand = [](const std::string& commandLine) { D_cm_ExecuteCommand(commandLine.c_str()); };
  }
  if (!services.isHurryUp) services.isHurryUp = [](int index) { return IsUpsEvent16Active(index); };
  return services;
}

std::uint32_t CHx5mRorIzaduvaControl::PowerFailureElapsed(int ups) const {
  // A member has no UPS link: its UPSes are the records its controllers
  // sent. A controller's own UPS is the link's record.
  if (IsMemberControl()) {
    const auto records = hx5m::GetMemberUpsRecords();
    return records ? records->GetSegmentAlarmElapsed(ups) : 0;
  }
  return link_ ? link_->GetOwnAlarmElapsed() : 0;
}

void CHx5mRorIzaduvaControl::OnPowerFailure(std::uint64_t maskParam, std::int64_t lParam) {
  const int mask = static_cast<int>(maskParam & 3);
  const int ups = static_cast<int>(lParam / 65536);
  const bool began = (lParam & 0xFFFF) != 0;
  hx5::DiagLogf(hx5::Severity::kInfo, "UPS power failure %s (mask %d, UPS %d)", began ? "began" : "ended", mask, ups);
  if (ups < 0 || ups >= hx5m::kShutdownSequenceSlots) {
    hx5::DiagLogf(hx5::Severity::kWarning, "Control: power failure of UPS %d ignored (no such UPS)", ups);
    return;
  }
  if (began) {
    StartPowerFailureSequence(mask, ups);
    hx5m::BroadcastThreadMessage(kPowerFailureBegan, maskParam, lParam);
    return;
  }
  hx5m::LockSegmentStateD();
  CHx5mSeqShutDown* sequence = hx5m::FindShutdownSequence(ups);
  if (sequence != nullptr && !sequence->IsEnded()) {
    sequence->PostMessageWithRetry(CHx5mSeqShutDown::kCauseEnded, static_cast<std::uint64_t>(mask), 0, 100);
    hx5::Sleep(kSettleMs);
    hx5m::UnlockSegmentStateD();
  } else {
    hx5m::UnlockSegmentStateD();
    SendPowerRestoredNotices(mask, ups);
  }
  hx5m::BroadcastThreadMessage(kPowerFailureEnded, maskParam, lParam);
}

void CHx5mRorIzaduvaControl::StartPowerFailureSequence(int mask, int ups) {
  hx5m::LockSegmentStateD();
  CHx5mSeqShutDown* running = hx5m::FindShutdownSequence(ups);
  if (running != nullptr && running->IsEnded()) {
    // Ended (a recovery) but not deleted yet: a new failure needs a new run.
    hx5m::LeaveShutdownSequence(ups, running);
    running = nullptr;
  }
  if (running != nullptr) {
    running->PostMessageWithRetry(CHx5mSeqShutDown::kCauseStarted, static_cast<std::uint64_t>(mask), 0, 100);
    hx5m::UnlockSegmentStateD();
    return;
  }
  const auto elapsed = static_cast<int>(PowerFailureElapsed(ups));
  auto sequence = std::make_unique<CHx5mSeqUmcUmmPowerfailShutdown>(GetThreadId(), mask, ups, elapsed,
                                                                    ShutdownServicesWithDefaults());
  const bool started = sequence->Entered() && StartChildThread(std::move(sequence));
  hx5m::UnlockSegmentStateD();
  // One that never entered the table is deleted outside lock D.
  sequence.reset();
  if (!started) {
    hx5::DiagLogf(hx5::Severity::kError, "Control: the power-failure shutdown of UPS %d cannot be started", ups);
  }
}

void CHx5mRorIzaduvaControl::SendPowerRestoredNotices(int mask, int ups) {
  auto post = [&](std::uint16_t code) {
    PostMessageWithRetry(CHx5mEventRecord::kMessage, 0, ups, 100, std::make_unique<CHx5mEventRecord>(code, 0, 0, 0));
  };
  if (mask == 1 || mask == 3) post(CHx5mSeqShutDown::kEventAlarm57Ended);
  if (mask == 2 || mask == 3) post(CHx5mSeqShutDown::kEventAlarm59Ended);
}

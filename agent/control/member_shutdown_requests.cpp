// The shutdowns an operator commands: reboot (29, message 2534), timer start
// (30, 2535) and shutdown (31, 2536) of the UPS group. A console sends them
// to its controller; the controller's member managers pass them on to the
// members, whose controls take them here as well.
//
// Only the first shutdown of a run goes ahead: the history line, written
// under the segment-state locks A and C, marks the shutdown as started, so
// a later command, a power failure or a schedule finds it decided.
#include <algorithm>
#include <memory>
#include <span>
#include <string>

#include "agent/bodies/body_fields.h"
#include "agent/control/controller.h"
#include "agent/members/manager.h"
#include "agent/members/manager_table.h"
#include "agent/sequences/seq_commanded_shutdown.h"
#include "agent/sequences/thread_broadcast.h"
#include "agent/state/segment_state.h"
#include "agent/state/service_state.h"
#include "agent/state/shared_records.h"
#include "agent/state/stop_start_result.h"
#include "common/records/shutdown_history.h"
#include "common/telegram_header.h"
#include "platform/diag_log.h"
#include "platform/diag_log_limit.h"

namespace {

constexpr std::uint8_t kRefused = 3;
constexpr std::uint8_t kNotStarted = 10;

// What each command is, by the message that brought it.
struct MemberShutdownKind {
  std::uint32_t message;
  std::uint8_t telegramId;
  int historyKind;
  int settingsLogKind;
  std::uint32_t toMemberManagers;
};

constexpr MemberShutdownKind kKinds[] = {
    {2534, 29, kShutdownReasonReboot, kRunShortShutdown, CHx5mSeqUmcUmmMemberManager::kRebootCommand},
    {2535, 30, kShutdownReasonTimer, kRunLongShutdown, CHx5mSeqUmcUmmMemberManager::kTimerShutdownCommand},
    {2536, 31, kShutdownReasonCommand, kRunPermanentShutdown, CHx5mSeqUmcUmmMemberManager::kShutdownCommand},
};

const MemberShutdownKind* KindOf(std::uint32_t message) {
  for (const MemberShutdownKind& kind : kKinds) {
    if (kind.message == message) return &kind;
  }
  return nullptr;
}

std::unique_ptr<CHx5mSeqCommandedShutdown> MakeSequence(std::uint8_t telegramId, hx5::ThreadId owner,
                                                        std::span<const std::uint8_t> payload, int index,
                                                        const CHx5mShutdownServices& services) {
  switch (telegramId) {
    case 29:
      return std::make_unique<CHx5mSeqUmcUmmShortShutdown>(owner, payload, index, services);
    case 30:
      return std::make_unique<CHx5mSeqUmcUmmLongShutdown>(owner, payload, index, services);
    default:
      return std::make_unique<CHx5mSeqUmcUmmPermShutdown>(owner, payload, index, services);
  }
}

}  // namespace

bool CHx5mRorIzaduvaControl::IsMemberShutdownRequest(std::uint32_t message) { return KindOf(message) != nullptr; }

void CHx5mRorIzaduvaControl::OnMemberShutdownRequest(hx5::ThreadMessage& message) {
  const MemberShutdownKind* kind = KindOf(message.message);
  std::unique_ptr<CHx5mTelegram> request = message.object.Take<CHx5mTelegram>();
  if (kind == nullptr || !request) {
    hx5::DiagLogf(hx5::Severity::kError, "Control: shutdown command %u came without its telegram; ignored",
                  static_cast<unsigned>(message.message));
    return;
  }
  if (!request->IsId(kind->telegramId)) {
    hx5::DiagLogf(hx5::Severity::kError, "Control: telegram %u came as shutdown command %u; not answered",
                  static_cast<unsigned>(request->GetId()), static_cast<unsigned>(message.message));
    return;
  }
  const unsigned id = kind->telegramId;

  // Refusals are logged at most once a minute per sender: a peer can
  // send them as often as it likes.
  const std::string sender = request->GetSourceAddress() + ":" + std::to_string(request->GetSourcePort());
  if (const int readiness = GetUpsReadiness(); readiness != 0) {
    hx5::DiagLogLimitedf(hx5::Severity::kWarning, sender, "shutdown command: UPS not ready",
                         "Control: shutdown command %u from %s refused with %d: the UPS is not ready", id,
                         sender.c_str(), readiness);
    Answer(std::move(request), static_cast<std::uint8_t>(readiness));
    return;
  }
  if (!request->Execute(*this)) {
    // The check has shaped the answer (8: the access code is wrong).
    if (request->IsRequest()) request->PrepareReply(kRefused);
    hx5::DiagLogLimitedf(hx5::Severity::kWarning, sender, "shutdown command: check failed",
                         "Control: shutdown command %u from %s refused with %u", id, sender.c_str(),
                         static_cast<unsigned>(request->GetResult()));
    SendTelegramQueued(std::move(request), false);
    return;
  }

  // A member shuts down for the controller that sent the command, which
  // is its entry among the managers; a controller's own UPS and timing are
  // always those of index 0, whichever manager entry the console has.
  const int index = IsMemberControl() ? hx5m::bodies::SenderManagerIndex(*request) : 0;
  bool alreadyStarted = false;
  {
    hx5m::SegmentDecisionLock lock;
    alreadyStarted = hx5m::IsShutdownStarted();
    if (!alreadyStarted) {
      hx5m::WriteShutdownHistory(kind->historyKind, index);
      hx5m::MarkSegmentDecided(index);
    }
  }
  if (alreadyStarted) {
    hx5::DiagLogLimitedf(hx5::Severity::kInfo, sender, "shutdown command: already started",
                         "Control: shutdown command %u from %s refused: a shutdown has started already", id,
                         sender.c_str());
    Answer(std::move(request), kRefused);
    return;
  }

  const std::size_t received = request->DataLength() > hx5::telegram::kPayloadOffset
                                   ? request->DataLength() - hx5::telegram::kPayloadOffset
                                   : 0;
  const std::span<const std::uint8_t> payload(
      request->Payload(), std::min(received, static_cast<std::size_t>(request->GetPayloadSize())));
  auto sequence = MakeSequence(kind->telegramId, GetThreadId(), payload, index, ShutdownServicesWithDefaults());
  const CHx5mSeqCommandedShutdown::Parameters parameters = sequence->GetParameters();
  if (!StartChildThread(std::move(sequence))) {
    // Nothing will shut this PC down: a power failure or a later command
    // must still be able to.
    {
      hx5m::SegmentDecisionLock lock;
      hx5m::SetShutdownStarted(false);
      hx5m::ClearSegmentDecided(index);
    }
    hx5::DiagLogf(hx5::Severity::kError,
                  "Control: the shutdown sequence of command %u cannot be started; the shutdown is called off", id);
    Answer(std::move(request), kNotStarted);
    return;
  }
  // Before anything can answer: the members' answers come after the
  // broadcast below, the UPS's result after this thread has returned.
  if (!IsMemberControl()) StartMemberShutdownLog(kind->settingsLogKind);
  hx5m::MemberCommandParameters kept{};
  std::copy(parameters.begin(), parameters.end(), kept.begin());
  hx5m::KeepMemberCommand(kind->telegramId, kept);
  hx5m::BroadcastThreadMessage(kind->toMemberManagers, 0, 0, false);
  hx5::DiagLogf(hx5::Severity::kInfo, "Control: shutdown command %u from %s accepted (UPS %d)", id, sender.c_str(),
                index);
  Answer(std::move(request), 0);
}

/*
 * Announces the end of monitoring by sending the same telegram kSends times, one per timer tick,
 * and then quits. The base class holds the counting and the payload; the derived class changes
 * only whom the telegram is addressed to. No reply is awaited, so the repeats are the only
 * provision against a lost telegram.
 */
#include "agent/peers/end_monitor.h"

#include <utility>

#include "agent/routing/telegram_of_id.h"
#include "agent/state/control_flags.h"

namespace {

constexpr std::size_t kValue0Field = 0;
constexpr std::size_t kValue1Field = 2;
constexpr std::size_t kOwnKindField = 4;

}  // namespace

CHx5mSeqUmcUdmEndMonitor::CHx5mSeqUmcUdmEndMonitor(hx5::ThreadId owner, std::uint16_t value0,
                                                   std::uint16_t value1, Manager manager)
    : CHx5mSeqBase(owner), value0_(value0), value1_(value1), manager_(manager) {
  AddStep(kSendStep);
}

bool CHx5mSeqUmcUdmEndMonitor::InitInstance() {
  const auto period = static_cast<std::uint32_t>(GetStaggerDelay());
  // The timer delivers kSendStep, so each tick arrives as an ordinary message and the thread stays
  // free between sends.
  timerId_ = CreateTimer(period, kSendStep, 0);
  return CHx5mSeqBase::InitInstance();
}

void CHx5mSeqUmcUdmEndMonitor::OnThreadMessage(hx5::ThreadMessage& message) {
  if (message.message == kSendStep) {
    OnSendStep();
    return;
  }
  CHx5mSeqBase::OnThreadMessage(message);
}

void CHx5mSeqUmcUdmEndMonitor::OnSendStep() {
  // Ticks queued behind the last send end nothing more.
  if (sent_ >= kSends) return;
  auto telegram = CHx5mTelegramOfId::Create(kMonitoringEndedId);
  if (telegram) {
    telegram->SetPayloadU16(kValue0Field, value0_);
    telegram->SetPayloadU16(kValue1Field, value1_);
    telegram->SetPayloadU16(kOwnKindField, hx5m::GetOwnNodeKind());
    Address(*telegram);
    telegram->Build();
    SendTelegram(std::move(telegram), /*waitForReply=*/false, /*immediate=*/true);
  }
  // A round whose telegram could not be created counts too, so the sequence ends even if nothing
  // could be sent.
  if (++sent_ < kSends) return;
  StopAllTimers();
  timerId_ = 0;
  PostQuit(0);
}

void CHx5mSeqUmcUdmEndMonitor::Address(CHx5mTelegram& telegram) {
  if (manager_ == Manager::kConsole) {
    telegram.AddressToConsole();
  } else {
    telegram.AddressToDomainMonitor();
  }
}

CHx5mSeqUmmUmcEndMonitor::CHx5mSeqUmmUmcEndMonitor(hx5::ThreadId owner, std::uint16_t value0,
                                                   std::uint16_t value1, Target target)
    : CHx5mSeqUmcUdmEndMonitor(owner, value0, value1), target_(std::move(target)) {}

// Replaces the choice between console and domain monitor with one given controller.
void CHx5mSeqUmmUmcEndMonitor::Address(CHx5mTelegram& telegram) {
  telegram.AddressToController(target_.address, target_.port, target_.controllerName, target_.identity);
}

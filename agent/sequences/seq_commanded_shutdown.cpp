/*
 * Copies an operator command's parameter block at construction, lists the two closing steps, and
 * sends the copy to the UPS link when the inherited run requests the switch-off.
 */
#include "agent/sequences/seq_commanded_shutdown.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "agent/state/thread_ids.h"

CHx5mSeqCommandedShutdown::CHx5mSeqCommandedShutdown(hx5::ThreadId owner, std::span<const std::uint8_t> payload,
                                                     bool withWord, int index, std::uint32_t linkRequest,
                                                     Services services)
    : CHx5mSeqShutDown(owner, 0, index, 0, std::move(services)), linkRequest_(linkRequest) {
  // The limit is 54 bytes with the word and 52 without. A shorter payload is copied as far as it
  // goes and the rest stays zero, so 52 bytes with withWord set leave the word at 0.
  const std::size_t take = std::min(payload.size(), withWord ? kParametersSize : kBlockSize);
  std::copy_n(payload.begin(), take, parameters_.begin());
  for (std::uint32_t step : {kStepBeginShutdown, kStepEnd}) AddStep(step);
}

void CHx5mSeqCommandedShutdown::OnThreadMessage(hx5::ThreadMessage& message) {
  if (message.message == kCauseStarted || message.message == kCauseEnded) return;
  CHx5mSeqShutDown::OnThreadMessage(message);
}

void CHx5mSeqCommandedShutdown::RequestUpsShutdown() {
  // The link owns what it is sent; a member has no link and drops it.
  auto block = std::make_unique<std::vector<std::uint8_t>>(parameters_.begin(), parameters_.end());
  hx5m::PostToProtocol(linkRequest_, 0, 0, std::move(block));
}

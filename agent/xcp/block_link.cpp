/*
 * Sends commands to a serial UPS and checks what comes back. RequestBlock screens the port and the
 * command, then repeats ExchangeBlock until one attempt succeeds, the tries run out or the link
 * stops. Both share the reply buffer, the text of the last failure and the mark that an answer's
 * rest may still arrive, so an attempt depends on how the previous one ended.
 */
#include "agent/xcp/block_link.h"

#include <utility>

#include "platform/diag_log.h"

namespace hx5::xcp {

XcpBlockLink::XcpBlockLink(XcpPort& port, UpsCommandTable& table, Hooks hooks)
    : port_(port), table_(table), hooks_(std::move(hooks)) {}

bool XcpBlockLink::Fail(std::string reason) {
  lastFailure_ = std::move(reason);
  return false;
}

bool XcpBlockLink::ExchangeBlock(std::uint8_t command, std::span<const std::uint8_t> data,
                                 bool wantReply, std::uint8_t expectedType) {
  if (!port_.IsUsable()) {
    hooks_.portFailed();
    return Fail("port not usable");
  }
  const UpsCommand* entry = table_.FindUsable(command);
  if (entry == nullptr) return Fail("command not usable");

  // Late bytes of the previous answer must go before anything is sent, or they could be read as
  // the start of the next answer.
  if (leftovers_) {
    DiscardLeftovers(port_, InterByteGapMs(baud_, timings_.minGapMs));
    leftovers_ = false;
  }
  if (entry->Has(kNeedsAuthorisation)) {
    // The UPS does not answer this frame; the pause gives it time to take it.
    RunExchange(port_, BuildRequest(kAuthorisationCommand, authorisationCode_), false, timings_, answer_);
    hooks_.pause(kAuthorisationPauseMs);
  }

  const auto request = BuildRequest(command, data);
  if (request.empty()) return Fail("request too long");
  const bool acknowledged = entry->Has(kAnswersWithAcknowledgement);
  const bool awaitAnswer = wantReply || acknowledged;
  // Without a wanted reply, the only answer looked for is an acknowledgement.
  const AnswerKind kind{command, wantReply ? expectedType : kAcknowledgementType};
  const ExchangeOutcome outcome = RunExchange(port_, request, awaitAnswer, timings_, answer_, kind);
  if (outcome == ExchangeOutcome::kSent) return true;
  // A cut-short answer still goes to the parser, which tells a broken answer from a whole block of
  // another kind.
  if (outcome != ExchangeOutcome::kAnswered && outcome != ExchangeOutcome::kCutShort) {
    return Fail(ExchangeOutcomeText(outcome));
  }

  const ParsedAnswer parsed = ParseAnswer(answer_, kind, reply_);
  if (!parsed.complete) {
    leftovers_ = true;
    // A whole answer of another kind and nothing else: the UPS's own.
    if (!parsed.otherKindOnly) return Fail(ExchangeOutcomeText(ExchangeOutcome::kCutShort));
  } else if (parsed.error != ReplyError::kNone) {
    return Fail(ReplyErrorText(parsed.error));
  }
  // A block of another kind also gets this far, and is refused here when an acknowledgement was
  // due.
  if (!wantReply && !IsAcknowledgement(reply_, command)) return Fail("not acknowledged");
  return true;
}

bool XcpBlockLink::RequestBlock(std::uint8_t command, std::span<const std::uint8_t> data,
                                bool wantReply, std::uint8_t expectedType, int tries) {
  bool succeeded = false;
  if (!port_.IsUsable()) {
    hooks_.portFailed();
    Fail("port not usable");
  } else if (table_.FindUsable(command) == nullptr) {
    // Not a fault of the link: the UPS did not list it.
    lastFailure_ = "command not usable";
    // Returns before the streak handling below, so failing_ is neither set nor cleared.
    return false;
  } else {
    // Stays as the reason when the link stops before the first attempt.
    lastFailure_ = "stopped";
    for (int attempt = 0; attempt < tries && hooks_.running(); ++attempt) {
      // Clears the type left by an earlier request, so it cannot pass for this one's answer.
      reply_.type = 0;
      if (ExchangeBlock(command, data, wantReply, expectedType)) {
        succeeded = !wantReply || reply_.type == expectedType;
        if (!succeeded) Fail("block type " + std::to_string(reply_.type));
        break;
      }
    }
  }
  if (succeeded) {
    failing_ = false;
  } else if (!hooks_.running()) {
    // A stop is no fault of the UPS.
  } else if (!failing_) {
    failing_ = true;
    DiagLogf(Severity::kWarning, "UPS command %02X failed: %s", command, lastFailure_.c_str());
  }
  return succeeded;
}

}  // namespace hx5::xcp

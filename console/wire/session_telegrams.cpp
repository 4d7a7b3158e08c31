/*
 * Lays out the console's session telegrams as chains of writes into zeroed payloads, and reads
 * single words back out of two received ones. Each function stands alone and keeps no state, so
 * the order in which telegrams go out is the caller's matter. Offsets differ even between
 * telegrams with the same content.
 */
#include "console/wire/session_telegrams.h"

#include "common/telegram_header.h"
#include "console/wire/telegram_ids.h"

namespace hx5console::wire {

namespace {

using hx5::telegram::kNodeKindConsole;
using hx5::telegram::kNodeKindControllerService;
using hx5::telegram::kTextSize;

}  // namespace

Payload EncodeStartNotice(std::string_view localAddress, std::uint16_t localPort) {
  return PayloadWriter(kStartNoticeSize)
      .U16(2, kNodeKindConsole)
      .Text(4, kTextSize, localAddress)
      .U16(36, localPort)
      .Take();
}

// Kind, address and port sit two bytes further on than in the start notice: 4, 6 and 38 against 2,
// 4 and 36.
Payload EncodeEndNotice(std::string_view localAddress, std::uint16_t localPort) {
  return PayloadWriter(kEndNoticeSize)
      .U16(4, kNodeKindConsole)
      .Text(6, kTextSize, localAddress)
      .U16(38, localPort)
      .Take();
}

// Completion sets the last two words to 1 and 2; otherwise both are 0.
Payload EncodeConfigChanged(bool wizardCompleted) {
  return PayloadWriter(kConfigChangedSize)
      .U16(2, kNodeKindConsole)
      .U16(4, kAllIndexes)
      .U16(6, kNodeKindControllerService)
      .U16(8, wizardCompleted ? 1 : 0)
      .U16(10, wizardCompleted ? 2 : 0)
      .Take();
}

Payload EncodeSequenceEnd(bool cancelled) {
  const std::uint16_t flag = cancelled ? 1 : 0;
  return PayloadWriter(kSequenceEndSize).U16(0, flag).U16(2, flag).Take();
}

// Only the value 1 counts as cancelled, so an empty payload, read as 0, means not cancelled.
bool DecodeSequenceCancelled(std::span<const std::uint8_t> payload) { return PayloadReader(payload).U16(0) == 1; }

Payload EncodeAuthenticate(const AccessCodeField& code) {
  return PayloadWriter(kAuthenticateSize).Bytes(4, code).Bytes(54, code).Take();
}

Payload EncodeAccessCodeChange(CodeTarget target, std::uint16_t targetIndex, const AccessCodeField& current,
                               const AccessCodeField& replacement) {
  // The two codes use the offsets of EncodeAuthenticate, but here their order matters: the current
  // code at 4, the new one at 54.
  return PayloadWriter(kAccessCodeChangeSize)
      .U16(0, static_cast<std::uint16_t>(target))
      .U16(2, targetIndex)
      .Bytes(4, current)
      .Bytes(54, replacement)
      .Take();
}

std::uint16_t DecodeMonitoringEndedKind(std::span<const std::uint8_t> payload) {
  return PayloadReader(payload).U16(4);
}

// The kind fills the last word of the 10 bytes, after four index words of 0xFFFF.
Payload EncodeCancelNotice(CancelledKind kind) {
  return PayloadWriter(kCancelNoticeSize)
      .U16(0, kAllIndexes)
      .U16(2, kAllIndexes)
      .U16(4, kAllIndexes)
      .U16(6, kAllIndexes)
      .U16(8, static_cast<std::uint16_t>(kind))
      .Take();
}

}  // namespace hx5console::wire

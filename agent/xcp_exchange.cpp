/*
 * Carries one request over an XcpPort and gathers the answer chunk by chunk until IsAnswerFinished
 * accepts it, a wait runs out or the buffer is full. Nothing is kept between calls, and after a
 * failed read or a cut-short answer the caller's vector still holds the bytes that came in.
 */
#include "agent/xcp_exchange.h"

#include <algorithm>

#include "common/xcp_frame.h"

namespace hx5::xcp {

// At 300 baud this gives 30000 / 300 = 100 ms; at 19200 it gives 2 ms, so a minimum of 40 wins. A
// rate of 0 would divide by zero.
std::uint32_t InterByteGapMs(std::uint32_t baud, std::uint32_t minGapMs) {
  if (baud == 0) return minGapMs;
  // 10 bits a character (8N1); rounded up.
  const std::uint32_t threeCharactersMs = (3u * 10u * 1000u + baud - 1) / baud;
  return std::max(minGapMs, threeCharactersMs);
}

const char* ExchangeOutcomeText(ExchangeOutcome outcome) {
  switch (outcome) {
    case ExchangeOutcome::kAnswered: return "answered";
    case ExchangeOutcome::kSent: return "sent";
    case ExchangeOutcome::kSendFailed: return "send failed";
    case ExchangeOutcome::kNoAnswer: return "no answer";
    case ExchangeOutcome::kCutShort: return "answer cut short";
    case ExchangeOutcome::kReadFailed: return "read failed";
  }
  return "unknown";
}

ExchangeOutcome RunExchange(XcpPort& port, std::span<const std::uint8_t> request, bool awaitAnswer,
                            std::uint32_t baud, const ExchangeTimings& timings,
                            std::vector<std::uint8_t>& answer) {
  answer.clear();
  // Bytes left from an earlier, broken answer would be taken for this one.
  port.FlushInput();
  if (!port.Write(request)) return ExchangeOutcome::kSendFailed;
  if (!awaitAnswer) return ExchangeOutcome::kSent;

  const std::uint32_t gapMs = InterByteGapMs(baud, timings.minGapMs);
  std::uint8_t chunk[256];
  while (answer.size() < kReplyCapacity) {
    const std::size_t room = std::min(sizeof chunk, kReplyCapacity - answer.size());
    // The wait starts afresh with each read, so it bounds the silence between bytes and not the
    // length of the whole answer.
    const long count = port.ReadWithin({chunk, room}, answer.empty() ? timings.firstByteMs : gapMs);
    if (count < 0) return ExchangeOutcome::kReadFailed;
    if (count == 0) return answer.empty() ? ExchangeOutcome::kNoAnswer : ExchangeOutcome::kCutShort;
    answer.insert(answer.end(), chunk, chunk + count);
    if (IsAnswerFinished(answer)) return ExchangeOutcome::kAnswered;
  }
  return ExchangeOutcome::kAnswered;  // full buffer: the parser decides
}

}  // namespace hx5::xcp

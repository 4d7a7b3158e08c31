// One request/answer exchange with a serial UPS: drop stale input, send the
// request, and collect the answer until the block with the last-block bit
// is in. Silence ends the wait only when it lasts longer than the answer
// time-out, so a UPS that pauses between the blocks of one answer is still
// heard out. Blocks of another kind than the request asked for (the late
// rest of an earlier answer) are not part of the answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "common/xcp_frame.h"

namespace hx5::xcp {

// The few port operations the link needs, so it runs over the serial port
// or over a scripted fake in tests.
class XcpPort {
 public:
  virtual ~XcpPort() = default;
  // False once the port has failed or hung up.
  virtual bool IsUsable() = 0;
  virtual bool FlushInput() = 0;
  virtual bool Write(std::span<const std::uint8_t> bytes) = 0;
  // Waits up to timeoutMs for bytes and reads those that arrived, at most
  // buffer.size(): the count, 0 when none came in time, -1 on failure.
  virtual long ReadWithin(std::span<std::uint8_t> buffer, std::uint32_t timeoutMs) = 0;
  // Line control for rate changes; results are not relied on.
  virtual bool SetBaud(std::uint32_t baud) = 0;
  virtual bool ClearBreak() = 0;
  virtual bool FlushOutput() = 0;
};

struct ExchangeTimings {
  // The longest silence within an exchange: before the first byte of the
  // answer and between any two later ones.
  std::uint32_t firstByteMs = 500;
  // The quiet time after which the rest of an answer that stopped short is
  // taken as over, before the next request goes out.
  std::uint32_t minGapMs = 40;
};

// The quiet time at baud: never shorter than three character times.
std::uint32_t InterByteGapMs(std::uint32_t baud, std::uint32_t minGapMs);

// The blocks that answer a request: those of the type its command answers
// with (any type when 0) and the acknowledgements or refusals (type 9) that
// name the command.
struct AnswerKind {
  std::uint8_t command = 0;
  std::uint8_t type = 0;
};
bool BelongsTo(const AnswerKind& kind, std::uint8_t type, std::span<const std::uint8_t> data);

struct ParsedAnswer {
  // The last block of the answer is in.
  bool complete = false;
  // kNone when complete and every block of the answer passed its checks.
  ReplyError error = ReplyError::kIncomplete;
  // No block of the answer came, but a whole answer of another kind did:
  // reply holds that one, so the caller can refuse its type.
  bool otherKindOnly = false;
};
// Joins the blocks of the answer to kind found in received into reply.
// Bytes other than AB where a block should start are skipped; whole blocks
// of another kind (checksum right) are passed over; any fault of a block
// of the answer fails the answer, which still runs to its last block.
ParsedAnswer ParseAnswer(std::span<const std::uint8_t> received, const AnswerKind& kind, XcpReply& reply);

enum class ExchangeOutcome {
  kAnswered,    // the answer's last block is in (the parser still judges it)
  kSent,        // no answer was awaited
  kSendFailed,
  kNoAnswer,    // nothing within the answer time-out
  kCutShort,    // silence before the answer's last block
  kReadFailed,
};
const char* ExchangeOutcomeText(ExchangeOutcome outcome);

// Sends request and, when awaitAnswer, collects what arrives (at most the
// reply capacity) into answer, until the answer to kind is complete.
ExchangeOutcome RunExchange(XcpPort& port, std::span<const std::uint8_t> request, bool awaitAnswer,
                            const ExchangeTimings& timings, std::vector<std::uint8_t>& answer,
                            const AnswerKind& kind = {});

// Reads off and drops input until the line has been quiet for quietMs (at
// most a reply buffer's worth): the rest of an answer that stopped short.
void DiscardLeftovers(XcpPort& port, std::uint32_t quietMs);

}  // namespace hx5::xcp

/*
 * Sends one request over the port and gathers the reply bytes until the block that ends the answer
 * is in. RunExchange re-parses the whole buffer after each read, but only to know when to stop:
 * its scratch reply is dropped, so the bytes in answer still need parsing for their data and
 * verdict. ParseAnswer keeps no state between calls, and BelongsTo tells it which blocks count.
 * DiscardLeftovers drains what a broken-off answer may still send.
 */
#include "agent/xcp/exchange.h"

#include <algorithm>

namespace hx5::xcp {

// At 300 baud three characters take 100 ms, which beats a minimum of 40; at 2400 baud 12.5 rounds
// up to 13 and the 40 stands. A baud of 0 would divide by zero, so it gives the minimum.
std::uint32_t InterByteGapMs(std::uint32_t baud, std::uint32_t minGapMs) {
  if (baud == 0) return minGapMs;
  // 10 bits a character (8N1); rounded up.
  const std::uint32_t threeCharactersMs = (3u * 10u * 1000u + baud - 1) / baud;
  return std::max(minGapMs, threeCharactersMs);
}

bool BelongsTo(const AnswerKind& kind, std::uint8_t type, std::span<const std::uint8_t> data) {
  if (kind.type == 0) return true;
  // An acknowledgement or refusal names the command it answers.
  if (type == kAcknowledgementType) return data.size() >= 2 && data[1] == kind.command;
  return type == kind.type;
}

ParsedAnswer ParseAnswer(std::span<const std::uint8_t> received, const AnswerKind& kind, XcpReply& reply) {
  ParsedAnswer parsed;
  reply.type = 0;
  reply.length = 0;
  ReplyError error = ReplyError::kNone;
  // The first fault wins; later ones do not replace it.
  const auto fail = [&error](ReplyError fault) {
    if (error == ReplyError::kNone) error = fault;
  };
  std::size_t blocks = 0;
  bool answerStarted = false;
  // The last whole answer of another kind, for a UPS that answers with a
  // wrong type.
  XcpReply other;
  std::size_t otherBlocks = 0;
  bool otherComplete = false;

  std::size_t position = 0;
  while (position < received.size()) {
    if (received[position] != kStartByte) {
      ++position;
      continue;
    }
    // A partial header or block at the end is left for a later call that has more bytes.
    if (received.size() - position < 4) break;
    const std::uint8_t type = received[position + 1];
    const std::size_t count = received[position + 2];
    const std::uint8_t sequence = received[position + 3];
    const bool last = (sequence & kLastBlockBit) != 0;
    const std::size_t number = sequence & ~kLastBlockBit;
    if (type < kMinBlockType || type > kMaxBlockType || count < 1 || count > kMaxBlockData) {
      // No block can be told apart here: the answer fails, and the search
      // for its last block goes on after this start byte.
      fail(type < kMinBlockType || type > kMaxBlockType ? ReplyError::kBadType : ReplyError::kBadLength);
      answerStarted = true;
      ++position;
      continue;
    }
    const std::size_t blockSize = count + kBlockOverhead;
    if (received.size() - position < blockSize) break;
    const auto block = received.subspan(position, blockSize);
    const auto data = block.subspan(4, count);
    // Steps over the whole block before judging it, so a start byte inside its data is not taken
    // for a new block.
    position += blockSize;
    const bool checksumRight = Checksum(block.first(blockSize - 1)) == block[blockSize - 1];

    // A block with a wrong checksum cannot be relied on to name its type, so it counts against the
    // awaited answer.
    if (checksumRight && !BelongsTo(kind, type, data)) {
      // Block 1 starts a new answer of the other kind; a gap in the numbers or an overflow drops
      // the one being joined.
      if (number == 1) {
        other.length = 0;
        otherBlocks = 0;
      }
      if (number == otherBlocks + 1 && other.length + count <= kReplyCapacity) {
        std::copy(data.begin(), data.end(), other.data.begin() + other.length);
        other.length = static_cast<std::uint16_t>(other.length + count);
        other.type = type;
        ++otherBlocks;
        otherComplete = last;
      } else {
        otherBlocks = 0;
        otherComplete = false;
      }
      continue;
    }

    answerStarted = true;
    if (!checksumRight) {
      fail(ReplyError::kBadChecksum);
    } else if (number != blocks + 1) {
      fail(ReplyError::kBadSequence);
    } else if (reply.length + count > kReplyCapacity) {
      fail(ReplyError::kOverflow);
    } else if (error == ReplyError::kNone) {
      std::copy(data.begin(), data.end(), reply.data.begin() + reply.length);
      reply.length = static_cast<std::uint16_t>(reply.length + count);
      reply.type = type;
    }
    // Faulty blocks count too, so after a bad checksum in block 2, block 3 still has the expected
    // number.
    ++blocks;
    if (last) {
      parsed.complete = true;
      parsed.error = error;
      return parsed;
    }
  }
  parsed.error = error == ReplyError::kNone ? ReplyError::kIncomplete : error;
  // complete stays false and the error stays kIncomplete here; otherKindOnly alone tells that
  // reply was filled.
  if (!answerStarted && otherComplete) {
    reply = other;
    parsed.otherKindOnly = true;
  }
  return parsed;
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
                            const ExchangeTimings& timings, std::vector<std::uint8_t>& answer,
                            const AnswerKind& kind) {
  answer.clear();
  // Bytes left from an earlier answer would be taken for this one.
  port.FlushInput();
  if (!port.Write(request)) return ExchangeOutcome::kSendFailed;
  if (!awaitAnswer) return ExchangeOutcome::kSent;

  std::uint8_t chunk[256];
  XcpReply scratch;
  while (answer.size() < kReplyCapacity) {
    // Caps the read so that answer does not grow past kReplyCapacity.
    const std::size_t room = std::min(sizeof chunk, kReplyCapacity - answer.size());
    // The time-out starts afresh for each read, so a slow answer may take longer than firstByteMs
    // in total.
    const long count = port.ReadWithin({chunk, room}, timings.firstByteMs);
    if (count < 0) return ExchangeOutcome::kReadFailed;
    if (count == 0) return answer.empty() ? ExchangeOutcome::kNoAnswer : ExchangeOutcome::kCutShort;
    answer.insert(answer.end(), chunk, chunk + count);
    // A whole answer of another kind does not end the wait; if nothing else comes, the silence
    // gives kCutShort.
    if (ParseAnswer(answer, kind, scratch).complete) return ExchangeOutcome::kAnswered;
  }
  return ExchangeOutcome::kAnswered;  // full buffer: the parser decides
}

void DiscardLeftovers(XcpPort& port, std::uint32_t quietMs) {
  std::uint8_t chunk[256];
  std::size_t dropped = 0;
  // The cap ends the loop on a line that does not go quiet; a read failure ends it too.
  while (dropped < kReplyCapacity) {
    const long count = port.ReadWithin(chunk, quietMs);
    if (count <= 0) break;
    dropped += static_cast<std::size_t>(count);
  }
  port.FlushInput();
}

}  // namespace hx5::xcp

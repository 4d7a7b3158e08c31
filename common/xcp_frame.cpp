/*
 * Builds and checks the frames of a serial-style exchange of requests and answers. A request is a
 * start byte, a length, a command, data and a checksum; an answer is one or more numbered blocks,
 * each with its own checksum, the last one flagged. BuildRequest and ParseReply serve the asking
 * side, ScanRequest and BuildAnswer the answering side. No state is kept between calls, so callers
 * hold the received bytes and pass them in again as more arrive.
 */
#include "common/xcp_frame.h"

#include <algorithm>

namespace hx5::xcp {

std::uint8_t Checksum(std::span<const std::uint8_t> bytes) {
  unsigned sum = 0;
  for (std::uint8_t byte : bytes) sum += byte;
  // Chosen so that all bytes plus the checksum add up to 0 modulo 256: a sum of 0x1F0 gives 0x10.
  // A low byte of 0 gives 0x100, which the cast turns into 0.
  return static_cast<std::uint8_t>(0x100 - (sum & 0xFF));
}

std::vector<std::uint8_t> BuildRequest(std::uint8_t command, std::span<const std::uint8_t> data) {
  // Too much data gives an empty vector, which no valid frame can be.
  if (data.size() > kMaxRequestData) return {};
  std::vector<std::uint8_t> frame;
  frame.reserve(data.size() + 4);
  frame.push_back(kStartByte);
  // The length counts the command and the data: three data bytes give length 4 and a frame of 7
  // bytes.
  frame.push_back(static_cast<std::uint8_t>(data.size() + 1));
  frame.push_back(command);
  frame.insert(frame.end(), data.begin(), data.end());
  frame.push_back(Checksum(frame));
  return frame;
}

ScannedRequest ScanRequest(std::span<const std::uint8_t> stream, std::size_t maxData) {
  ScannedRequest scan;
  std::size_t start = 0;
  while (start < stream.size() && stream[start] != kStartByte) ++start;
  // Bytes before the start byte can be dropped even when the frame is still incomplete; the start
  // byte itself stays for the next scan.
  scan.consumed = start;
  if (stream.size() - start < 2) return scan;
  const std::size_t length = stream[start + 1];
  if (length == 0 || length > maxData + 1) {
    // No command byte, or longer than any request: not a frame; drop the
    // start byte and look further.
    scan.result = RequestScan::kBadChecksum;
    scan.consumed = start + 1;
    return scan;
  }
  // Start byte, length byte and checksum come on top of the counted bytes.
  const std::size_t frameSize = length + 3;
  if (stream.size() - start < frameSize) return scan;
  const auto frame = stream.subspan(start, frameSize);
  // From here the whole frame is used up, even if its checksum is wrong, whereas a bad length
  // above costs only the start byte.
  scan.consumed = start + frameSize;
  if (Checksum(frame.first(frameSize - 1)) != frame[frameSize - 1]) {
    scan.result = RequestScan::kBadChecksum;
    return scan;
  }
  scan.result = RequestScan::kFrame;
  scan.command = frame[2];
  scan.data.assign(frame.begin() + 3, frame.end() - 1);
  return scan;
}

std::vector<std::uint8_t> BuildAnswer(std::uint8_t type, std::span<const std::uint8_t> data,
                                      std::size_t maxPerBlock) {
  if (type < kMinBlockType || type > kMaxBlockType) return {};
  if (data.empty() || data.size() > kReplyCapacity) return {};
  // A size of 0 would divide by zero below and keep the loop from advancing.
  maxPerBlock = std::clamp<std::size_t>(maxPerBlock, 1, kMaxBlockData);
  // Rounds up to whole blocks: 20 bytes at 8 per block give 27 / 8 = 3. More blocks than the
  // number field can count are refused.
  if ((data.size() + maxPerBlock - 1) / maxPerBlock > kMaxBlockNumber) return {};
  std::vector<std::uint8_t> answer;
  std::uint8_t number = 1;
  for (std::size_t offset = 0; offset < data.size(); offset += maxPerBlock, ++number) {
    const std::size_t count = std::min(maxPerBlock, data.size() - offset);
    const bool last = offset + count == data.size();
    const std::size_t blockStart = answer.size();
    answer.push_back(kStartByte);
    answer.push_back(type);
    answer.push_back(static_cast<std::uint8_t>(count));
    answer.push_back(static_cast<std::uint8_t>(number | (last ? kLastBlockBit : 0)));
    answer.insert(answer.end(), data.begin() + static_cast<std::ptrdiff_t>(offset),
                  data.begin() + static_cast<std::ptrdiff_t>(offset + count));
    // Covers this block alone, from its start byte, and not the blocks before it.
    answer.push_back(Checksum(std::span(answer).subspan(blockStart)));
  }
  return answer;
}

const char* ReplyErrorText(ReplyError error) {
  switch (error) {
    case ReplyError::kNone: return "ok";
    case ReplyError::kIncomplete: return "incomplete answer";
    case ReplyError::kBadType: return "bad block type";
    case ReplyError::kBadLength: return "bad block length";
    case ReplyError::kBadSequence: return "bad block number";
    case ReplyError::kBadChecksum: return "bad checksum";
    case ReplyError::kOverflow: return "answer too long";
  }
  return "unknown";
}

ReplyError ParseReply(std::span<const std::uint8_t> received, XcpReply& reply) {
  // Only type and length are reset; old bytes stay in data, so readers must go by length. After an
  // error the blocks accepted before it remain in the reply.
  reply.type = 0;
  reply.length = 0;
  std::size_t position = 0;
  std::size_t blocks = 0;
  for (;;) {
    while (position < received.size() && received[position] != kStartByte) ++position;
    // Four bytes are needed before the type, count and number can be read.
    if (received.size() - position < 4) return ReplyError::kIncomplete;
    const std::uint8_t type = received[position + 1];
    const std::size_t count = received[position + 2];
    const std::uint8_t sequence = received[position + 3];
    if (type < kMinBlockType || type > kMaxBlockType) return ReplyError::kBadType;
    if (count < 1 || count > kMaxBlockData) return ReplyError::kBadLength;
    // Numbers must run 1, 2, 3 without a gap or repeat once the last-block flag is masked off.
    if ((sequence & ~kLastBlockBit) != blocks + 1) return ReplyError::kBadSequence;
    const std::size_t blockSize = count + kBlockOverhead;
    if (received.size() - position < blockSize) return ReplyError::kIncomplete;
    const auto block = received.subspan(position, blockSize);
    if (Checksum(block.first(blockSize - 1)) != block[blockSize - 1]) return ReplyError::kBadChecksum;
    // Tested before the copy, so a block that does not fit is not written even in part.
    if (reply.length + count > kReplyCapacity) return ReplyError::kOverflow;
    std::copy_n(block.begin() + 4, count, reply.data.begin() + reply.length);
    reply.length = static_cast<std::uint16_t>(reply.length + count);
    reply.type = type;
    ++blocks;
    position += blockSize;
    if (sequence & kLastBlockBit) return ReplyError::kNone;
  }
}

bool IsAnswerFinished(std::span<const std::uint8_t> received) {
  XcpReply scratch;
  // Errors count as finished too: more bytes can only change an incomplete answer, so waiting on
  // would be useless.
  return ParseReply(received, scratch) != ReplyError::kIncomplete;
}

bool IsAcknowledgement(const XcpReply& reply, std::uint8_t command) {
  // The length is tested before the two bytes are read, as a shorter reply could leave older bytes
  // there. The second byte must repeat the command, so an acknowledgement of another command does
  // not match.
  return reply.type == kAcknowledgementType && reply.length >= 2 &&
         reply.data[0] == kAcceptedStatus && reply.data[1] == command;
}

}  // namespace hx5::xcp

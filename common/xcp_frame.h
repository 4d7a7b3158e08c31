// The XCP block protocol of a serial UPS, on byte buffers only: request
// frames from the host, answer blocks from the UPS. Shared by the link and
// the UPS simulator, so both sides agree on every byte.
//
// Request: AB, L (data bytes + 1), command, data, checksum.
// Answer block: AB, type (1-20), N (1-121 data bytes), sequence (bit 7 on
// the last block, bits 0-6 numbered from 1), data, checksum.
// Every frame and block sums to 0 modulo 256.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace hx5::xcp {

inline constexpr std::uint8_t kStartByte = 0xAB;
inline constexpr std::uint8_t kEscape = 0x1B;
inline constexpr std::uint8_t kLastBlockBit = 0x80;
inline constexpr std::uint8_t kMinBlockType = 1;
inline constexpr std::uint8_t kMaxBlockType = 20;
inline constexpr std::size_t kMaxBlockData = 121;
inline constexpr std::size_t kMaxBlockNumber = 127;
inline constexpr std::size_t kBlockOverhead = 5;  // start, type, length, sequence, checksum
inline constexpr std::size_t kMaxRequestData = 254;
inline constexpr std::size_t kReplyCapacity = 1260;
inline constexpr std::uint8_t kAcknowledgementType = 9;
inline constexpr std::uint8_t kAcceptedStatus = 0x31;

// The byte that makes all of bytes plus itself sum to 0 modulo 256.
std::uint8_t Checksum(std::span<const std::uint8_t> bytes);

// The request frame of command with its data; empty when the data do not
// fit the length byte (more than kMaxRequestData bytes).
std::vector<std::uint8_t> BuildRequest(std::uint8_t command, std::span<const std::uint8_t> data = {});

// One request found in a byte stream (the UPS side).
enum class RequestScan {
  kNeedMore,     // no complete frame yet; consumed drops bytes before a start
  kFrame,        // a frame of consumed bytes (after skipped ones) is valid
  kBadChecksum,  // a complete frame failed its checksum; consumed drops it
};
struct ScannedRequest {
  RequestScan result = RequestScan::kNeedMore;
  std::size_t consumed = 0;    // bytes to drop from the front of the stream
  std::uint8_t command = 0;
  std::vector<std::uint8_t> data;
};
// Skips bytes outside frames (ESC and noise) and looks at the first frame.
// A length byte announcing more than maxData data bytes makes its start byte
// noise, so a reader that knows its longest request is not held up waiting
// for a frame that never comes.
ScannedRequest ScanRequest(std::span<const std::uint8_t> stream,
                           std::size_t maxData = kMaxRequestData);

// An answer split into blocks of at most maxPerBlock data bytes (1-121),
// numbered from 1, bit 7 on the last. Empty when the type is out of range,
// there are no data (a block carries at least one byte), or the data exceed
// the reply capacity or 127 blocks.
std::vector<std::uint8_t> BuildAnswer(std::uint8_t type, std::span<const std::uint8_t> data,
                                      std::size_t maxPerBlock = kMaxBlockData);

// The joined answer: type of the last block, data of all blocks in order.
struct XcpReply {
  std::uint8_t type = 0;
  std::uint16_t length = 0;
  std::array<std::uint8_t, kReplyCapacity> data{};

  std::span<const std::uint8_t> Data() const { return {data.data(), length}; }
};

enum class ReplyError {
  kNone,
  kIncomplete,   // ran out of bytes before the last block
  kBadType,
  kBadLength,
  kBadSequence,  // block number not the next one
  kBadChecksum,
  kOverflow,     // more data than the reply buffer holds
};
const char* ReplyErrorText(ReplyError error);

// Parses received bytes into reply. Bytes other than AB where a block should
// start are skipped; any fault of a block fails the whole answer. On failure
// reply holds what was joined so far and must not be used.
ReplyError ParseReply(std::span<const std::uint8_t> received, XcpReply& reply);

// True once the bytes hold all an exchange can wait for: a complete answer,
// or one already known to be broken.
bool IsAnswerFinished(std::span<const std::uint8_t> received);

// A type-9 answer whose data begin with 31 and the command sent.
bool IsAcknowledgement(const XcpReply& reply, std::uint8_t command);

}  // namespace hx5::xcp

/*
 * Builds and reads the frames of both directions, with one checksum rule tying them together.
 * RequestReader gathers line bytes through Feed and hands out requests through Next, which keeps
 * an unfinished frame for the following Feed. SplitAnswer numbers and closes the blocks of an
 * answer, and ParseAnswer joins such blocks again, giving up at the first one that does not fit.
 */
#include "tools/upssim/xcp_frame.h"

#include <algorithm>

namespace upssim {

// Over AB 01 31 the sum is 0xDD and the result 0x23. Run over a frame that already ends in its
// checksum it gives 0, which is how the readers test one.
std::uint8_t Checksum(const std::uint8_t* bytes, std::size_t count) {
  std::uint8_t sum = 0;
  for (std::size_t i = 0; i < count; ++i) sum = static_cast<std::uint8_t>(sum + bytes[i]);
  return static_cast<std::uint8_t>(0x100 - sum);
}

Bytes BuildRequest(std::uint8_t command, const Bytes& data) {
  // The length byte counts the command as well as the data, so it is 1 for a bare command.
  Bytes frame{kFrameStart, static_cast<std::uint8_t>(data.size() + 1), command};
  frame.insert(frame.end(), data.begin(), data.end());
  frame.push_back(Checksum(frame.data(), frame.size()));
  return frame;
}

std::vector<Bytes> SplitAnswer(std::uint8_t type, const Bytes& data, std::size_t blockSize) {
  // A block size of 0 would keep the loop below from ever advancing.
  blockSize = std::clamp<std::size_t>(blockSize, 1, kMaxBlockData);
  const Bytes content = data.empty() ? Bytes{0} : data;
  std::vector<Bytes> blocks;
  for (std::size_t offset = 0; offset < content.size(); offset += blockSize) {
    const std::size_t size = std::min(blockSize, content.size() - offset);
    const bool last = offset + size == content.size();
    // With 200 bytes in blocks of 121, the sizes are 121 and 79 and the sequence bytes 0x01 and
    // 0x82. The mask keeps the number out of bit 7.
    std::uint8_t sequence = static_cast<std::uint8_t>((blocks.size() + 1) & 0x7F);
    if (last) sequence |= kLastBlock;
    Bytes block{kFrameStart, type, static_cast<std::uint8_t>(size), sequence};
    block.insert(block.end(), content.begin() + static_cast<long>(offset),
                 content.begin() + static_cast<long>(offset + size));
    block.push_back(Checksum(block.data(), block.size()));
    blocks.push_back(std::move(block));
  }
  return blocks;
}

void RequestReader::Feed(const std::uint8_t* bytes, std::size_t count) {
  pending_.insert(pending_.end(), bytes, bytes + count);
}

// One Feed may complete several frames, so call this until it returns nullopt.
std::optional<Request> RequestReader::Next() {
  for (;;) {
    // Resynchronise on the next start byte.
    const auto start = std::find(pending_.begin(), pending_.end(), kFrameStart);
    skipped_ += static_cast<std::size_t>(start - pending_.begin());
    pending_.erase(pending_.begin(), start);
    if (pending_.size() < 2) return std::nullopt;
    const std::size_t length = pending_[1];
    if (length == 0 || length > kMaxRequestData + 1) {
      // Not a frame: the start byte was noise.
      ++skipped_;
      // Only the start byte goes, since a real frame may begin at the very next byte.
      pending_.erase(pending_.begin());
      continue;
    }
    // Start byte, length byte and checksum are not counted in length.
    const std::size_t size = length + 3;
    if (pending_.size() < size) return std::nullopt;
    Bytes frame(pending_.begin(), pending_.begin() + static_cast<long>(size));
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(size));
    if (Checksum(frame.data(), frame.size()) != 0) {
      ++badChecksums_;
      continue;
    }
    Request request;
    request.command = frame[2];
    request.data.assign(frame.begin() + 3, frame.end() - 1);
    request.frame = std::move(frame);
    return request;
  }
}

std::optional<Answer> ParseAnswer(const Bytes& received) {
  Answer answer;
  std::size_t at = 0;
  for (;;) {
    while (at < received.size() && received[at] != kFrameStart) ++at;
    // Running out of bytes before a last block ends here too, so a partial answer is never
    // returned.
    if (received.size() - at < 4) return std::nullopt;
    const std::uint8_t type = received[at + 1];
    const std::size_t size = received[at + 2];
    const std::uint8_t sequence = received[at + 3];
    if (type < 1 || type > 20 || size < 1 || size > kMaxBlockData) return std::nullopt;
    // Numbers must rise by one from 1, so a repeated or missing block fails the whole answer.
    if ((sequence & 0x7F) != answer.blocks + 1) return std::nullopt;
    if (received.size() - at < size + 5) return std::nullopt;
    if (Checksum(received.data() + at, size + 5) != 0) return std::nullopt;
    answer.data.insert(answer.data.end(), received.begin() + static_cast<long>(at + 4),
                       received.begin() + static_cast<long>(at + 4 + size));
    answer.type = type;
    ++answer.blocks;
    at += size + 5;
    // Anything received after the last block is left unread.
    if (sequence & kLastBlock) return answer;
  }
}

}  // namespace upssim

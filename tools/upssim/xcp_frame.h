// The XCP block protocol as the UPS sees it: request frames in, answer
// blocks out.
//
//   request: AB L command data(L-1) checksum
//   block:   AB type N sequence data(N) checksum
//
// Every frame and block sums to 0 modulo 256. The sequence byte numbers the
// blocks of one answer from 1 and has bit 7 set on the last one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace upssim {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint8_t kFrameStart = 0xAB;
inline constexpr std::size_t kMaxBlockData = 121;
inline constexpr std::uint8_t kLastBlock = 0x80;
// Longer requests are not sent by the link; a longer length byte is noise.
inline constexpr std::size_t kMaxRequestData = 32;

// The byte that makes the sum of bytes and itself 0 modulo 256.
std::uint8_t Checksum(const std::uint8_t* bytes, std::size_t count);

// A whole request frame of command with data.
Bytes BuildRequest(std::uint8_t command, const Bytes& data = {});

// The answer of type with data, in blocks of at most blockSize (1-121) data
// bytes each. An empty answer still goes out as one block holding a 0.
std::vector<Bytes> SplitAnswer(std::uint8_t type, const Bytes& data,
                               std::size_t blockSize = kMaxBlockData);

struct Request {
  std::uint8_t command = 0;
  Bytes data;
  Bytes frame;  // as received
};

// Finds request frames in the byte stream of the line. Bytes outside a frame
// (the ESC the link sends before searching, line noise) are skipped; a frame
// with a wrong checksum is dropped whole.
class RequestReader {
 public:
  void Feed(const std::uint8_t* bytes, std::size_t count);
  // The next complete frame, if one is in.
  std::optional<Request> Next();
  // Forgets a frame that was never finished.
  void DropPartial() { pending_.clear(); }
  bool HasPartial() const { return !pending_.empty(); }

  std::size_t skippedBytes() const { return skipped_; }
  std::size_t badChecksums() const { return badChecksums_; }

 private:
  Bytes pending_;
  std::size_t skipped_ = 0;
  std::size_t badChecksums_ = 0;
};

// The link's side, for tests: joins the blocks of one answer. Nullopt on
// a malformed answer (bad start, type, length, number or checksum, or no
// last block).
struct Answer {
  std::uint8_t type = 0;
  Bytes data;
  std::size_t blocks = 0;
};
std::optional<Answer> ParseAnswer(const Bytes& received);

}  // namespace upssim

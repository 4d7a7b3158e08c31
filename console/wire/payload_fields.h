// Fixed-size payloads as the console writes them and received payloads as
// it reads them. A written payload starts zeroed, so no byte of an earlier
// request survives; a received payload is read within its own bytes, what
// lies past its end reading as zero, since the service or a stray sender
// may send less than the layout holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace hx5console::wire {

using Payload = std::vector<std::uint8_t>;

class PayloadReader {
 public:
  explicit PayloadReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::size_t Size() const { return bytes_.size(); }
  std::uint8_t U8(std::size_t offset) const;
  std::uint16_t U16(std::size_t offset) const;
  std::uint32_t U32(std::size_t offset) const;
  std::int32_t S32(std::size_t offset) const { return static_cast<std::int32_t>(U32(offset)); }
  // The Shift-JIS text of a fixed field: up to its NUL, never past the
  // field nor the payload.
  std::string Text(std::size_t offset, std::size_t fieldSize) const;
  // size bytes from offset, those past the payload zero.
  std::vector<std::uint8_t> Bytes(std::size_t offset, std::size_t size) const;
  // How many whole entries of entrySize the payload holds from offset on,
  // so a count read from the payload can stop at its end.
  std::size_t EntriesFrom(std::size_t offset, std::size_t entrySize) const;

 private:
  std::uint8_t FieldByte(std::size_t offset, std::size_t i) const;

  std::span<const std::uint8_t> bytes_;
};

class PayloadWriter {
 public:
  explicit PayloadWriter(std::size_t size) : bytes_(size, 0) {}

  // Fields must lie inside the payload; one that does not is left out.
  PayloadWriter& U16(std::size_t offset, std::uint16_t value);
  PayloadWriter& U32(std::size_t offset, std::uint32_t value);
  // Cut at a character boundary to fieldSize - 1 bytes, NUL-terminated.
  PayloadWriter& Text(std::size_t offset, std::size_t fieldSize, std::string_view text);
  PayloadWriter& Bytes(std::size_t offset, std::span<const std::uint8_t> bytes);

  Payload Take() { return std::move(bytes_); }

 private:
  bool Fits(std::size_t offset, std::size_t size) const;

  Payload bytes_;
};

}  // namespace hx5console::wire

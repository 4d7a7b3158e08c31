// Hand-built images of the device table HX5OBJ.DAT, written byte by byte
// from its layout (not through CLoadObject), so tests compare the class
// against the file format itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace devicetable {

inline constexpr std::size_t kSize = 40960;
inline constexpr std::size_t kRecord = 464;
inline constexpr std::size_t kTimings = 29696;
inline constexpr std::size_t kTiming = 140;
inline constexpr std::size_t kFlags = 38656;
inline constexpr std::size_t kKeys = 38912;

struct Device {
  std::uint16_t index = 0;
  std::uint16_t inUse = 1;
  std::uint16_t type = 13;
  std::uint16_t state = 0;
  std::uint16_t kind = 13;
  std::uint16_t segment = 0;
  std::string_view name = {};
  std::string_view os = {};
  std::string_view version = {};
  std::string_view address = {};
};

struct Timing {
  std::uint16_t index = 0;
  std::uint16_t wink = 0, shutdown = 0, appTerm = 0, delay = 0;
  std::uint8_t commandFlag = 0;
  std::string_view command = {};
};

class Image {
 public:
  // Every slot free as the installer leaves it: index 0xFFFF, rest zero.
  Image() : bytes_(kSize, 0) {
    for (int slot = 0; slot < 64; ++slot) U16(kRecord * slot, 0xFFFF);
  }

  void SetDevice(int slot, const Device& d) {
    const std::size_t at = kRecord * slot;
    std::memset(bytes_.data() + at, 0, kRecord);
    U16(at + 0, d.index);
    U16(at + 2, d.inUse);
    U16(at + 4, d.type);
    U16(at + 6, d.state);
    U16(at + 8, d.kind);
    U16(at + 10, d.segment);
    Text(at + 12, d.name);
    Text(at + 126, d.os);
    Text(at + 151, d.version);
    Text(at + 176, d.address);
  }
  void FreeSlot(int slot) {
    std::memset(bytes_.data() + kRecord * slot, 0, kRecord);
    U16(kRecord * slot, 0xFFFF);
  }
  void SetTiming(int slot, const Timing& t) {
    const std::size_t at = kTimings + kTiming * slot;
    std::memset(bytes_.data() + at, 0, kTiming);
    U16(at + 0, t.index);
    U16(at + 2, t.wink);
    U16(at + 4, t.shutdown);
    U16(at + 6, t.appTerm);
    U16(at + 8, t.delay);
    bytes_[at + 10] = t.commandFlag;
    Text(at + 12, t.command);
  }
  void SetKey(int slot, std::string_view key, bool inUse) {
    std::memset(bytes_.data() + kKeys + 32 * slot, 0, 32);
    Text(kKeys + 32 * slot, key);
    U16(kFlags + 4 * slot, inUse ? 1 : 0);
  }
  // Bytes the console keeps in a record (offsets 62-125 and 208-463).
  void SetConsoleBytes(int slot, std::uint8_t seed) {
    for (std::size_t i = 62; i < 126; ++i)
      bytes_[kRecord * slot + i] = static_cast<std::uint8_t>(seed + i);
    for (std::size_t i = 208; i < 464; ++i)
      bytes_[kRecord * slot + i] = static_cast<std::uint8_t>(seed + i);
  }

  std::uint8_t* data() { return bytes_.data(); }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  void U16(std::size_t at, std::uint16_t value) {
    bytes_[at] = static_cast<std::uint8_t>(value);
    bytes_[at + 1] = static_cast<std::uint8_t>(value >> 8);
  }
  void Text(std::size_t at, std::string_view text) {
    // An empty view may hold a null pointer, which memcpy must not be given.
    if (!text.empty()) std::memcpy(bytes_.data() + at, text.data(), text.size());
  }

  std::vector<std::uint8_t> bytes_;
};

// Puts the image into a table's data. Kept out of line: the compiler
// cannot see that the data is the table's 40 KB block and would warn.
[[gnu::noinline]] inline void CopyInto(std::uint8_t* tableData, const Image& image) {
  std::memcpy(tableData, image.bytes().data(), kSize);
}

// First offset at which two images differ, for readable failures.
inline long FirstDifference(const std::uint8_t* a, const std::uint8_t* b, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    if (a[i] != b[i]) return static_cast<long>(i);
  }
  return -1;
}

}  // namespace devicetable

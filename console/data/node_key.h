// CNodeKey: the packed 32-bit address of one node of the configuration
// tree, carried in tree items, page messages and list rows.
//
//   bits 28-31  level (0-12; levels 8-12, the connected devices, set bit 31)
//   bits 16-25  UPS group index; for levels 1 and 3 bit 25 picks the first
//               or second controller record
//   bits 10-15  load-segment slot
//   bits  0-9   connected-device slot
//
// The system has one workgroup, so the workgroup index has no bits: bits
// 26-29 overlap the level, and writing an index there would turn a
// workgroup key into another level. Its setter leaves the key as it is
// and its reader answers 0.
#pragma once

#include <cstdint>

enum NodeLevel : std::uint32_t {
  kLevelDomain = 0,
  kLevelDomainController = 1,
  kLevelWorkgroup = 2,
  kLevelWorkgroupController = 3,
  kLevelUpsGroup = 4,
  kLevelUps = 5,
  kLevelWholeSegment = 6,
  kLevelSegment = 7,
  kLevelControllerDevice = 8,  // device kind 12
  kLevelMemberDevice = 9,      // device kind 13
  kLevelOtherDevice = 10,
  kLevelKind14Device = 11,
  kLevelKind18Device = 12,
};

class CNodeKey {
 public:
  explicit constexpr CNodeKey(std::uint32_t value = 0) : value_(value) {}

  constexpr std::uint32_t Value() const { return value_; }

  void SetLevel(std::uint32_t level) { value_ = (level << 28) | (value_ & 0x0FFFFFFF); }
  void SetWorkgroupIndex(std::uint32_t) {}
  void SetGroupIndex(std::uint32_t index) { value_ = (value_ & 0xFC00FFFF) | ((index & 0x3FF) << 16); }
  void SetSegmentSlot(std::uint32_t slot) { value_ = (value_ & 0xFFFF03FF) | ((slot & 63) << 10); }
  void SetDeviceSlot(std::uint32_t slot) { value_ = (value_ & 0xFFFFFC00) | (slot & 0x3FF); }

  constexpr std::uint32_t Level() const { return value_ >> 28; }
  constexpr std::uint32_t WorkgroupIndex() const { return 0; }
  constexpr std::uint32_t GroupIndex() const { return (value_ >> 16) & 0x3FF; }
  // Levels 1 and 3: 0 the first controller record, 1 the second.
  constexpr std::uint32_t ControllerRecord() const { return (value_ >> 25) & 1; }
  constexpr std::uint32_t SegmentSlot() const { return (value_ >> 10) & 63; }
  constexpr std::uint32_t DeviceSlot() const { return value_ & 0x3FF; }

  friend constexpr bool operator==(CNodeKey, CNodeKey) = default;

 private:
  std::uint32_t value_;
};

// The mask every sort passes: it drops bit 31, so device keys (levels
// 8-12) sort among themselves by level minus 8 and the difference below
// cannot overflow.
inline constexpr std::uint32_t kNodeKeySortMask = 0x7FFFFFFF;

// A sort callback's comparison of two keys: (a AND mask) - (b AND mask) as
// a signed 32-bit difference.
int CompareNodeKeyMasked(std::uint32_t a, std::uint32_t b, std::uint32_t mask);

// The outlets (load segments) of the serial UPS as its outlet list (command
// 0x41, a type-17 answer) reports them: the outlet count and, per outlet
// number, its state and two values; plus which outlets are present, which
// can be switched on a timer and which take a scheduled state (0x97).
//
// Answer layout: byte 0 the outlet count, byte 1 the entry size, entries
// from byte 2: +0 outlet number, +1 state, +2 u16 first value, +4 u16
// second value.
//
// The UPS link thread fills the table; other threads may read it, so every
// call takes the table's lock.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <span>

namespace hx5::xcp {

inline constexpr std::uint8_t kOutletListCommand = 0x41;
inline constexpr std::uint8_t kOutletListType = 17;

struct OutletEntry {
  std::uint8_t state = 0;
  std::uint16_t firstValue = 0;
  std::uint16_t secondValue = 0;
};

class UpsOutletTable {
 public:
  static constexpr int kSlots = 64;
  // Outlet numbers run 0 to the count, so the count stays below the slots.
  static constexpr int kMaxCount = kSlots - 1;

  // The three flag tables cleared, no entries, count 0.
  void Clear();

  // The outlet list of a new link, replacing all the table held. answer: the data of the 0x41 answer, or
  // empty when the request failed (one outlet, outlet 0). switchableBySchedule:
  // 0x97 is usable; timedPossible: the timed-switch commands are usable.
  void LoadAtConnect(std::span<const std::uint8_t> answer, bool switchableBySchedule,
                     bool timedPossible);
  // The outlet list of every UPS read: count and entries.
  void Refresh(std::span<const std::uint8_t> answer);

  // Contact-signal mode knows only the whole UPS.
  void MarkPresent(int outlet);

  int Count() const;
  // Outside 0-63: empty entry, flags clear.
  OutletEntry Entry(int outlet) const;
  bool IsPresent(int outlet) const;
  bool IsTimedCapable(int outlet) const;
  bool IsSwitchableBySchedule(int outlet) const;
  // State 1 or 3.
  bool SuppliesPower(int outlet) const;

 private:
  static bool InRange(int outlet) { return outlet >= 0 && outlet < kSlots; }
  // Count from byte 0; 0 counts as one outlet. Caller holds the lock.
  int DecodeCount(std::span<const std::uint8_t> answer) const;
  // Calls visit(number, entry bytes within the answer) for each entry of the
  // count that starts within the answer and names an outlet below 64.
  template <typename Visit>
  void ForEachEntry(std::span<const std::uint8_t> answer, int count, Visit visit) const;

  mutable std::mutex lock_;
  int count_ = 0;
  std::array<OutletEntry, kSlots> entries_{};
  std::array<bool, kSlots> present_{};
  std::array<bool, kSlots> timedCapable_{};
  std::array<bool, kSlots> switchableBySchedule_{};
};

}  // namespace hx5::xcp

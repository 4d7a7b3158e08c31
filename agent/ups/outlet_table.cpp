/*
 * Keeps, by outlet number, what the UPS reports about its outlets. Both loading paths bound the
 * count with DecodeCount and walk the answer with ForEachEntry. LoadAtConnect rebuilds the whole
 * table and sets the capability flags; Refresh later updates only count and entries, so those
 * flags last for the link. The mutex is not recursive: the private helpers run with it held and
 * must not call the public methods.
 */
#include "agent/ups/outlet_table.h"

#include <algorithm>

#include "common/records/record_fields.h"
#include "platform/diag_log.h"

namespace hx5::xcp {

namespace {

constexpr std::size_t kCountByte = 0;
constexpr std::size_t kEntrySizeByte = 1;
constexpr std::size_t kFirstEntry = 2;

constexpr std::size_t kEntryNumber = 0;
constexpr std::size_t kEntryState = 1;
constexpr std::size_t kEntryFirstValue = 2;
constexpr std::size_t kEntrySecondValue = 4;

// A field of an entry; 0 when the entry is too short to hold it.
std::uint8_t EntryByte(std::span<const std::uint8_t> entry, std::size_t offset) {
  return offset < entry.size() ? entry[offset] : 0;
}

// Both bytes must lie inside the entry: in a 5-byte entry the second value at offset 4 reads as 0.
std::uint16_t EntryU16(std::span<const std::uint8_t> entry, std::size_t offset) {
  return offset + 2 <= entry.size() ? hx5::fields::ReadU16(entry.data(), offset) : 0;
}

}  // namespace

void UpsOutletTable::Clear() {
  std::lock_guard guard(lock_);
  count_ = 0;
  entries_ = {};
  present_ = {};
  timedCapable_ = {};
  switchableBySchedule_ = {};
}

// An empty answer and a reported 0 both give 1; a reported 200 gives 63 and a warning.
int UpsOutletTable::DecodeCount(std::span<const std::uint8_t> answer) const {
  const int reported = answer.empty() ? 1 : answer[kCountByte];
  if (reported > kMaxCount) {
    DiagLogf(Severity::kWarning, "UPS outlet list: %d outlets reported, only %d are kept", reported,
             kMaxCount);
  }
  return std::clamp(reported, 1, kMaxCount);
}

// Steps by the entry size the answer gives, so longer entries work and their extra bytes are
// ignored. With size 6, entry 2 starts at 2 + 12 = 14.
template <typename Visit>
void UpsOutletTable::ForEachEntry(std::span<const std::uint8_t> answer, int count, Visit visit) const {
  if (answer.size() <= kEntrySizeByte) return;
  const std::size_t entrySize = answer[kEntrySizeByte];
  if (entrySize == 0) return;  // entries without even a number
  for (int i = 0; i < count; ++i) {
    const std::size_t offset = kFirstEntry + entrySize * static_cast<std::size_t>(i);
    // Stops instead of skipping, because later entries would lie even further out.
    if (offset + entrySize > answer.size()) {
      DiagLogf(Severity::kWarning, "UPS outlet list: entry %d of %d lies beyond the %zu-byte answer", i,
               count, answer.size());
      return;
    }
    const auto entry = answer.subspan(offset, entrySize);
    const int number = entry[kEntryNumber];
    // The number is a raw byte of up to 255 and indexes 64-slot arrays in the visitors, so it is
    // checked first.
    if (!InRange(number)) {
      DiagLogf(Severity::kWarning, "UPS outlet list: outlet number %d ignored", number);
      continue;
    }
    visit(number, entry);
  }
}

void UpsOutletTable::LoadAtConnect(std::span<const std::uint8_t> answer, bool switchableBySchedule,
                                   bool timedPossible) {
  std::lock_guard guard(lock_);
  // Nothing of an earlier UPS survives.
  entries_ = {};
  present_ = {};
  timedCapable_ = {};
  switchableBySchedule_ = {};
  count_ = DecodeCount(answer);
  if (switchableBySchedule) {
    // Only outlets the answer lists get this flag. Their states and values stay empty until the
    // first Refresh.
    ForEachEntry(answer, count_, [this](int number, std::span<const std::uint8_t>) {
      switchableBySchedule_[number] = true;
    });
  }
  // Outlet 0 is the whole UPS; with several outlets 1 to the count are its
  // load segments.
  const int last = count_ == 1 ? 0 : count_;
  // The upper end is included: a count of 3 marks outlets 0 to 3, a count of 1 only outlet 0. The
  // largest count, 63, still fits the 64 slots.
  for (int outlet = 0; outlet <= last; ++outlet) {
    present_[outlet] = true;
    timedCapable_[outlet] = timedPossible;
  }
}

void UpsOutletTable::Refresh(std::span<const std::uint8_t> answer) {
  std::lock_guard guard(lock_);
  // An empty answer keeps the previous count and entries.
  if (answer.empty()) return;
  count_ = DecodeCount(answer);
  // The entries are not cleared first, so an outlet missing from this answer keeps its last state
  // and values.
  ForEachEntry(answer, count_, [this](int number, std::span<const std::uint8_t> entry) {
    entries_[number] = {EntryByte(entry, kEntryState), EntryU16(entry, kEntryFirstValue),
                        EntryU16(entry, kEntrySecondValue)};
  });
}

void UpsOutletTable::MarkPresent(int outlet) {
  std::lock_guard guard(lock_);
  if (InRange(outlet)) present_[outlet] = true;
}

int UpsOutletTable::Count() const {
  std::lock_guard guard(lock_);
  return count_;
}

OutletEntry UpsOutletTable::Entry(int outlet) const {
  std::lock_guard guard(lock_);
  return InRange(outlet) ? entries_[outlet] : OutletEntry{};
}

bool UpsOutletTable::IsPresent(int outlet) const {
  std::lock_guard guard(lock_);
  return InRange(outlet) && present_[outlet];
}

bool UpsOutletTable::IsTimedCapable(int outlet) const {
  std::lock_guard guard(lock_);
  return InRange(outlet) && timedCapable_[outlet];
}

bool UpsOutletTable::IsSwitchableBySchedule(int outlet) const {
  std::lock_guard guard(lock_);
  return InRange(outlet) && switchableBySchedule_[outlet];
}

// Entry takes the lock itself, so it must not be held here. An outlet out of range has state 0 and
// supplies nothing.
bool UpsOutletTable::SuppliesPower(int outlet) const {
  const std::uint8_t state = Entry(outlet).state;
  return state == 1 || state == 3;
}

}  // namespace hx5::xcp

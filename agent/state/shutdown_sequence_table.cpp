/*
 * Keeps two parallel arrays by UPS index, one of sequence pointers and one of thread ids. The
 * pointers are borrowed: nothing here creates or deletes a sequence, so each must leave before it
 * is deleted.
 */
#include "agent/state/shutdown_sequence_table.h"

#include <array>

namespace hx5m {
namespace {

// Guarded by lock D (the callers').
std::array<CHx5mSeqShutDown*, kShutdownSequenceSlots> slots{};
std::array<hx5::ThreadId, kShutdownSequenceSlots> partners{};

bool ValidIndex(int index) { return index >= 0 && index < kShutdownSequenceSlots; }

}  // namespace

CHx5mSeqShutDown* FindShutdownSequence(int index) {
  return ValidIndex(index) ? slots[static_cast<std::size_t>(index)] : nullptr;
}

// Entering the same sequence twice succeeds and changes nothing.
bool EnterShutdownSequence(int index, CHx5mSeqShutDown* sequence) {
  if (!ValidIndex(index)) return false;
  CHx5mSeqShutDown*& slot = slots[static_cast<std::size_t>(index)];
  if (slot != nullptr && slot != sequence) return false;
  slot = sequence;
  return true;
}

// The comparison lets a sequence whose entry was refused leave as well, without clearing the slot
// of the one that holds it.
void LeaveShutdownSequence(int index, const CHx5mSeqShutDown* sequence) {
  if (!ValidIndex(index)) return;
  CHx5mSeqShutDown*& slot = slots[static_cast<std::size_t>(index)];
  if (slot == sequence) slot = nullptr;
}

hx5::ThreadId FindHoldPartner(int index) {
  return ValidIndex(index) ? partners[static_cast<std::size_t>(index)] : 0;
}

void SetHoldPartner(int index, hx5::ThreadId thread) {
  if (ValidIndex(index)) partners[static_cast<std::size_t>(index)] = thread;
}

}  // namespace hx5m

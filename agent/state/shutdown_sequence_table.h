// The running shutdown sequences, one slot per UPS index 0-3: the
// power-failure sequence of a UPS enters itself when it is made and leaves
// when it is deleted. Callers hold segment-state lock D around every use
// and around anything they do with a sequence they found, so a sequence
// cannot be deleted under them. An index outside 0-3 finds nothing and
// changes nothing.
#pragma once

#include "platform/thread_messages.h"

class CHx5mSeqShutDown;

namespace hx5m {

inline constexpr int kShutdownSequenceSlots = 4;

CHx5mSeqShutDown* FindShutdownSequence(int index);
// False when the slot holds another sequence already.
bool EnterShutdownSequence(int index, CHx5mSeqShutDown* sequence);
// Clears the slot only when it holds sequence.
void LeaveShutdownSequence(int index, const CHx5mSeqShutDown* sequence);

// The schedule or member shutdown sequence of an index, which a refused
// power-failure run holds (2355) and releases (2356); 0 when none runs.
// Also under lock D.
hx5::ThreadId FindHoldPartner(int index);
void SetHoldPartner(int index, hx5::ThreadId thread);

}  // namespace hx5m

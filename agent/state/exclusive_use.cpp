/*
 * Keeps a small in-memory table of slots, each naming its holder and the answer code that others
 * receive meanwhile. A caller tests or acquires a slot, does its work and releases it; the release
 * does not ask who the caller is. Beside the table, two atomics remember one deferred device
 * request, which the release of slot 1 consumes and turns into a message to the control.
 */
#include "agent/state/exclusive_use.h"

#include <array>
#include <atomic>
#include <mutex>

#include "agent/state/lock_order.h"
#include "agent/state/thread_ids.h"
#include "platform/diag_log.h"
#include "platform/time_source.h"

namespace hx5m {
namespace {

constexpr std::uint32_t kWaitStepMs = 100;
constexpr int kDeviceTableSlot = 1;

struct Slot {
  std::int32_t holder = 0;
  // Must be non-zero while the slot is held, because callers read an answer of 0 as free.
  std::uint8_t reason = 0;
};

OrderedLock& TableLock() {
  static OrderedLock lock(LockRank::kExclusiveUse);
  return lock;
}

std::array<Slot, kExclusiveUseSlots> table{};

std::atomic<bool> deferredRequest{false};
std::atomic<std::int32_t> deferredHolder{0};

bool IsSlot(int slot) {
  if (slot >= 0 && slot < kExclusiveUseSlots) return true;
  hx5::DiagLogf(hx5::Severity::kError, "exclusive use: no slot %d", slot);
  return false;
}

bool HeldByOther(const Slot& entry, std::int32_t holder) {
  return entry.holder != 0 && entry.holder != holder;
}

}  // namespace

std::int32_t GetExclusiveUseHolder(int slot) {
  if (!IsSlot(slot)) return 0;
  std::lock_guard guard(TableLock());
  return table[slot].holder;
}

std::uint8_t TestExclusiveUse(int slot, std::int32_t holder) {
  if (!IsSlot(slot)) return kBadSlotAnswer;
  std::lock_guard guard(TableLock());
  const Slot& entry = table[slot];
  return HeldByOther(entry, holder) ? entry.reason : 0;
}

std::uint8_t AcquireExclusiveUse(int slot, std::int32_t holder, std::uint8_t reason,
                                 int waitCount) {
  if (!IsSlot(slot)) return kBadSlotAnswer;
  // Each poll takes and drops the lock, so the holder can release during the sleep. A waitCount of
  // 3 sleeps at most 300 ms; 0 tries once without waiting.
  while (waitCount > 0 && TestExclusiveUse(slot, holder) != 0) {
    hx5::Sleep(kWaitStepMs);
    --waitCount;
  }
  // Another thread may have taken the slot since the last poll, so the check is repeated under the
  // same lock as the write.
  std::lock_guard guard(TableLock());
  Slot& entry = table[slot];
  if (HeldByOther(entry, holder)) return entry.reason;
  entry = {holder, reason};
  return 0;
}

void SetExclusiveUse(int slot, std::int32_t holder, std::uint8_t reason) {
  if (!IsSlot(slot)) return;
  std::lock_guard guard(TableLock());
  table[slot] = {holder, reason};
}

std::uint8_t IsExclusiveUseMine(int slot, std::int32_t holder) {
  if (!IsSlot(slot)) return 0;
  std::lock_guard guard(TableLock());
  const Slot& entry = table[slot];
  return entry.holder != 0 && entry.holder == holder ? kAlreadyHolder : 0;
}

void ReleaseExclusiveUse(int slot) {
  if (!IsSlot(slot)) return;
  {
    std::lock_guard guard(TableLock());
    table[slot] = {};
  }
  // The waiting request may take the slot now; the post happens outside
  // the lock, which is taken alone.
  if (slot == kDeviceTableSlot && deferredRequest.exchange(false)) {
    PostToControl(kDeferredDeviceRequestMessage, 1, deferredHolder);
  }
}

void ResetExclusiveUse() {
  std::lock_guard guard(TableLock());
  table = {};
}

void SetDeferredDeviceRequest(std::int32_t holder) {
  // Stored before the flag, so a release that sees the flag set does not read the holder of an
  // older request.
  deferredHolder = holder;
  deferredRequest = true;
}

void ClearDeferredDeviceRequest() { deferredRequest = false; }

bool HasDeferredDeviceRequest() { return deferredRequest; }

}  // namespace hx5m

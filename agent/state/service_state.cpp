/*
 * Stores the values that the service's threads share and hands them out through free functions.
 * The status record is reached under a mutex, while the block pointers and flags are atomics that
 * are each read and written alone. No data block is owned here: setting a pointer neither deletes
 * the old block nor keeps the new one alive.
 */
#include "agent/state/service_state.h"

#include <array>
#include <atomic>
#include <mutex>

namespace hx5m {
namespace {

// Function-local statics: other static objects may use them while they
// are built.
std::recursive_mutex& StatusMutex() {
  // Recursive, so a thread that holds ServiceStatusLock can still call the phase and socket
  // functions, which lock again.
  static std::recursive_mutex mutex;
  return mutex;
}

CHx5mServiceStatus& StatusRecord() {
  static CHx5mServiceStatus status;
  return status;
}

// The block's type selects the pointer: each type gets its own static, and setting a second block
// of a type replaces the first. The atomic covers the pointer only, not the contents of the block
// behind it.
template <class Block>
std::atomic<Block*>& BlockPointer() {
  static std::atomic<Block*> pointer{nullptr};
  return pointer;
}

std::atomic<bool> upsLinkUp{false};
std::atomic<bool> suspended{false};
std::atomic<bool> shutdownStarted{false};
std::array<std::atomic<bool>, kShutdownRequestFlags> shutdownRequested{};
std::atomic<int> domainMonitorSync{0};
std::atomic<bool> stopPendingReported{false};

bool IsRequestFlag(int n) { return n >= 0 && n < kShutdownRequestFlags; }

}  // namespace

CHx5mServiceStatus& GetServiceStatus() { return StatusRecord(); }

ServiceStatusLock::ServiceStatusLock() { StatusMutex().lock(); }
ServiceStatusLock::~ServiceStatusLock() { StatusMutex().unlock(); }

void RaiseServicePhase(std::uint32_t phase) {
  ServiceStatusLock lock;
  StatusRecord().RaisePhase(phase);
}

std::uint32_t GetServicePhase() {
  ServiceStatusLock lock;
  return StatusRecord().Phase();
}

// A snapshot: the phase may rise as soon as the lock is dropped, so a true answer can already be
// out of date.
bool IsServicePhase(std::uint32_t phase) { return GetServicePhase() == phase; }

bool IsServicePhaseBetween(std::uint32_t low, std::uint32_t high) {
  // Both bounds are tested under one lock; two separate calls could compare different phases.
  ServiceStatusLock lock;
  return StatusRecord().PhaseBetween(low, high);
}

void SetSocketState(std::uint32_t state) {
  ServiceStatusLock lock;
  StatusRecord().SetSocketState(state);
}

bool IsSocketState(std::uint32_t state) {
  ServiceStatusLock lock;
  return StatusRecord().SocketStateEquals(state);
}

void SetConfigData(CHx5mConfigData* block) { BlockPointer<CHx5mConfigData>() = block; }
CHx5mConfigData* GetConfigData() { return BlockPointer<CHx5mConfigData>(); }
void SetLoadObject(CLoadObject* block) { BlockPointer<CLoadObject>() = block; }
CLoadObject* GetLoadObject() { return BlockPointer<CLoadObject>(); }
void SetSegmentData(CSegmentData* block) { BlockPointer<CSegmentData>() = block; }
CSegmentData* GetSegmentData() { return BlockPointer<CSegmentData>(); }
void SetGroupData(CHx5mGroupData* block) { BlockPointer<CHx5mGroupData>() = block; }
CHx5mGroupData* GetGroupData() { return BlockPointer<CHx5mGroupData>(); }
void SetAlertManager(CHx5mAlertManager* block) { BlockPointer<CHx5mAlertManager>() = block; }
CHx5mAlertManager* GetAlertManager() { return BlockPointer<CHx5mAlertManager>(); }
void SetModelData(CHx5mModelData* block) { BlockPointer<CHx5mModelData>() = block; }
CHx5mModelData* GetModelData() { return BlockPointer<CHx5mModelData>(); }

void SetUpsLinkUp(bool up) { upsLinkUp = up; }
bool IsUpsLinkUp() { return upsLinkUp; }
void SetSuspendFlag() { suspended = true; }
void ClearSuspendFlag() { suspended = false; }
bool IsSuspendFlag() { return suspended; }
bool IsShutdownStarted() { return shutdownStarted; }
void SetShutdownStarted(bool started) { shutdownStarted = started; }

void SetShutdownRequested(int n) {
  if (IsRequestFlag(n)) shutdownRequested[n] = true;
}

void ClearShutdownRequested(int n) {
  if (IsRequestFlag(n)) shutdownRequested[n] = false;
}

// The range test must come first, as it keeps a bad n from indexing the array.
bool IsShutdownRequested(int n) { return IsRequestFlag(n) && shutdownRequested[n]; }

void ClearAllShutdownRequests() {
  // Clears flag by flag, not in one step, so a request set by another thread meanwhile may survive
  // or be lost.
  for (auto& flag : shutdownRequested) flag = false;
}

void SetDomainMonitorSync(int value) { domainMonitorSync = value; }
int GetDomainMonitorSync() { return domainMonitorSync; }

// exchange sets the flag and returns its old value in one step, so of two threads calling together
// just one sees false and gets true.
bool ClaimStopPendingReport() { return !stopPendingReported.exchange(true); }

}  // namespace hx5m

// Process-wide values the service's threads share: the service status
// record the status monitor polls, the data blocks, and the flags of the
// UPS link, of a suspend and of a shutdown. Flags are atomics: each is
// written by one thread and read by others without a lock.
#pragma once

#include <cstdint>

#include "common/ipc/ipc_records.h"

class CHx5mConfigData;
class CLoadObject;
class CSegmentData;
class CHx5mGroupData;
class CHx5mAlertManager;
class CHx5mModelData;

namespace hx5m {

// Service phase: only rises during a run.
enum ServicePhase : std::uint32_t {
  kPhaseCreated = 0,
  kPhaseDataFiles = 1,
  kPhaseSocket = 2,
  kPhaseUpsLink = 3,
  kPhaseMemberRunning = 4,
  kPhaseRunning = 5,
  kPhaseShutdown = 6,
  kPhaseStartFailed = 7,
};

// The record itself; hold ServiceStatusLock while reading or filling it
// beyond the operations below.
CHx5mServiceStatus& GetServiceStatus();
class ServiceStatusLock {
 public:
  ServiceStatusLock();
  ~ServiceStatusLock();
  ServiceStatusLock(const ServiceStatusLock&) = delete;
  ServiceStatusLock& operator=(const ServiceStatusLock&) = delete;
};
void RaiseServicePhase(std::uint32_t phase);  // ignored unless higher than the phase
std::uint32_t GetServicePhase();
bool IsServicePhase(std::uint32_t phase);
bool IsServicePhaseBetween(std::uint32_t low, std::uint32_t high);
void SetSocketState(std::uint32_t state);
bool IsSocketState(std::uint32_t state);

// The data blocks, one per process; null until their creator sets them.
// The creator clears the pointer before it deletes the block.
void SetConfigData(CHx5mConfigData* block);
CHx5mConfigData* GetConfigData();
void SetLoadObject(CLoadObject* block);
CLoadObject* GetLoadObject();
void SetSegmentData(CSegmentData* block);
CSegmentData* GetSegmentData();
void SetGroupData(CHx5mGroupData* block);
CHx5mGroupData* GetGroupData();
void SetAlertManager(CHx5mAlertManager* block);
CHx5mAlertManager* GetAlertManager();
void SetModelData(CHx5mModelData* block);
CHx5mModelData* GetModelData();

void SetUpsLinkUp(bool up);
bool IsUpsLinkUp();
void SetSuspendFlag();
void ClearSuspendFlag();
bool IsSuspendFlag();
bool IsShutdownStarted();
void SetShutdownStarted(bool started);

// One shutdown-request flag per load segment, n = 0-63; other n are
// ignored (and read as clear).
inline constexpr int kShutdownRequestFlags = 64;
void SetShutdownRequested(int n);
void ClearShutdownRequested(int n);
bool IsShutdownRequested(int n);
void ClearAllShutdownRequests();

// The stop is reported to the service manager once per process, whoever
// starts it (a stop signal, or an end request to the control): true for
// the first caller only, who sends the report.
bool ClaimStopPendingReport();

// 1 while the domain monitor's data are known to be current.
void SetDomainMonitorSync(int value);
int GetDomainMonitorSync();

}  // namespace hx5m

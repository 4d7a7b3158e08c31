/*
 * Combines several process-wide data blocks into single operations: the shutdown-history line, an
 * access-code change, and the domain monitor's registration. The changing operations finish the
 * record first and post to the control thread afterwards, so the control finds the new values when
 * it handles the notice. Blocks are fetched anew on each call and tested for null.
 */
#include "agent/state/shared_records.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <span>

#include "agent/state/segment_state.h"
#include "agent/state/service_state.h"
#include "agent/state/thread_ids.h"
#include "common/records/config_data.h"
#include "common/records/group_data.h"
#include "common/records/load_object.h"
#include "common/records/shutdown_history.h"
#include "common/system_info.h"
#include "platform/diag_log.h"
#include "platform/time_source.h"

namespace hx5m {

namespace {

using Config = CHx5mConfigData;

constexpr int kDomainMonitorEntry = 0;

}  // namespace

// The started flag is set before anything can fail, so it stays set even when this returns false.
// A missing configuration or device table does not stop the line: the field concerned goes in as
// zeros.
bool WriteShutdownHistory(int kind, int index) {
  SetShutdownStarted(true);

  std::array<std::uint8_t, Config::kManagerAddressSize> name{};
  if (const Config* config = GetConfigData()) name = config->GetManagerAddressField(index);

  // Missing timing bytes print as zeros; a line is still better than none.
  std::array<std::uint8_t, CLoadObject::kTimingSize> timing{};
  if (const CLoadObject* devices = GetLoadObject()) {
    if (const std::uint8_t* record = devices->GetDeviceTiming(index)) {
      std::copy(record, record + timing.size(), timing.begin());
    }
  }
  return WriteShutdownHistoryLine(GetShutdownControlMode(), name, kind, timing,
                                  GetProgramFolder(), hx5::CurrentTime());
}

bool SetAccessCodeRecord(const std::uint8_t* record, int index) {
  Config* config = GetConfigData();
  if (config == nullptr) {
    hx5::DiagLog(hx5::Severity::kError, "SetAccessCodeRecord: no configuration record");
    return false;
  }
  // The configuration record goes first because it checks the index; a refusal leaves the group
  // copy untouched and posts no notice.
  if (!config->SetAccessCodeRecord(index, record)) return false;
  if (CHx5mGroupData* group = GetGroupData()) group->SetAccessCodeRecord(record);
  NotifyConfigChanged();
  NotifySegmentChanged(1);
  return true;
}

std::string GetMachineNameForEvent(int eventCode) {
  const CLoadObject* devices = GetLoadObject();
  return devices ? devices->GetMachineNameForEvent(eventCode) : std::string();
}

void SetManagerRegistration(std::string_view codeText, std::uint16_t port,
                            std::uint16_t eventLevel) {
  SetDomainMonitorSync(1);
  // The inner block puts all the writes under one hold of the record lock, so a thread taking that
  // lock never meets a half-made registration. It is released before the notice, whose post may
  // wait between retries.
  if (Config* config = GetConfigData()) {
    std::lock_guard lock(config->RecordLock());
    config->SetU16(Config::kManagerNodeKindField, Config::kManagedByDomainMonitor);
    config->SetManagerAddress(kDomainMonitorEntry, codeText);
    config->SetManagerPort(kDomainMonitorEntry, port);
    config->SetU16(Config::kEventLevelField, eventLevel);
    config->ChangeManagementState(0, true);
    config->SetU8(Config::kDomainMonitorRegisteredField, 1);
  }
  NotifyConfigChanged();
}

void ClearManagerRegistration() {
  SetDomainMonitorSync(1);
  if (Config* config = GetConfigData()) {
    std::lock_guard lock(config->RecordLock());
    config->SetU16(Config::kManagerNodeKindField, 0);
    config->SetManagerPort(kDomainMonitorEntry, 0);
    config->SetU16(Config::kEventLevelField, 0);
    config->SetU16(Config::kHealthCheckValueField, 0);
    config->SetManagerAddress(kDomainMonitorEntry, "");
    config->SetU8(Config::kDomainMonitorRegisteredField, 0);
  }
  NotifyConfigChanged();
  // Posted after the fields are cleared and the lock is released, and also when there is no
  // configuration block.
  PostToControl(kManagerUnregisteredMessage, 0, 0);
}

}  // namespace hx5m

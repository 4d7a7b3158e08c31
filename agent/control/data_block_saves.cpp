// What the control does for the other threads with the shared blocks:
// saves and rereads of the configuration record and the three data
// files, the alert customisation and the alert manager's renewal, the
// applicable events, the settings-log entries of the shutdown runs, and
// the reset of the segment schedules that the UPS link asks for.
//
// The segment schedule is written, read and copied under its lock
// (CSegmentData::Lock), which the reset holds too: the UPS link resets it
// on its own thread, and no half-reset schedule may reach the disk.
#include <algorithm>
#include <cstring>
#include <mutex>

#include "agent/alerts/alert_manager_renewal.h"
#include "agent/alerts/event_action.h"
#include "agent/control/control_messages.h"
#include "agent/control/controller.h"
#include "agent/control/segment_schedule_reset.h"
#include "agent/sequences/thread_broadcast.h"
#include "agent/sequences/seq_base.h"
#include "agent/sequences/seq_schedule_shutdown.h"
#include "agent/state/service_state.h"
#include "agent/state/set_log.h"
#include "agent/state/stop_start_result.h"
#include "agent/state/thread_ids.h"
#include "common/alerts/alarm_tables.h"
#include "common/alerts/alert_files.h"
#include "common/alerts/alert_manager.h"
#include "common/alerts/live_alert_manager.h"
#include "common/records/config_data.h"
#include "common/records/group_data.h"
#include "common/records/load_object.h"
#include "common/records/segment_data.h"
#include "platform/diag_log.h"
#include "platform/time_source.h"

namespace {

namespace msg = hx5m::control;
using ScheduleLock = std::lock_guard<hx5::CriticalSection>;

int VariantOf(const CHx5mAlertManager& manager) {
  return manager.GetAlertType() == 3 ? hx5::alerts::kCustomisationType3 : hx5::alerts::kCustomisation;
}

}  // namespace

// ---- configuration record

bool CHx5mRorIzaduvaControl::WriteConfigRecord() {
  CHx5mConfigData* config = hx5m::GetConfigData();
  if (config == nullptr) return true;
  if (!configRead_) {
    // Its zeroed image would replace what may still be a good record.
    if (!configSkipLogged_) {
      hx5::DiagLog(hx5::Severity::kWarning,
                   "Control: the configuration record was not read at start; it is not written in this run");
      configSkipLogged_ = true;
    }
    return true;
  }
  return config->WriteFile();
}

void CHx5mRorIzaduvaControl::SaveConfig() {
  SaveBlocks({DataBlock::kConfig});
  hx5m::BroadcastThreadMessage(CHx5mSeqBase::kConfigSavedNotice);
}

void CHx5mRorIzaduvaControl::ReloadConfig() {
  CHx5mConfigData* config = hx5m::GetConfigData();
  if (config != nullptr && configRead_ && !KeepsPendingChange(DataBlock::kConfig) && !config->ReadFile()) {
    hx5::DiagLog(hx5::Severity::kError, "Control: the configuration record could not be read again");
  }
  hx5m::BroadcastThreadMessage(CHx5mSeqBase::kConfigSavedNotice);
}

// ---- the three data files

bool CHx5mRorIzaduvaControl::WriteBlock(CIpcData& block, bool unread, bool& skipLogged, const char* what) {
  if (unread) {
    if (!skipLogged) {
      hx5::DiagLogf(hx5::Severity::kWarning,
                    "Control: the %s was not read whole at start; it is not written in this run, so its file "
                    "stays as it is",
                    what);
      skipLogged = true;
    }
    return true;
  }
  // The file's own line tells why, once per run of failures.
  return block.WriteFile();
}

void CHx5mRorIzaduvaControl::SaveDataBlocks(std::uint64_t noticeFlag) {
  if (!devices_) return;
  SaveBlocks({DataBlock::kDeviceTable, DataBlock::kSegmentSchedule, DataBlock::kGroupRecord});
  TellMonitorSettingsChanged(noticeFlag);
  TellScheduleSequencesOfChange();
}

void CHx5mRorIzaduvaControl::TellScheduleSequencesOfChange() {
  // Idle, they sleep until their next due moment: a changed schedule or
  // device table may bring it nearer.
  for (CHx5mSeqBase* sequence : scheduleSequences_) {
    if (sequence) sequence->PostMessageWithRetry(CHx5mSeqScheduleShutDown::kScheduleChanged, 0, 0, 100);
  }
}

void CHx5mRorIzaduvaControl::ReloadDataBlocks(std::uint64_t noticeFlag) {
  if (!devices_) return;
  // A block that was not read whole at start keeps its image of this run,
  // and so does one whose change still waits to be written.
  const auto reread = [this](CIpcData& block, DataBlock which, bool& unread, auto refuse) {
    if (unread || KeepsPendingChange(which)) return;
    if (!block.ReadFile()) {
      hx5::DiagLogf(hx5::Severity::kError, "Control: the %s could not be read again", DataBlockName(which));
      unread = true;
      return;
    }
    if (refuse() > 0) unread = true;
  };
  {
    std::lock_guard<hx5::CriticalSection> lock(group_->GroupLock());
    reread(*devices_, DataBlock::kDeviceTable, devicesUnread_,
           [this] { return devices_->RefuseImpossibleEntries(); });
  }
  {
    ScheduleLock lock(segments_->Lock());
    reread(*segments_, DataBlock::kSegmentSchedule, segmentsUnread_,
           [this] { return segments_->RefuseImpossibleEntries(); });
  }
  reread(*group_, DataBlock::kGroupRecord, groupUnread_, [this] { return group_->RefuseImpossibleEntries(); });
  TellMonitorSettingsChanged(noticeFlag);
  TellScheduleSequencesOfChange();
}

// ---- writes that failed

bool CHx5mRorIzaduvaControl::WriteDataBlock(DataBlock block) {
  switch (block) {
    case DataBlock::kConfig:
      return WriteConfigRecord();
    case DataBlock::kDeviceTable:
      return !devices_ || WriteBlock(*devices_, devicesUnread_, devicesSkipLogged_, "device table");
    case DataBlock::kSegmentSchedule: {
      if (!segments_) return true;
      ScheduleLock lock(segments_->Lock());
      return WriteBlock(*segments_, segmentsUnread_, segmentsSkipLogged_, "segment schedule");
    }
    case DataBlock::kGroupRecord:
      return !group_ || WriteBlock(*group_, groupUnread_, groupSkipLogged_, "group record");
    case DataBlock::kAlertCustomisation: {
      if (alertFilesUnread_) {
        // What the manager holds is not the files' content: a save would
        // put an empty customisation in their place.
        if (!alertFilesSkipLogged_) {
          hx5::DiagLog(hx5::Severity::kWarning,
                       "Control: the alert files were not read at start; the alert customisation is not written "
                       "in this run, so the files stay as they are");
          alertFilesSkipLogged_ = true;
        }
        return true;
      }
      const std::shared_ptr<CHx5mAlertManager> manager = GetLiveAlertManager();
      return !manager || manager->Save(VariantOf(*manager)) != 0;
    }
  }
  return true;
}

void CHx5mRorIzaduvaControl::NoteBlockWrite(DataBlock block, bool written) {
  const bool wasPending = pendingWrites_.IsPending(block);
  if (pendingWrites_.Note(block, written)) {
    hx5::DiagLogf(hx5::Severity::kWarning,
                  "Control: the %s could not be written; its change is kept in memory and written as soon as "
                  "the file can take it",
                  DataBlockName(block));
  } else if (written && wasPending) {
    hx5::DiagLogf(hx5::Severity::kInfo, "Control: the %s kept in memory is written now", DataBlockName(block));
  }
}

void CHx5mRorIzaduvaControl::WritePendingBlocks(std::initializer_list<DataBlock> except) {
  for (const DataBlock block : PendingBlockWrites::kAll) {
    if (!pendingWrites_.IsPending(block) || std::find(except.begin(), except.end(), block) != except.end()) {
      continue;
    }
    NoteBlockWrite(block, WriteDataBlock(block));
  }
}

void CHx5mRorIzaduvaControl::SaveBlocks(std::initializer_list<DataBlock> blocks) {
  WritePendingBlocks(blocks);
  for (const DataBlock block : blocks) NoteBlockWrite(block, WriteDataBlock(block));
  KeepPendingWriteTimer();
}

void CHx5mRorIzaduvaControl::KeepPendingWriteTimer() {
  if (pendingWrites_.Any() && pendingWrites_.timerId == 0 && !stopping_) {
    pendingWrites_.timerId = CreateTimer(PendingBlockWrites::kRetryMs, msg::kRetryPendingWrites, 0);
  } else if (!pendingWrites_.Any() && pendingWrites_.timerId != 0) {
    StopTimer(pendingWrites_.timerId);
    pendingWrites_.timerId = 0;
  }
}

bool CHx5mRorIzaduvaControl::KeepsPendingChange(DataBlock block) {
  if (!pendingWrites_.IsPending(block)) return false;
  NoteBlockWrite(block, WriteDataBlock(block));
  KeepPendingWriteTimer();
  if (!pendingWrites_.IsPending(block)) return false;
  hx5::DiagLogf(hx5::Severity::kWarning, "Control: the %s is not read again: its change still waits to be written",
                DataBlockName(block));
  return true;
}

void CHx5mRorIzaduvaControl::WritePendingBlocksAtStop() {
  WritePendingBlocks();
  for (const DataBlock block : PendingBlockWrites::kAll) {
    if (pendingWrites_.IsPending(block)) {
      hx5::DiagLogf(hx5::Severity::kError,
                    "Control: the %s could not be written before the stop; its file keeps its last written "
                    "state and the changes since are lost",
                    DataBlockName(block));
    }
  }
  pendingWrites_.timerId = 0;  // all timers stop with the control
}

void CHx5mRorIzaduvaControl::TellMonitorSettingsChanged(std::uint64_t noticeFlag) {
  if (noticeFlag != 0 && ipcWindow_ && hx5m::IsServicePhaseBetween(hx5m::kPhaseSocket, hx5m::kPhaseRunning)) {
    SendNoticeToMonitor(msg::kMonitorSettingsChanged);
  }
}

// ---- alerts

void CHx5mRorIzaduvaControl::SaveAlertCustomisation(std::uint64_t noticeFlag, std::int64_t saveFlag) {
  if (saveFlag != 0) SaveBlocks({DataBlock::kAlertCustomisation});
  TellMonitorSettingsChanged(noticeFlag);
}

void CHx5mRorIzaduvaControl::ReloadAlertFiles() {
  if (const std::shared_ptr<CHx5mAlertManager> manager = GetLiveAlertManager()) {
    if (manager->Load(hx5::alerts::kCustomisation) != 0) alertFilesUnread_ = false;
  }
}

void CHx5mRorIzaduvaControl::StoreApplicableEvents() {
  if (!group_) return;
  std::uint8_t bits[CHx5mGroupData::kApplicableEventsSize];
  GetApplicableEventBits(bits);
  {
    std::lock_guard<hx5::CriticalSection> lock(group_->GroupLock());
    std::memcpy(group_->Data() + CHx5mGroupData::kApplicableEventsField, bits, sizeof bits);
  }
  hx5m::NotifySegmentChanged(1);
}

void CHx5mRorIzaduvaControl::RenewAlertManager(int alertType) {
  // The old manager lives on while the UPS link or the list worker still
  // holds it; the swap happens here, on the control thread.
  if (!eventAction_ || !RenewLiveAlertManager(alertType, *eventAction_)) {
    hx5::DiagLogf(hx5::Severity::kError, "Control: the alert manager of alert type %d could not be made",
                  alertType);
    RaisePhase(hx5m::kPhaseStartFailed);
    return;
  }
  alertFilesUnread_ = false;  // the new manager holds what its files say
}

// ---- settings-log entries

void CHx5mRorIzaduvaControl::StartMemberShutdownLog(int kind) {
  if (kind < kRunShortShutdown || kind > kRunPermanentShutdown) return;
  auto& entry = memberShutdownLogs_[static_cast<std::size_t>(kind - kRunShortShutdown)];
  entry.reset();  // writes the earlier run's entry
  if (!devices_ || !segments_) return;
  ScheduleLock lock(segments_->Lock());
  entry = std::make_unique<CHx5mSetLog>(kind, *devices_, *segments_, 0);
}

void CHx5mRorIzaduvaControl::SetMemberState(int kind, std::uint64_t wParam, std::int64_t state) {
  CHx5mSetLog* entry = nullptr;
  int member = static_cast<int>(wParam);
  if (kind == kRunSchedule) {
    const std::uint64_t segment = wParam >> 16;
    member = static_cast<int>(wParam & 0xFFFF);
    if (segment < scheduleLogs_.size()) entry = scheduleLogs_[segment].get();
  } else if (kind >= kRunShortShutdown && kind <= kRunPermanentShutdown) {
    entry = memberShutdownLogs_[static_cast<std::size_t>(kind - kRunShortShutdown)].get();
  }
  if (entry) entry->SetMemberState(member, static_cast<int>(state));
}

void CHx5mRorIzaduvaControl::NewScheduleLog(std::uint64_t segment) {
  if (segment >= scheduleLogs_.size()) {
    hx5::DiagLogf(hx5::Severity::kError, "Control: a schedule log for load segment %llu; ignored",
                  static_cast<unsigned long long>(segment));
    return;
  }
  scheduleLogs_[segment].reset();  // writes the earlier run's entry
  if (!devices_ || !segments_) return;
  ScheduleLock lock(segments_->Lock());
  scheduleLogs_[segment] = std::make_unique<CHx5mSetLog>(kRunSchedule, *devices_, *segments_, static_cast<int>(segment));
}

void CHx5mRorIzaduvaControl::OnStopStartResult(hx5::ThreadMessage& message) {
  const std::unique_ptr<StopStartResult> result = message.object.Take<StopStartResult>();
  if (!result) {
    hx5::DiagLog(hx5::Severity::kError, "Control: a stop/start result came without its record; ignored");
    return;
  }
  const int kind = static_cast<int>(message.wParam);
  const std::size_t segment = result->segment;
  if (kind >= kRunShortShutdown && kind <= kRunPermanentShutdown) {
    if (auto& entry = memberShutdownLogs_[static_cast<std::size_t>(kind - kRunShortShutdown)]) {
      entry->SetStopStartResult(*result);
    }
    return;
  }
  if (segment >= powerFailureLogs_.size()) {
    hx5::DiagLogf(hx5::Severity::kError, "Control: a stop/start result for load segment %zu; ignored", segment);
    return;
  }
  if (kind == kRunPowerFailure) {
    powerFailureLogs_[segment].reset();  // writes the earlier run's entry
    if (!devices_ || !segments_) return;
    ScheduleLock lock(segments_->Lock());
    powerFailureLogs_[segment] =
        std::make_unique<CHx5mSetLog>(kRunPowerFailure, *devices_, *segments_, static_cast<int>(segment));
    powerFailureLogs_[segment]->SetStopStartResult(*result);
  } else if (kind == kRunSchedule) {
    if (auto& entry = scheduleLogs_[segment]) entry->SetStopStartResult(*result);
  }
}

// ---- the segment schedules, on the UPS link's thread

void CHx5mRorIzaduvaControl::InitSegmentScheduleData(int reload) {
  if (!segments_) return;
  bool applyOutletStates;
  {
    ScheduleLock lock(segments_->Lock());
    applyOutletStates = ResetSegmentSchedule(*segments_, reload == 1, hx5::CurrentTime());
  }
  if (applyOutletStates) hx5m::PostToProtocol(msg::kLinkApplyScheduledStates);
  hx5m::NotifySegmentChanged(1);
  hx5m::BroadcastThreadMessage(msg::kScheduleReset);
}

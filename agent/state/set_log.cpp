/*
 * Builds one text entry for a shutdown, power-failure or schedule run and appends it to a monthly
 * log file. The constructor fixes the start time, the path and the members concerned.
 * SetMemberState and SetStopStartResult then bring the outcomes in either order, and the call that
 * completes the entry writes it. If that has not happened by the end, the destructor writes what
 * is there.
 */
#include "agent/state/set_log.h"

#include <cstdio>
#include <mutex>

#include "common/file_names.h"
#include "common/records/load_object.h"
#include "common/records/record_fields.h"
#include "common/records/segment_data.h"
#include "common/system_info.h"
#include "platform/diag_log.h"
#include "platform/file_store.h"
#include "platform/locations.h"
#include "platform/time_source.h"

namespace fields = hx5::fields;

namespace {

constexpr std::size_t kNameSlotSize = 32;

// One lock for all instances, so two runs that finish together append their entries one after the
// other.
std::mutex& EntriesLock() {
  static std::mutex lock;
  return lock;
}

// The three shutdown kinds share one file, and an unknown kind falls to the schedule file.
const char* FileNameOf(int kind) {
  switch (kind) {
    case kRunShortShutdown:
    case kRunLongShutdown:
    case kRunPermanentShutdown: return hx5::files::kSettingsLogShutdownName;
    case kRunPowerFailure: return hx5::files::kSettingsLogPowerFailureName;
    default: return hx5::files::kSettingsLogScheduleName;
  }
}

// The member's state when the run starts, from its device state.
int StartStateOf(std::uint16_t deviceState) {
  // Only a member that reaches the default is waited for. The other states are final from the
  // start, because SetMemberState changes pending slots only.
  switch (deviceState) {
    case CLoadObject::kStateMonitoringEnded: return CHx5mSetLog::kMemberStoppedByPowerFailure;
    case CLoadObject::kStateNotInContact: return CHx5mSetLog::kMemberOutOfOperation;
    case CLoadObject::kStateCommunicationLost: return CHx5mSetLog::kMemberCommunicationFailure;
    default: return CHx5mSetLog::kMemberPending;
  }
}

const char* StateText(int state) {
  switch (state) {
    case CHx5mSetLog::kMemberOutOfOperation: return "運用停止中";
    case CHx5mSetLog::kMemberStoppedByPowerFailure: return "停電停止中";
    case CHx5mSetLog::kMemberCommunicationFailure: return "通信異常中";
    case CHx5mSetLog::kMemberNotified: return "通知成功";
    case CHx5mSetLog::kMemberRetryFailed: return "リトライ失敗";
    default: return "";
  }
}

std::string KindText(int kind, int segment) {
  switch (kind) {
    case kRunShortShutdown: return "SHORTSHUTDOWN";
    case kRunLongShutdown: return "LONGSHUTDOWN";
    case kRunPermanentShutdown: return "PERMSHUTDOWN";
    default: break;
  }
  const char* name = kind == kRunPowerFailure ? "POWERFAILSHUTDOWN" : "SCHEDULE";
  char text[64];
  // Segment 0 stands for all load segments. The three shutdown kinds have returned by now, so
  // their text never names a segment.
  if (segment == 0) {
    std::snprintf(text, sizeof text, "%s(負荷ｾｸﾞﾒﾝﾄ全体)", name);
  } else {
    std::snprintf(text, sizeof text, "%s(負荷ｾｸﾞﾒﾝﾄ%d)", name, segment);
  }
  return text;
}

const char* Verdict(std::uint16_t result) { return result == StopStartResult::kDone ? "OK" : "NG"; }

}  // namespace

CHx5mSetLog::CHx5mSetLog(int kind, const CLoadObject& deviceTable,
                         const CSegmentData& segmentData, int segment)
    : kind_(kind), segment_(segment) {
  const std::time_t now = hx5::CurrentTime();
  std::tm local{};
  // Fills the caller's own buffer, where localtime would share one between threads.
  localtime_r(&now, &local);
  char text[64];
  std::snprintf(text, sizeof text, "%d/%02d/%02d %02d:%02d:%02d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  startText_ = text;

  const std::string folder = hx5::NativePath(GetProgramFolder() + hx5::files::kSettingsLogFolder);
  // A failure is only logged: the run must not depend on its log, and the append is still tried
  // later.
  if (!hx5::MakeDirectories(folder)) {
    hx5::DiagLogf(hx5::Severity::kError, "settings log: folder %s cannot be made",
                  folder.c_str());
  }
  char name[64];
  // A run started in March 2024 gives 202403 plus the kind's name. The name is fixed at the start,
  // so a run that crosses into April stays in the March file.
  std::snprintf(name, sizeof name, "%d%02d%s", local.tm_year + 1900, local.tm_mon + 1,
                FileNameOf(kind));
  path_ = hx5::NativePath(folder + "/" + name);

  // A power-failure entry has no member lines, so no members are collected for it.
  if (kind == kRunPowerFailure) return;
  const int segmentCount = segmentData.GetSegmentCount();
  for (int slot = 0; slot < kSlots; ++slot) {
    const std::uint8_t* device = deviceTable.Data() + CLoadObject::kRecordSize * slot;
    if (fields::ReadU16(device, CLoadObject::kInUseField) != 1 ||
        fields::ReadU16(device, CLoadObject::kNodeKindField) != CLoadObject::kNodeKindMember) {
      continue;
    }
    const int deviceSegment = fields::ReadU16(device, CLoadObject::kSegmentField);
    // With segment 0 and a segment count of 3, devices in segments 0 to 2 are listed; with segment
    // 2, only those in segment 2.
    const bool concerned = segment == 0 ? deviceSegment < segmentCount : deviceSegment == segment;
    if (!concerned) continue;
    ++memberCount_;
    names_[slot] = fields::ReadText(device, CLoadObject::kAddressField, kNameSlotSize);
    states_[slot] = StartStateOf(fields::ReadU16(device, CLoadObject::kStateField));
  }
}

CHx5mSetLog::~CHx5mSetLog() {
  std::lock_guard guard(EntriesLock());
  // A member still pending has given no outcome and can give none now, so it is logged as a failed
  // retry.
  for (int& state : states_) {
    if (state == kMemberPending) state = kMemberRetryFailed;
  }
  // Also the second chance for an entry whose earlier append failed.
  if (!written_) WriteLocked();
}

void CHx5mSetLog::SetStopStartResult(const StopStartResult& result) {
  std::lock_guard guard(EntriesLock());
  result_ = result;
  hasResult_ = true;
  // While members are pending the write is left to the SetMemberState call that settles the last
  // one.
  if (!written_ && !AnyPendingLocked()) WriteLocked();
}

void CHx5mSetLog::SetMemberState(int deviceIndex, int state) {
  std::lock_guard guard(EntriesLock());
  if (deviceIndex < 0 || deviceIndex >= kSlots) {
    hx5::DiagLogf(hx5::Severity::kError, "settings log: member slot %d is outside 0-63",
                  deviceIndex);
    return;
  }
  // The first outcome wins: a late or repeated report for the same slot is dropped without a log
  // line.
  if (states_[deviceIndex] != kMemberPending) return;
  // The low byte is the state and the next byte the refusal code: 0x0502 stores state 2 and code
  // 5.
  states_[deviceIndex] = state & 0xFF;
  refusals_[deviceIndex] = (state >> 8) & 0xFF;
  if (!written_ && hasResult_ && !AnyPendingLocked()) WriteLocked();
}

int CHx5mSetLog::MemberCount() const {
  std::lock_guard guard(EntriesLock());
  return memberCount_;
}

bool CHx5mSetLog::IsWritten() const {
  std::lock_guard guard(EntriesLock());
  return written_;
}

// Like the other Locked methods, needs EntriesLock held by the caller; the mutex is not recursive,
// so locking again here would hang.
bool CHx5mSetLog::AnyPendingLocked() const {
  for (int state : states_) {
    if (state == kMemberPending) return true;
  }
  return false;
}

std::string CHx5mSetLog::EntryTextLocked() const {
  char result[80];
  if (!hasResult_) {
    std::snprintf(result, sizeof result, "(NON RESULT)");
  } else if (kind_ == kRunPowerFailure) {
    // The width of 4 pads short times, so 45 seconds appears with two leading spaces. A power
    // failure has no start part.
    std::snprintf(result, sizeof result, "(STOP %4dSec:%s)", result_.stopSeconds,
                  Verdict(result_.stopResult));
  } else {
    std::snprintf(result, sizeof result, "(STOP %4dSec:%s START %4dSec:%s)", result_.stopSeconds,
                  Verdict(result_.stopResult), result_.startSeconds,
                  Verdict(result_.startResult));
  }
  std::string text = startText_ + " " + KindText(kind_, segment_) + " " + result + "\n";
  if (kind_ == kRunPowerFailure) return text;

  if (memberCount_ == 0) return text + "  接続ﾒﾝﾊﾞ無し\n";
  for (int slot = 0; slot < kSlots; ++slot) {
    if (states_[slot] == kMemberNone) continue;
    char line[128];
    // Only a refusal prints its code; the other outcomes have fixed texts.
    if (states_[slot] == kMemberRefused) {
      std::snprintf(line, sizeof line, "  %-18s 通知失敗(%d)\n", names_[slot].c_str(), refusals_[slot]);
    } else {
      std::snprintf(line, sizeof line, "  %-18s %s\n", names_[slot].c_str(), StateText(states_[slot]));
    }
    text += line;
  }
  return text;
}

void CHx5mSetLog::WriteLocked() {
  // The entry is built whole and appended in one call, so its header and member lines stay
  // together.
  const std::string text = EntryTextLocked();
  const hx5::filestore::Status status = hx5::filestore::Append(path_, text.data(), text.size());
  if (status != hx5::filestore::Status::kOk) {
    hx5::DiagLogf(hx5::Severity::kError, "settings log: cannot append to %s: %s", path_.c_str(),
                  hx5::filestore::StatusText(status));
    // Returning with written_ still false lets the destructor try again; if this is already the
    // destructor's call, the entry is lost.
    return;
  }
  written_ = true;
}

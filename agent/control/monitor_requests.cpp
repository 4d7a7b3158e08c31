// The requests of the local status monitor (IPC 2224-2247) and the records
// the control sends it unasked. The IPC window passes the requests that
// change settings or run commands only for privileged senders; every
// request is checked for its size and texts here before it is read.
//
// A reply carries the answer's whole size, whatever the request's data
// length was. A record with access codes goes to a sender that is not
// privileged with the codes blanked.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "agent/alerts/event_action.h"
#include "agent/control/control_messages.h"
#include "agent/control/controller.h"
#include "agent/control/monitor_request_check.h"
#include "agent/control/segment_schedule_reset.h"
#include "agent/control/service_status_fill.h"
#include "agent/sequences/thread_broadcast.h"
#include "agent/sequences/seq_base.h"
#include "agent/state/control_flags.h"
#include "agent/state/exclusive_use.h"
#include "agent/state/segment_state.h"
#include "agent/state/shutdown_sequence_table.h"
#include "agent/state/service_state.h"
#include "agent/state/thread_ids.h"
#include "common/alerts/alarm_tables.h"
#include "common/alerts/alert_manager.h"
#include "common/alerts/live_alert_manager.h"
#include "common/ipc/ipc_data.h"
#include "common/ipc/ipc_records.h"
#include "common/ipc/ipc_wnd.h"
#include "common/records/config_data.h"
#include "common/records/group_data.h"
#include "common/records/load_object.h"
#include "common/records/record_fields.h"
#include "common/records/segment_data.h"
#include "common/system_info.h"
#include "platform/diag_log.h"
#include "platform/diag_log_limit.h"
#include "platform/serial_port.h"
#include "platform/time_source.h"

namespace {

namespace msg = hx5m::control;
using Config = CHx5mConfigData;
using hx5::fields::ReadU16;
using hx5::fields::ReadU32;
using hx5::fields::WriteU16;
using hx5::fields::WriteU32;
using ScheduleLock = std::lock_guard<hx5::CriticalSection>;

constexpr std::uint32_t kApplicableBitsSize = 128;
constexpr std::uint32_t kFilterBitsSize = 2;
constexpr std::size_t kPopUpMarkerOffset = 272;
// Identifies the monitor's assignment change when exclusive use is taken, and goes along again
// with kDeviceTableChanged once the devices are merged.
constexpr std::int32_t kMonitorHolder = 17;
constexpr std::uint8_t kMonitorReason = 18;
constexpr int kEventCodes = 1024;

// Refusals count against the sending user, not its port.
std::string SenderOf(const CIpcData& record) { return LocalSenderLimitName(record.SenderUid()); }

std::string FieldText(const std::uint8_t* data, std::size_t offset, std::size_t size) {
  return hx5::fields::ReadText(data, offset, size);
}


}  // namespace

// Runs one monitor request from check to answer. The record is owned here and freed on return, so
// a handler must reply, or copy what it needs, before it returns.
void CHx5mRorIzaduvaControl::OnMonitorRequest(hx5::ThreadMessage& message) {
  const std::unique_ptr<CIpcData> request = message.object.Take<CIpcData>();
  if (!request) {
    hx5::DiagLogf(hx5::Severity::kError, "Control: IPC request %u came without its record; ignored", message.message);
    return;
  }
  // The check picks its rule by the record's own code, but the switch below goes by the thread
  // message. Unless both agree, a one-byte 2240 record could be read as the 40960 bytes of 2227.
  const msg::RequestCheck check =
      request->Code() != message.message ? msg::RequestCheck::kUnknownCode : msg::CheckMonitorRequest(*request);
  if (check != msg::RequestCheck::kOk) {
    hx5::DiagLogLimitedf(hx5::Severity::kWarning, SenderOf(*request), msg::RequestCheckText(check),
                         "Control: IPC request %u (%u data bytes) from %s refused: %s", message.message,
                         request->DataLength(), SenderOf(*request).c_str(), msg::RequestCheckText(check));
    return;
  }
  Config* config = hx5m::GetConfigData();
  // The request ends without a reply when there is no configuration record. The handlers called
  // below dereference GetConfigData() without testing it again.
  if (config == nullptr) return;
  std::uint8_t* data = request->Data();
  switch (message.message) {
    case 2224:
      ReplyConfigRecord(*request);
      return;
    case 2225: {
      std::vector<std::uint8_t> table(CLoadObject::kDataLength);
      {
        // The group lock guards the device table. It is held for the copy only, so the reply is
        // sent without it.
        std::lock_guard<hx5::CriticalSection> lock(group_->GroupLock());
        std::memcpy(table.data(), devices_->Data(), table.size());
      }
      ReplyWith(*request, table.data(), static_cast<std::uint32_t>(table.size()));
      return;
    }
    case 2226: {
      {
        // CopyData puts the schedule straight into the request, which then serves as the reply;
        // the segment lock is released before it is sent.
        ScheduleLock lock(segments_->Lock());
        request->CopyData(*segments_);
      }
      request->ReplyIfRequested();
      return;
    }
    case 2227:
      OnStoreTimings(*request);
      return;
    case 2228:
      OnStoreSchedule(*request);
      return;
    case 2229:
      OnStoreAssignment(*request);
      return;
    case 2230:
      OnRegistration(*request);
      return;
    case 2231:
      // Accepted without any action or reply.
      return;
    case 2232:
      OnServiceStatus(*request);
      return;
    case 2233:
      OnInformation(*request);
      return;
    case 2234: {
      std::uint8_t bits[kApplicableBitsSize];
      GetApplicableEventBits(bits);
      ReplyWith(*request, bits, kApplicableBitsSize);
      return;
    }
    case 2235: {
      std::uint8_t bits[kFilterBitsSize];
      WriteU16(bits, 0, config->GetU16(Config::kEventLogFilterField));
      ReplyWith(*request, bits, kFilterBitsSize);
      return;
    }
    case 2236: {
      const std::string month = FieldText(data, msg::kMonthTextOffset, msg::kPowerLogExportSize - msg::kMonthTextOffset);
      const int result = services_.powerLog->ExportPowerLogText(month);
      // The monitor gets no reply about the export; a failure shows only in the log.
      if (result != CHx5mPowerLogExport::kDone) {
        hx5::DiagLogLimitedf(hx5::Severity::kInfo, SenderOf(*request), "power log export",
                             "Control: the power log of \"%s\" was not exported (result %d)", month.c_str(), result);
      }
      return;
    }
    case 2237:
      ReloadAlertFiles();
      return;
    case 2238:
      OnPortNames(*request);
      return;
    case 2239:
      OnStorePortNames(*request);
      return;
    case 2240:
      config->SetU8(Config::kPopUpField, data[0]);
      hx5m::NotifyConfigChanged();
      return;
    case 2241:
      config->SetU16(Config::kEventLogFilterField, ReadU16(data, 0));
      hx5m::NotifyConfigChanged();
      return;
    case 2242:
      // The interval is handed on with the configured number of days and is not stored in the
      // configuration here.
      hx5m::PostToLogMeasure(msg::kLogMeasureInterval, ReadU32(data, 0), config->GetU32(Config::kMeasureLogDaysField));
      return;
    case 2243:
      OnMeasureRate();
      return;
    case 2244:
      // The span points into the request's own buffer, so it is valid only until this method
      // returns.
      if (eventAction_) eventAction_->TestModemAction(std::span<std::uint8_t>(data, msg::kModemTestSize), true);
      return;
    case 2245:
      if (eventAction_) eventAction_->TestCommandAction(std::span<std::uint8_t>(data, msg::kCommandTestSize), true);
      return;
    case 2246:
      SendOldestPopUp(false);
      return;
    case 2247:
      // The request carries four bytes but the field holds two, so the upper half is dropped:
      // 65537 would be stored as 1.
      config->SetU16(Config::kDisplayOrderField, static_cast<std::uint16_t>(ReadU32(data, 0) & 0xFFFF));
      hx5m::NotifyConfigChanged();
      return;
    default:
      return;
  }
}

// Turns the request into its own reply. The source must not lie in the request's buffer, since
// memcpy needs separate areas. True means that ReplyIfRequested returned 1; other results count as
// not delivered.
bool CHx5mRorIzaduvaControl::ReplyWith(CIpcData& request, const std::uint8_t* data, std::uint32_t length) {
  request.SetDataLength(length);
  std::memcpy(request.Data(), data, length);
  return request.ReplyIfRequested() == 1;
}

bool CHx5mRorIzaduvaControl::ReplyConfigRecord(CIpcData& request) {
  // Snapshot gives a separate array, so blanking the access codes below changes what is sent and
  // not the live configuration.
  std::array<std::uint8_t, Config::kLength> record = hx5m::GetConfigData()->Snapshot();
  if (!request.IsSenderPrivileged()) {
    std::memset(record.data() + Config::kAccessCodesField, 0, Config::kAccessCodeEntries * Config::kAccessCodeSize);
  }
  return ReplyWith(request, record.data(), Config::kLength);
}

// ---- 2227-2229: shutdown timings, schedule and load-segment assignment

void CHx5mRorIzaduvaControl::OnStoreTimings(CIpcData& request) {
  CLoadObject received;
  std::memcpy(received.Data(), request.Data(), CLoadObject::kDataLength);
  const int count = received.GetDeviceCount();
  {
    std::lock_guard<hx5::CriticalSection> lock(group_->GroupLock());
    for (int i = 0; i < count; ++i) {
      const std::uint16_t index = received.GetDeviceIndex(i);
      // The index comes from the monitor; a record with one beyond the table is passed over and
      // the others are still stored.
      if (index >= CLoadObject::kMaxDevices) continue;
      for (int own = 0; own < CLoadObject::kMaxDevices; ++own) {
        // Devices are matched by device index, not by slot: timings in received slot 0 for index 7
        // go to whichever own slot in use has index 7. Only the timing bytes are copied, so the
        // segment assignment stays, and an index without a match is ignored.
        if (devices_->IsDeviceInUse(own) && devices_->GetDeviceIndex(own) == index) {
          std::memcpy(devices_->GetDeviceTiming(own), received.GetDeviceTiming(i), CLoadObject::kTimingSize);
          break;
        }
      }
    }
  }
  // Sent after the group lock is released, and also when no device matched.
  hx5m::NotifySegmentChanged(0);
  hx5m::BroadcastThreadMessage(msg::kTimingsChanged);
}

void CHx5mRorIzaduvaControl::OnStoreSchedule(CIpcData& request) {
  int refused = 0;
  {
    ScheduleLock lock(segments_->Lock());
    // The service's own segment count sets the range. Whatever else the received schedule holds,
    // calendars beyond that count are not looked at.
    const int inUse = segments_->GetSegmentCount();
    for (int s = 0; s < inUse; ++s) {
      const std::uint8_t* calendar =
          request.Data() + CSegmentData::kCalendarOffset + CSegmentData::kCalendarSize * static_cast<std::size_t>(s);
      // Month values 0 to 12 pass; 13 or more skips this segment while the rest are still stored,
      // so a schedule can be taken over in part.
      if (calendar[CSegmentData::kCalendarStartMonth] > 12) {
        ++refused;
        continue;
      }
      std::memcpy(segments_->GetCalendar(s), calendar, CSegmentData::kCalendarSize);
    }
  }
  if (refused > 0) {
    hx5::DiagLogLimitedf(hx5::Severity::kWarning, SenderOf(request), "bad calendar",
                         "Control: %d calendars of the status monitor's schedule have no possible start month; "
                         "those segments keep theirs",
                         refused);
  }
  hx5m::NotifySegmentChanged(0);
}

// Takes over a new assignment of devices to load segments. Impossible records are dropped first,
// then the rest is compared with the own table, and only a real difference leads to exclusive use
// and the merge. On success the monitor receives the resulting schedule as a new record, not as a
// reply.
void CHx5mRorIzaduvaControl::OnStoreAssignment(CIpcData& request) {
  CLoadObject received;
  // The check sets only a minimum size, so the copy is bounded on both sides: a longer request is
  // cut at the table's length, and a shorter one is not read past its end.
  std::memcpy(received.Data(), request.Data(), std::min<std::size_t>(request.DataLength(), CLoadObject::kDataLength));
  // Records no table can hold take no part.
  int refused = 0;
  for (int slot = 0; slot < CLoadObject::kMaxDevices; ++slot) {
    if (!received.IsDeviceInUse(slot)) continue;
    const std::uint16_t segment = received.GetDeviceSegment(slot);
    // kRemovedSegment lies outside the normal segment range but is a valid value here, so it needs
    // its own exception.
    if (received.GetDeviceIndex(slot) >= CLoadObject::kMaxDevices ||
        (segment >= CSegmentData::kSegments && segment != CLoadObject::kRemovedSegment)) {
      // Changes only the received copy: with the in-use field at 0 the slot counts as empty in the
      // comparison and the merge.
      WriteU16(received.GetDevice(slot), CLoadObject::kInUseField, 0);
      ++refused;
    }
  }
  if (refused > 0) {
    hx5::DiagLogLimitedf(hx5::Severity::kWarning, SenderOf(request), "bad assignment",
                         "Control: %d device records of the status monitor's assignment have an impossible index "
                         "or load segment; skipped",
                         refused);
  }
  bool differs;
  {
    std::lock_guard<hx5::CriticalSection> lock(group_->GroupLock());
    // Comparing first means that sending back an unchanged assignment neither claims exclusive use
    // nor triggers notifications.
    differs = devices_->SegmentAssignmentDiffers(received);
  }
  if (!differs) return;
  // Any result but 0 means that exclusive use was not obtained. The assignment is then dropped,
  // not queued, and the monitor hears of it only in the service phases tested below.
  if (hx5m::AcquireExclusiveUse(1, kMonitorHolder, kMonitorReason, 0) != 0) {
    if (hx5m::IsServicePhaseBetween(hx5m::kPhaseSocket, hx5m::kPhaseRunning)) SendNoticeToMonitor(msg::kMonitorBusy);
    return;
  }
  CIpcData schedule(msg::kMonitorNewSchedule);
  {
    // One hold of the segment lock covers the in-use flags, the merge and the copy, so the record
    // sent to the monitor shows the schedule exactly as this merge left it.
    ScheduleLock lock(segments_->Lock());
    const std::vector<std::uint8_t> flags = SegmentsInUseFlags(*segments_);
    group_->MergeDevices(*devices_, received, flags, *segments_);
    schedule.CopyData(*segments_);
  }
  hx5m::NotifySegmentChanged(0);
  // Exclusive use is still held at this point; the message carries the holder number it was taken
  // with.
  PostMessageWithRetry(msg::kDeviceTableChanged, 0, kMonitorHolder, 100);
  SendToMonitor(schedule);
}

// ---- 2230, 2246: registration and pop-up records

void CHx5mRorIzaduvaControl::OnRegistration(CIpcData& request) {
  // Registration counts only once the configuration record has gone out. If that reply fails, the
  // pop-ups keep their delivery state.
  if (!ReplyConfigRecord(request) || !eventAction_) return;
  // Makes earlier pop-ups due again for the newly registered monitor. Just one is sent here; each
  // later request 2246 asks for one more.
  eventAction_->MarkAllUndelivered();
  SendOldestPopUp(true);
}

void CHx5mRorIzaduvaControl::SendOldestPopUp(bool clearMarker) {
  if (!eventAction_ || !ipcWindow_) return;
  CHx5mEventMessage* popUp = eventAction_->FindUndelivered();
  if (popUp == nullptr) return;
  // Cleared before sending, so the monitor receives the record with the marker at 0. The stored
  // record is changed as well, even if the send then fails.
  if (clearMarker) WriteU32(popUp->Data(), kPopUpMarkerOffset, 0);
  // The first field becomes 1 only after a successful send; otherwise the record keeps its state
  // and a later request can try it again.
  if (SendToMonitor(*popUp)) WriteU32(popUp->Data(), 0, 1);
}

// ---- 2232, 2233: service status and information

std::array<int, CHx5mRorIzaduvaControl::kUpsSlots> CHx5mRorIzaduvaControl::PowerFailureSteps() {
  // -1 stands for a UPS slot that has no shutdown sequence running.
  std::array<int, kUpsSlots> steps{-1, -1, -1, -1};
  // Lock D is held from the lookup until the step is read. It is released by hand, so an early
  // return added in between would leave it locked.
  hx5m::LockSegmentStateD();
  for (int i = 0; i < kUpsSlots; ++i) {
    if (CHx5mSeqShutDown* sequence = hx5m::FindShutdownSequence(i)) {
      steps[static_cast<std::size_t>(i)] = sequence->GetCurrentStep();
    }
  }
  hx5m::UnlockSegmentStateD();
  return steps;
}

std::array<std::string, CHx5mRorIzaduvaControl::kUpsSlots> CHx5mRorIzaduvaControl::ControllerNames() const {
  // Only a member has controllers to name.
  std::array<std::string, kUpsSlots> names;
  // Every slot gets "-", so the status and information records never show an empty name from here.
  names.fill("-");
  return names;
}

// Gathers its sources before taking any lock for the fill, which keeps lock D, used for the power
// failure steps, from being nested inside the segment and status locks.
void CHx5mRorIzaduvaControl::OnServiceStatus(CIpcData& request) {
  msg::StatusSources sources;
  sources.config = hx5m::GetConfigData();
  sources.devices = devices_.get();
  sources.segments = segments_.get();
  sources.member = IsMemberControl();
  sources.busy = hx5m::IsControlBusy();
  sources.powerFailureSteps = PowerFailureSteps();
  sources.controllerNames = ControllerNames();
  sources.now = hx5::CurrentTime();
  std::vector<std::uint8_t> status(msg::kServiceStatusSize);
  {
    ScheduleLock lock(segments_->Lock());
    // Taken after the segment lock; other code that needs both must keep this order to avoid a
    // deadlock.
    hx5m::ServiceStatusLock statusLock;
    std::uint8_t* record = hx5m::GetServiceStatus().GetDataPointer();
    // Fills the service's shared status record itself, not just the answer. The copy is made under
    // the same locks, and the reply is sent from it once they are released.
    msg::FillServiceStatus(record, sources);
    std::memcpy(status.data(), record, status.size());
  }
  ReplyWith(request, status.data(), static_cast<std::uint32_t>(status.size()));
}

void CHx5mRorIzaduvaControl::OnInformation(CIpcData& request) {
  msg::InformationSources sources;
  sources.hostName = GetLocalHostName();
  sources.osText = GetOsVersionText();
  sources.ownAddress = GetOwnAddressText();
  sources.group = group_.get();
  sources.member = IsMemberControl();
  sources.controllerNames = ControllerNames();
  std::vector<std::uint8_t> record(msg::kInformationSize);
  {
    // Held while the record is filled, because the sources include a pointer to the live group
    // data.
    std::lock_guard<hx5::CriticalSection> lock(group_->GroupLock());
    msg::FillInformationRecord(record.data(), sources);
  }
  ReplyWith(request, record.data(), static_cast<std::uint32_t>(record.size()));
}

// ---- 2238, 2239: port names

void CHx5mRorIzaduvaControl::OnPortNames(CIpcData& request) {
  const Config& config = *hx5m::GetConfigData();
  std::uint8_t names[msg::kPortNamesSize] = {};
  // A name as long as its field goes without its NUL rather than cut to
  // another port's name.
  hx5::fields::WriteFullWidthText(names, 0, msg::kPortNameFieldSize,
                                  config.GetText(Config::kUpsPortField, Config::kPortTextSize));
  hx5::fields::WriteFullWidthText(names, msg::kModemPortNameOffset, msg::kPortNameFieldSize,
                                  config.GetText(Config::kModemPortField, Config::kPortTextSize));
  ReplyWith(request, names, msg::kPortNamesSize);
}

// Stores both port names or neither: everything is validated before the first change. The UPS name
// also goes as a number into the group data, and a new modem port is carried into the alert
// actions.
void CHx5mRorIzaduvaControl::OnStorePortNames(CIpcData& request) {
  Config& config = *hx5m::GetConfigData();
  const std::string ups = FieldText(request.Data(), 0, msg::kPortNameFieldSize);
  const std::string modem = FieldText(request.Data(), msg::kModemPortNameOffset, msg::kPortNameFieldSize);
  const std::optional<unsigned> upsNumber = msg::ComPortNumber(ups);
  const std::optional<unsigned> modemNumber = msg::ComPortNumber(modem);
  // ComPortNumber checks the spelling and yields the number; SerialDevicePath must also know the
  // port. Either name failing refuses the pair.
  if (!upsNumber || !modemNumber || !hx5::SerialDevicePath(ups) || !hx5::SerialDevicePath(modem)) {
    hx5::DiagLogLimitedf(hx5::Severity::kWarning, SenderOf(request), "bad port name",
                         "Control: port names \"%s\" and \"%s\" refused: a port is COM1 to COM256 as the port table "
                         "maps it; nothing changed",
                         ups.c_str(), modem.c_str());
    return;
  }
  // Both comparisons must come before the names are overwritten. They are case-sensitive, so
  // "com1" in place of "COM1" counts as a change.
  const bool upsChanged = ups != config.GetText(Config::kUpsPortField, Config::kPortTextSize);
  const bool modemChanged = modem != config.GetText(Config::kModemPortField, Config::kPortTextSize);
  {
    // One lock spans both writes, so a reader that takes it cannot see a new UPS port beside the
    // old modem port.
    std::lock_guard lock(config.RecordLock());
    config.SetText(Config::kUpsPortField, Config::kPortTextSize, ups);
    config.SetText(Config::kModemPortField, Config::kPortTextSize, modem);
  }
  {
    std::lock_guard<hx5::CriticalSection> lock(group_->GroupLock());
    WriteU16(group_->Data(), CHx5mGroupData::kSerialPortField, static_cast<std::uint16_t>(*upsNumber));
  }
  hx5m::NotifySegmentChanged(0);
  hx5m::NotifyConfigChanged();
  if (upsChanged) hx5m::PostToProtocol(msg::kLinkReopenPort);
  if (modemChanged) {
    // The shared pointer keeps the manager alive through the loop. Without a live manager the
    // names remain stored and only this update is left out.
    if (const std::shared_ptr<CHx5mAlertManager> manager = GetLiveAlertManager()) {
      for (int code = 0; code < kEventCodes; ++code) {
        const CHx5mAlertManager::ModemAction modemAction = manager->GetModem(code);
        // Event codes whose modem flag is 0 are left alone. The others keep their flag and text
        // and get just the new port number.
        if (modemAction.flag != 0) {
          manager->SetModem(code, modemAction.flag, static_cast<int>(*modemNumber), modemAction.text);
        }
      }
      // Posted once after the loop, not for each event code.
      CHx5mSeqBase::PostObjectChanged(0, 1);
    }
  }
}

// ---- 2243 and the unasked records

void CHx5mRorIzaduvaControl::OnMeasureRate() {
  // The rate goes out as a record of its own with its own code, so the request itself is not
  // answered.
  CHx5mIpcLong rate(msg::kMonitorMeasureRate, hx5m::GetConfigData()->GetU32(Config::kMeasureLogRateField));
  SendToMonitor(rate);
}

bool CHx5mRorIzaduvaControl::SendToMonitor(CIpcData& record) {
  // Without an IPC window this is false, the same as a failed send, so callers need no test of
  // their own.
  return ipcWindow_ && ipcWindow_->SendData(record) == 1;
}

void CHx5mRorIzaduvaControl::SendNoticeToMonitor(std::uint32_t code) {
  CIpcData notice(code);
  // The result is ignored: a notice that cannot be delivered is lost and not repeated.
  SendToMonitor(notice);
}

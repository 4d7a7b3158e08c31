/*
 * Reads and changes shutdown timings in the shared device and segment tables and packs them into
 * telegrams. The two setters go through one helper, which edits device 0's record under the group
 * lock, carries it over to load segment 0 and then notifies of the change. The transfer read
 * answers either the controller's own record or one part of a segment's devices, sizing the
 * payload for the largest answer first and cutting it to the real length at the end. The builder
 * for members writes the same 12-byte head and one record, but from outside the registered bodies.
 */
#include "agent/bodies/shutdown_timing_bodies.h"

#include <cstring>
#include <mutex>
#include <span>

#include "agent/bodies/body_fields.h"
#include "agent/routing/telegram_of_id.h"
#include "agent/state/exclusive_use.h"
#include "agent/state/service_state.h"
#include "agent/state/thread_ids.h"
#include "common/records/config_data.h"
#include "common/records/group_data.h"
#include "common/records/load_object.h"
#include "common/records/record_fields.h"
#include "common/records/segment_data.h"
#include "platform/diag_log_limit.h"

namespace hx5m {

namespace {

using Config = CHx5mConfigData;
namespace fields = hx5::fields;
namespace tg = hx5::telegram;

constexpr std::uint8_t kTimingValuesId = 10;
constexpr std::uint8_t kShutdownDelayGetId = 11;
constexpr std::uint8_t kShutdownDelaySetId = 12;
constexpr std::uint8_t kTimingCountId = 178;
constexpr std::uint8_t kTimingChangeId = 179;
constexpr std::uint8_t kTimingReadId = 180;
constexpr std::uint8_t kTimingWriteId = 181;

constexpr int kOwnDevice = 0;  // 10, 11, 12 work on device 0
constexpr std::uint8_t kNotServed = 1;

// Telegram 178.
constexpr std::size_t kCountFlagField = 4;
constexpr std::size_t kCountField = 6;

// Telegram 179: exclusive use of the management data.
constexpr int kManagementSlot = 1;
constexpr std::uint8_t kTimingChangeReason = 18;

// Timing transfer (180, 181).
constexpr std::size_t kSegmentField = 0;
// The mode, like the switchable flag, is written as a single byte, so the zeroing of the head is
// what clears the byte after it.
constexpr std::size_t kModeField = 2;
constexpr std::size_t kDelayField = 4;
constexpr std::size_t kSwitchableField = 6;
constexpr std::size_t kScheduledField = 8;
constexpr std::size_t kRecordCountField = 10;
constexpr std::size_t kRecordsField = 12;
// Takes the place of a segment number and asks for the controller's own timing; real segment
// numbers end at 63.
constexpr std::uint16_t kOwnTiming = 0xFFFF;
constexpr int kRecordsPerPart = CHx5mTelegramOfId::kMaxTimingRecords;
constexpr std::uint8_t kBadSegment = 8;

// The group lock guards the device table; without a group block there is
// nobody else to keep out.
std::unique_lock<hx5::CriticalSection> HoldDevices() {
  // The returned guard owns the lock, so the caller must keep it in a variable for as long as it
  // uses the table.
  CHx5mGroupData* group = GetGroupData();
  return group ? std::unique_lock(group->GroupLock()) : std::unique_lock<hx5::CriticalSection>();
}

// Changes device 0's timing record and applies it to load segment 0; the
// control saves the tables.
template <typename Change>
bool ChangeOwnTiming(CHx5mTelegramOfId& telegram, Change change) {
  // Both tables are checked before anything is written, so a refused request leaves the timing
  // record as it was.
  CLoadObject* devices = GetLoadObject();
  CSegmentData* segments = GetSegmentData();
  if (devices == nullptr || segments == nullptr) return telegram.PrepareReply(kNotServed);
  {
    // The edit and its transfer to the segment share one hold, so no other holder of the lock sees
    // the record changed but the segment not yet updated. The block ends before the notification,
    // which is therefore sent without the lock.
    const auto hold = HoldDevices();
    std::uint8_t* timing = devices->GetDeviceTiming(kOwnDevice);
    change(timing);
    segments->ApplyTimingToSegment(std::span<const std::uint8_t>(timing, CLoadObject::kTimingSize), *devices, 0);
  }
  NotifySegmentChanged(1);
  return true;
}

bool ExecuteTimingValues(CHx5mTelegramOfId& telegram, CHx5mSeqBase& /*thread*/) {
  const std::uint32_t value = fields::ReadU32(telegram.Payload(), 0);
  // The value is read from the payload beforehand and captured by copy; the helper calls the
  // lambda once, with the lock held.
  return ChangeOwnTiming(telegram, [value](std::uint8_t* timing) {
    fields::WriteU32(timing, CLoadObject::kWinkTimeField, value);
  });
}

bool ExecuteShutdownDelaySet(CHx5mTelegramOfId& telegram, CHx5mSeqBase& /*thread*/) {
  const std::uint16_t delay = telegram.GetPayloadU16(0);
  return ChangeOwnTiming(telegram, [delay](std::uint8_t* timing) {
    fields::WriteU16(timing, CLoadObject::kShutdownDelayField, delay);
  });
}

bool ExecuteShutdownDelayGet(CHx5mTelegramOfId& telegram, CHx5mSeqBase& /*thread*/) {
  const CLoadObject* devices = GetLoadObject();
  if (devices == nullptr) return telegram.PrepareReply(kNotServed);
  const auto hold = HoldDevices();
  telegram.SetPayloadU16(0, fields::ReadU16(devices->GetDeviceTiming(kOwnDevice), CLoadObject::kShutdownDelayField));
  return true;
}

// The flag byte as stored (0 outside 0-63).
std::uint8_t SwitchableByte(const CSegmentData& segments, int s) {
  if (s < 0 || s >= CSegmentData::kSegments) return 0;
  return segments.Data()[CSegmentData::kSwitchableOffset + static_cast<std::size_t>(s)];
}

// A segment number without an entry counts as not in use, and so does an in-use word other than 1.
bool IsSegmentInUse(CSegmentData& segments, int s) {
  const std::uint8_t* entry = segments.GetSegment(s);
  return entry != nullptr && fields::ReadU16(entry, CSegmentData::kEntryInUse) == 1;
}

// A flag other than 0 gives a count of 1 without looking at the table. With flag 0 the segments in
// use are counted, and the answer is 0 when there is no segment table.
bool ExecuteTimingCount(CHx5mTelegramOfId& telegram, CHx5mSeqBase& /*thread*/) {
  std::uint16_t count = 1;
  if (telegram.GetPayloadU16(kCountFlagField) == 0) {
    count = 0;
    if (CSegmentData* segments = GetSegmentData()) {
      for (int s = 0; s < CSegmentData::kSegments; ++s) count += IsSegmentInUse(*segments, s) ? 1 : 0;
    }
  }
  telegram.SetPayloadU16(kCountField, count);
  return true;
}

bool ExecuteTimingChange(CHx5mTelegramOfId& telegram, CHx5mSeqBase& /*thread*/) {
  // 0 when taken, else the reason of the one who holds it.
  const std::uint8_t answer =
      AcquireExclusiveUse(kManagementSlot, telegram.GetSenderKind(), kTimingChangeReason, 0);
  return telegram.PrepareReply(answer);
}

// Answers with payload bytes of the timing transfer.
bool AnswerTiming(CHx5mTelegramOfId& telegram, int length) {
  telegram.SetVariableLength(length);
  bodies::FitPayload(telegram);
  return true;
}

bool ExecuteTimingRead(CHx5mTelegramOfId& telegram, CHx5mSeqBase& /*thread*/) {
  // Received with no payload of its class: the request's fields are in
  // the buffer as they came.
  const std::uint16_t requested = tg::ReadU16(telegram.Data(), tg::kPayloadOffset + kSegmentField);
  // Segment and part number are taken out before the payload is resized and its head zeroed,
  // because both come from the same buffer the answer is written into.
  const int part = tg::ReadU16(telegram.Data(), tg::kPieceNumberOffset);
  CSegmentData* segments = GetSegmentData();
  CLoadObject* devices = GetLoadObject();
  if (segments == nullptr || devices == nullptr) return telegram.PrepareReply(kNotServed);
  if (requested != kOwnTiming && requested >= CSegmentData::kSegments) {
    hx5::DiagLogLimitedf(hx5::Severity::kWarning, telegram.GetSourceAddress(), "timing of no segment",
                         "Telegram 180 from %s: load segment %u does not exist; refused",
                         telegram.GetSourceAddress().c_str(), static_cast<unsigned>(requested));
    return telegram.PrepareReply(kBadSegment);
  }
  // The controller's own timing uses the values of segment 0, so it too needs segment 0 in use;
  // otherwise the answer is empty.
  const int k = requested == kOwnTiming ? 0 : requested;
  if (!IsSegmentInUse(*segments, k)) return AnswerTiming(telegram, 0);

  // The largest answer is 12 + 28 records.
  telegram.SetVariableLength(static_cast<int>(kRecordsField) + kRecordsPerPart * CLoadObject::kTimingSize);
  bodies::FitPayload(telegram);
  std::uint8_t* payload = telegram.Payload();
  std::memset(payload, 0, kRecordsField);
  // This delay of 1 and the mode below remain in the answer for the controller's own timing; a
  // segment read replaces them further down.
  fields::WriteU16(payload, kDelayField, 1);
  payload[kModeField] = segments->GetPowerFailMode(k);
  // From the first contact-signal type upwards the switchable and scheduled fields are both 0.
  if (bodies::CommunicationType() < Config::kFirstContactSignalType) {
    payload[kSwitchableField] = SwitchableByte(*segments, k);
    fields::WriteU16(payload, kScheduledField, segments->GetScheduledState(k));
  } else {
    payload[kSwitchableField] = 0;
  }

  // Held until the return, so the device count, the order of the devices and their records in one
  // part belong together. Successive parts are separate requests, and the table may change between
  // them.
  const auto hold = HoldDevices();
  if (requested == kOwnTiming) {
    fields::WriteU16(payload, kSegmentField, kOwnTiming);
    // A table without the controller's device gives a zeroed record.
    std::memset(payload + kRecordsField, 0, CLoadObject::kTimingSize);
    const int controller = devices->FindControllerDevice();
    if (devices->IsDeviceInUse(controller) && devices->GetNodeKind(controller) == CLoadObject::kNodeKindController) {
      std::memcpy(payload + kRecordsField, devices->GetDeviceTiming(controller), CLoadObject::kTimingSize);
    }
    fields::WriteU16(payload, kRecordCountField, 1);
    return AnswerTiming(telegram, static_cast<int>(kRecordsField + CLoadObject::kTimingSize));
  }

  // Only part 0 sets the number of the last part. With 28 records per part, 27 devices give 0 and
  // 60 give 2; exactly 28 give 1, and part 1 then carries no records.
  if (part == 0) {
    tg::WriteU16(telegram.Data(), tg::kEndOffset,
                 static_cast<std::uint16_t>(devices->CountSegmentDevices(requested) / kRecordsPerPart));
  }
  payload[kModeField] = 1;
  fields::WriteU16(payload, kDelayField, segments->GetPowerFailDelay(requested));
  fields::WriteU16(payload, kSegmentField, requested);
  int n = 0;
  // Part 2 starts at position 56 among the segment's devices. A part beyond the last device leaves
  // n at 0 and is answered with the 12-byte head alone.
  for (int position = kRecordsPerPart * part; n < kRecordsPerPart && position < CLoadObject::kMaxDevices;
       ++position, ++n) {
    int slot = 0;
    if (devices->GetSegmentDevice(requested, position, &slot) == nullptr) break;
    // The position counts within the segment, while the timing is looked up by the table slot that
    // GetSegmentDevice returned.
    std::memcpy(payload + kRecordsField + n * CLoadObject::kTimingSize, devices->GetDeviceTiming(slot),
                CLoadObject::kTimingSize);
  }
  fields::WriteU16(payload, kRecordCountField, static_cast<std::uint16_t>(n));
  return AnswerTiming(telegram, static_cast<int>(kRecordsField) + n * static_cast<int>(CLoadObject::kTimingSize));
}

}  // namespace

std::unique_ptr<CHx5mTelegramOfId> MakeMemberTimingTelegram(const CLoadObject& devices,
                                                            const CSegmentData& segments, int slot,
                                                            int values) {
  // No lock is taken here, unlike in the bodies above, so the caller has to keep the device table
  // steady during the call.
  if (!devices.IsDeviceInUse(slot)) return nullptr;
  auto telegram = CHx5mTelegramOfId::Create(kTimingWriteId);
  // The count is set before UpdateLength and once more below, because zeroing the 12-byte head
  // wipes it.
  telegram->SetPayloadU16(kRecordCountField, 1);
  telegram->UpdateLength();
  std::uint8_t* payload = telegram->Payload();
  std::memset(payload, 0, kRecordsField);
  // The head values come from index `values` and the record from `slot`; the two may differ. An
  // index outside 0-63 gives a switchable byte of 0.
  payload[kModeField] = segments.GetPowerFailMode(values);
  fields::WriteU16(payload, kDelayField, segments.GetPowerFailDelay(values));
  payload[kSwitchableField] = SwitchableByte(segments, values);
  fields::WriteU16(payload, kScheduledField, segments.GetScheduledState(values));
  fields::WriteU16(payload, kRecordCountField, 1);
  std::memcpy(payload + kRecordsField, devices.GetDeviceTiming(slot), CLoadObject::kTimingSize);
  // Header end and piece number are both 0: the single record makes this the first and last part.
  tg::WriteU16(telegram->Data(), tg::kEndOffset, 0);
  tg::WriteU16(telegram->Data(), tg::kPieceNumberOffset, 0);
  return telegram;
}

// Telegram 181 gets no body here; it is only built, by MakeMemberTimingTelegram.
void RegisterShutdownTimingBodies() {
  RegisterTelegramBodies(kTimingValuesId, {.execute = &ExecuteTimingValues});
  RegisterTelegramBodies(kShutdownDelayGetId, {.execute = &ExecuteShutdownDelayGet});
  RegisterTelegramBodies(kShutdownDelaySetId, {.execute = &ExecuteShutdownDelaySet});
  RegisterTelegramBodies(kTimingCountId, {.execute = &ExecuteTimingCount});
  RegisterTelegramBodies(kTimingChangeId, {.execute = &ExecuteTimingChange});
  RegisterTelegramBodies(kTimingReadId, {.execute = &ExecuteTimingRead});
}

}  // namespace hx5m

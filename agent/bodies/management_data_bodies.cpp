/*
 * Moves a controller's group record, segment entries and device table to and from its managers. As
 * requests, 118 to 122 copy records out; as replies, they overwrite the service's own records and
 * then call the waiting sequence's reply hook. The replies have an order: 119 and 121 set the
 * sequence's record total and save the old tables, then 120 and 122 bring the records one by one
 * and look up earlier states in the saved copies. The group lock guards group and device data, the
 * segment lock guards segment writes, and the copies have their own lock.
 */
#include "agent/bodies/management_data_bodies.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "agent/routing/telegram_of_id.h"
#include "agent/sequences/seq_base.h"
#include "agent/state/control_flags.h"
#include "agent/state/exclusive_use.h"
#include "agent/state/service_state.h"
#include "agent/state/shared_records.h"
#include "common/records/config_data.h"
#include "common/records/group_data.h"
#include "common/records/load_object.h"
#include "common/records/record_fields.h"
#include "common/records/segment_data.h"
#include "platform/diag_log_limit.h"

namespace hx5m {

namespace {

namespace tg = hx5::telegram;
namespace fields = hx5::fields;
using Config = CHx5mConfigData;
using Group = CHx5mGroupData;
using Devices = CLoadObject;
using Segments = CSegmentData;

// The slot whose holder decides the result code of the reads 118 to 122.
constexpr int kManagementSlot = 1;
constexpr std::uint8_t kNoSuchRecord = 8;
constexpr std::uint8_t kNotServed = 1;

// Where the status record's own values go in a returned 118.
constexpr std::size_t kReturnedSummaryField = Group::kSummaryField - kGroupRecordFrom;              // +40
constexpr std::size_t kReturnedSecondSummaryField = Group::kSecondSummaryField - kGroupRecordFrom;  // +206
// The payload begins at group byte 1500, so each of these offsets is the group's own less 1500:
// the access code at payload +132 lies at group byte 1632.
constexpr std::size_t kReturnedAccessCodeField = Group::kAccessCodeField - kGroupRecordFrom;        // +132
constexpr std::uint16_t kCommunicationLostSummary = 11;

// Device types whose state the controller follows itself.
constexpr std::uint16_t kFollowedTypes[] = {Devices::kNodeKindController, Devices::kNodeKindMember,
                                            Devices::kNodeKindVarEzoz};

// Sizes of the whole tables in bytes. The copies made from them rely on the entries lying one
// after another from entry 0.
constexpr std::size_t kSegmentEntriesSize = Segments::kEntrySize * Segments::kSegments;
constexpr std::size_t kDeviceRecordsSize = Devices::kRecordSize * Devices::kMaxDevices;

// What the replies 119 and 121 saved of the data before the manager's
// records replace it.
struct ComparisonCopies {
  // Guards both vectors. It is never held here together with the group or segment lock, so it adds
  // no lock order to keep; a change should leave it that way.
  std::mutex lock;
  // Empty until a 119 reply arrives; a search then finds nothing and the state falls back to not
  // in contact.
  std::vector<std::uint8_t> segments;
  std::vector<std::uint8_t> devices;
};

// The static is built on first use, which C++ makes thread-safe, and all sequences share the one
// object.
ComparisonCopies& Saved() {
  static ComparisonCopies copies;
  return copies;
}

std::uint16_t PieceNumber(const CHx5mTelegram& telegram) {
  return tg::ReadU16(telegram.Data(), tg::kPieceNumberOffset);
}

void LogBadReply(const CHx5mTelegram& telegram, const char* reason) {
  hx5::DiagLogLimitedf(hx5::Severity::kWarning, telegram.GetSourceAddress(), reason,
                       "Management data: reply %u from %s not taken: %s", static_cast<unsigned>(telegram.GetId()),
                       telegram.GetSourceAddress().c_str(), reason);
}

// ---- 110, 127: what the service sends

bool BuildManagerRecord(CHx5mTelegramOfId& telegram) {
  // Without a configuration record the build fails before the payload is touched.
  const Config* config = GetConfigData();
  if (config == nullptr) return false;
  std::uint8_t* payload = telegram.Payload();
  std::memset(payload, 0, static_cast<std::size_t>(telegram.GetPayloadSize()));
  fields::WriteU16(payload, kManagerLinkStateField, config->GetManagementState());
  fields::WriteU16(payload, kManagerOwnKindHeaderField, telegram.GetSenderKind());
  fields::WriteText(payload, kManagerSourceAddressField, tg::kTextSize, telegram.GetSourceAddress());
  fields::WriteU16(payload, kManagerSourcePortField, static_cast<std::uint16_t>(telegram.GetSourcePort()));
  config->GetBytes(Config::kGroupNameField, payload + kManagerGroupNameField, Config::kGroupNameSize);
  fields::WriteU16(payload, kManagerOwnKindField, GetOwnNodeKind());
  // Entry 0 is copied raw at its own length. The field has 50 bytes, +72 to +121, and the health
  // check value follows at +122, so a longer entry would run into it.
  const auto code = config->GetAccessCodeRecord(0);
  std::memcpy(payload + kManagerAccessCodeField, code.data(), code.size());
  fields::WriteU16(payload, kManagerHealthCheckField, config->GetU16(Config::kHealthCheckValueField));
  fields::WriteU16(payload, kManagerAddresseeKindField, telegram.GetAddresseeKind());
  fields::WriteText(payload, kManagerDestinationField, tg::kTextSize, telegram.GetDestinationAddress());
  fields::WriteU16(payload, kManagerDestinationPortField, static_cast<std::uint16_t>(telegram.GetDestinationPort()));
  return true;
}

// Takes its values from the telegram alone, so unlike the 110 build it has no failing case.
bool BuildMonitoringEnded(CHx5mTelegramOfId& telegram) {
  fields::WriteText(telegram.Payload(), kEndedSourceNameField, tg::kTextSize, telegram.GetSourceName());
  telegram.SetPayloadU16(kEndedSourcePortField, static_cast<std::uint16_t>(telegram.GetSourcePort()));
  return true;
}

// ---- 118-122 as requests: a manager reads

// After a record is read: the reason of another holder of the management
// slot, else 0.
bool AnswerRead(CHx5mTelegramOfId& telegram) {
  // The handlers fill the payload before they call this, so the record is already in place when
  // the result names another holder.
  return telegram.PrepareReply(TestExclusiveUse(kManagementSlot, telegram.GetSenderKind()));
}

bool ReadGroupRecord(CHx5mTelegramOfId& telegram, CHx5mSeqBase& /*thread*/) {
  Group* group = GetGroupData();
  if (group == nullptr) return telegram.PrepareReply(kNotServed);
  {
    // The scope ends before AnswerRead, so the group lock is held for the copy alone.
    std::lock_guard guard(group->GroupLock());
    std::memcpy(telegram.Payload(), group->Data() + kGroupRecordFrom, kGroupRecordSize);
  }
  // The access code at +132 stays in: the telegram core blanks it when the
  // reply goes to anyone but an authenticated console or the domain monitor.
  return AnswerRead(telegram);
}

bool ReadSegmentCount(CHx5mTelegramOfId& telegram, CHx5mSeqBase& /*thread*/) {
  const Segments* segments = GetSegmentData();
  if (segments == nullptr) return telegram.PrepareReply(kNotServed);
  telegram.SetPayloadU16(0, kSegmentListKind);
  telegram.SetPayloadU16(kListCountField, static_cast<std::uint16_t>(segments->GetSegmentCount()));
  return AnswerRead(telegram);
}

bool ReadSegmentEntry(CHx5mTelegramOfId& telegram, CHx5mSeqBase& /*thread*/) {
  Segments* segments = GetSegmentData();
  if (segments == nullptr) return telegram.PrepareReply(kNotServed);
  const int index = PieceNumber(telegram);
  // The bound is the same count that 119 reports: with a count of 5, pieces 0 to 4 are answered
  // and piece 5 gets kNoSuchRecord.
  if (index >= segments->GetSegmentCount()) return telegram.PrepareReply(kNoSuchRecord);
  // Only the first 12 bytes of an entry travel, in both directions; whatever follows them in the
  // entry stays the service's own.
  std::memcpy(telegram.Payload(), segments->GetSegment(index), kSegmentEntryPart);
  return AnswerRead(telegram);
}

bool ReadDeviceCount(CHx5mTelegramOfId& telegram, CHx5mSeqBase& /*thread*/) {
  const Devices* devices = GetLoadObject();
  Group* group = GetGroupData();
  if (devices == nullptr || group == nullptr) return telegram.PrepareReply(kNotServed);
  int count = 0;
  {
    // The device table has no lock of its own in this code; the group lock covers it, which is why
    // a missing group record also refuses the request.
    std::lock_guard guard(group->GroupLock());
    count = devices->GetDeviceCount();
  }
  telegram.SetPayloadU16(0, kDeviceListKind);
  telegram.SetPayloadU16(kListCountField, static_cast<std::uint16_t>(count));
  return AnswerRead(telegram);
}

bool ReadDeviceRecord(CHx5mTelegramOfId& telegram, CHx5mSeqBase& /*thread*/) {
  const Devices* devices = GetLoadObject();
  Group* group = GetGroupData();
  if (devices == nullptr || group == nullptr) return telegram.PrepareReply(kNotServed);
  const int index = PieceNumber(telegram);
  // Bounded by the table's size and not by the device count, unlike the segment read, so an unused
  // record is answered too and the reader must look at its in-use mark.
  if (index >= Devices::kMaxDevices) return telegram.PrepareReply(kNoSuchRecord);
  {
    std::lock_guard guard(group->GroupLock());
    std::memcpy(telegram.Payload(), devices->GetDevice(index), Devices::kRecordSize);
  }
  return AnswerRead(telegram);
}

// ---- 118-122 as replies: the records the manager returns replace the
// service's, then the waiting sequence hears of it. A refusal carries no
// records: only the sequence hears of it.

bool CallReplyHook(CHx5mTelegramOfId& telegram, CHx5mSeqBase& thread) {
  // The hook comes from the telegram's own table row, and its result becomes the result of the
  // dispatch.
  return CallTelegramHook(thread, telegram.Row().replyHook, telegram);
}

bool Refused(const CHx5mTelegram& telegram) { return telegram.GetResult() != 0; }

// The reply's expected count, within what the table holds.
int ExpectedCount(CHx5mTelegramOfId& telegram, int most) {
  const int count = telegram.GetPayloadU16(kListCountField);
  if (count <= most) return count;
  // The excess is logged and cut off, not refused, so the exchange goes on with the records that
  // fit.
  LogBadReply(telegram, "more records announced than the table holds");
  return most;
}

// A record reply is taken only as the next one of the loop.
bool IsNextRecord(CHx5mTelegramOfId& telegram, const CHx5mSeqBase& thread, int most) {
  const int index = PieceNumber(telegram);
  // Pieces count from 0. With a total of 3 and a counter of 1, only piece 1 passes; a late 0 or an
  // early 2 is turned away. The counter is only read here, not advanced.
  return index < most && index < thread.GetRecordTotal() && index == thread.GetRecordCounter();
}

bool ApplyGroupRecord(CHx5mTelegramOfId& telegram, CHx5mSeqBase& thread) {
  if (Refused(telegram)) return CallReplyHook(telegram, thread);
  Group* group = GetGroupData();
  if (group != nullptr) {
    std::lock_guard guard(group->GroupLock());
    std::uint8_t* own = group->Data();
    // The service's own status values go into the payload first, so that the one copy below writes
    // them back over themselves. They must be read before that copy replaces them.
    const std::uint16_t secondSummary = fields::ReadU16(own, Group::kSecondSummaryField);
    telegram.SetPayloadU16(kReturnedSecondSummaryField, secondSummary);
    // The summary is kept only while the second summary is not 0. Own values of 11 and 0 become 0
    // and 0, while 11 and 2 stay as they are.
    telegram.SetPayloadU16(kReturnedSummaryField,
                           secondSummary != 0 ? fields::ReadU16(own, Group::kSummaryField) : 0);
    // The access code changes only through the access-code telegram.
    std::memcpy(telegram.Payload(kReturnedAccessCodeField), own + Group::kAccessCodeField,
                Config::kAccessCodeSize);
    std::memcpy(own + kGroupRecordFrom, telegram.Payload(), kGroupRecordSize);
    // Runs under the same lock as the copy, so that whoever takes the lock next finds the entries
    // already checked.
    group->RefuseImpossibleEntries();
  }
  return CallReplyHook(telegram, thread);
}

bool ApplySegmentCount(CHx5mTelegramOfId& telegram, CHx5mSeqBase& thread) {
  if (Refused(telegram)) return CallReplyHook(telegram, thread);
  // Must be set before the first 120 reply, because IsNextRecord turns away a piece number at or
  // above the total.
  thread.SetRecordTotal(ExpectedCount(telegram, Segments::kSegments));
  if (Segments* segments = GetSegmentData()) {
    ComparisonCopies& saved = Saved();
    std::lock_guard guard(saved.lock);
    // Takes every slot, used or not, before the 120 replies begin to change the table.
    saved.segments.assign(segments->GetSegment(0), segments->GetSegment(0) + kSegmentEntriesSize);
  }
  return CallReplyHook(telegram, thread);
}

bool ApplySegmentEntry(CHx5mTelegramOfId& telegram, CHx5mSeqBase& thread) {
  if (Refused(telegram)) return CallReplyHook(telegram, thread);
  if (!IsNextRecord(telegram, thread, Segments::kSegments)) {
    LogBadReply(telegram, "not the next load-segment entry");
    // The hook is not called, so the waiting sequence does not hear of a reply that is out of
    // turn.
    return false;
  }
  Segments* segments = GetSegmentData();
  if (segments != nullptr) {
    // The entry's state stays what it was for the same segment number.
    std::uint16_t state = CLoadObject::kStateNotInContact;
    // The lookup goes by segment number and not by position: if segment 2 was in slot 1 and now
    // arrives as piece 0, it still keeps its state. A number not found among the entries in use
    // starts as not in contact.
    const std::uint16_t number = telegram.GetPayloadU16(Segments::kEntryNumber);
    {
      ComparisonCopies& saved = Saved();
      std::lock_guard guard(saved.lock);
      for (std::size_t at = 0; at + Segments::kEntrySize <= saved.segments.size(); at += Segments::kEntrySize) {
        const std::uint8_t* entry = saved.segments.data() + at;
        if (fields::ReadU16(entry, Segments::kEntryInUse) != 0 &&
            fields::ReadU16(entry, Segments::kEntryNumber) == number) {
          state = fields::ReadU16(entry, Segments::kEntryState);
          break;
        }
      }
    }
    // Put into the payload ahead of the copy, so that the state the manager sent never reaches the
    // table.
    telegram.SetPayloadU16(Segments::kEntryState, state);
    std::lock_guard guard(segments->Lock());
    std::memcpy(segments->GetSegment(PieceNumber(telegram)), telegram.Payload(), kSegmentEntryPart);
    segments->RefuseImpossibleEntries();
  }
  return CallReplyHook(telegram, thread);
}

bool ApplyDeviceCount(CHx5mTelegramOfId& telegram, CHx5mSeqBase& thread) {
  if (Refused(telegram)) return CallReplyHook(telegram, thread);
  // As with the segments, the total has to stand before the first 122 reply is checked against it.
  thread.SetRecordTotal(ExpectedCount(telegram, Devices::kMaxDevices));
  const Devices* devices = GetLoadObject();
  Group* group = GetGroupData();
  if (devices != nullptr && group != nullptr) {
    // Filled under the group lock and moved over after its release, so that the two locks are
    // never held at once.
    std::vector<std::uint8_t> copy;
    {
      std::lock_guard guard(group->GroupLock());
      copy.assign(devices->GetDevice(0), devices->GetDevice(0) + kDeviceRecordsSize);
    }
    ComparisonCopies& saved = Saved();
    std::lock_guard guard(saved.lock);
    saved.devices = std::move(copy);
  }
  return CallReplyHook(telegram, thread);
}

// The state a returned device record starts with.
std::uint16_t ReturnedDeviceState(CHx5mTelegramOfId& telegram) {
  const std::uint16_t type = telegram.GetPayloadU16(Devices::kDeviceTypeField);
  // The followed types look up their earlier state; other types get theirs from the segment
  // switches further down.
  if (std::find(std::begin(kFollowedTypes), std::end(kFollowedTypes), type) != std::end(kFollowedTypes)) {
    // The state it had under the same type and address.
    std::uint16_t state = Devices::kStateNotInContact;
    const std::uint8_t* address = telegram.Payload(Devices::kAddressField);
    {
      ComparisonCopies& saved = Saved();
      std::lock_guard guard(saved.lock);
      // In-use mark, type and address must all match, and the first match wins. A device moved to
      // another record keeps its state, while one with a new address starts as not in contact.
      for (std::size_t at = 0; at + Devices::kRecordSize <= saved.devices.size(); at += Devices::kRecordSize) {
        const std::uint8_t* record = saved.devices.data() + at;
        if (fields::ReadU16(record, Devices::kInUseField) != 0 &&
            fields::ReadU16(record, Devices::kDeviceTypeField) == type &&
            std::memcmp(record + Devices::kAddressField, address, Devices::kAddressSize) == 0) {
          state = fields::ReadU16(record, Devices::kStateField);
          break;
        }
      }
    }
    Group* group = GetGroupData();
    // ApplyGroupRecord writes 0 into the summary when the second summary is 0, so a lost
    // communication that is carried over has to enter it again here. A second summary other than 0
    // leaves the summary alone.
    if (state == Devices::kStateCommunicationLost && group != nullptr) {
      std::lock_guard guard(group->GroupLock());
      if (fields::ReadU16(group->Data(), Group::kSecondSummaryField) == 0) {
        fields::WriteU16(group->Data(), Group::kSummaryField, kCommunicationLostSummary);
      }
    }
    return state;
  }
  // Other equipment follows its load segment's switch.
  Segments* segments = GetSegmentData();
  if (segments == nullptr) return 0;
  std::lock_guard guard(segments->Lock());
  bool anySwitched = false;
  // Looks for one segment in use whose switch state is on or off, and stops at the first. With
  // none, the switches tell nothing about the equipment and the state is 0.
  for (int s = 0; s < Segments::kSegments && !anySwitched; ++s) {
    const std::int32_t switchState = segments->GetSwitchState(s);
    anySwitched = fields::ReadU16(segments->GetSegment(s), Segments::kEntryInUse) != 0 &&
                  (switchState == Segments::kSwitchedOn || switchState == Segments::kSwitchedOff);
  }
  if (!anySwitched) return 0;
  const int own = telegram.GetPayloadU16(Devices::kSegmentField);
  // The segment number comes from the manager's record, so it is checked before it serves as an
  // index.
  if (own >= Segments::kSegments) return 0;
  // A device on a switched-on segment starts as not in contact, one on a switched-off segment as
  // monitoring ended, and one whose segment is in neither state gets 0.
  switch (segments->GetSwitchState(own)) {
    case Segments::kSwitchedOn: return Devices::kStateNotInContact;
    case Segments::kSwitchedOff: return Devices::kStateMonitoringEnded;
    default: return 0;
  }
}

bool ApplyDeviceRecord(CHx5mTelegramOfId& telegram, CHx5mSeqBase& thread) {
  if (Refused(telegram)) return CallReplyHook(telegram, thread);
  if (!IsNextRecord(telegram, thread, Devices::kMaxDevices)) {
    LogBadReply(telegram, "not the next device record");
    return false;
  }
  // Must come before the group lock is taken below: ReturnedDeviceState takes that lock itself,
  // and calling it inside would take the same lock twice.
  telegram.SetPayloadU16(Devices::kStateField, ReturnedDeviceState(telegram));
  Devices* devices = GetLoadObject();
  Group* group = GetGroupData();
  if (devices != nullptr && group != nullptr) {
    std::lock_guard guard(group->GroupLock());
    std::memcpy(devices->GetDevice(PieceNumber(telegram)), telegram.Payload(), Devices::kRecordSize);
    // Checks the table after each record and still under the lock, as the group and segment
    // replies do.
    devices->RefuseImpossibleEntries();
  }
  return CallReplyHook(telegram, thread);
}

// ---- 131

bool DeleteMember(CHx5mTelegramOfId& telegram, CHx5mSeqBase& /*thread*/) {
  // Other values of this word change nothing, and the handler still returns true.
  if (telegram.GetPayloadU16(0) == kClearRegistration) ClearManagerRegistration();
  return true;
}

}  // namespace

void ForgetManagementComparisonCopies() {
  ComparisonCopies& saved = Saved();
  std::lock_guard guard(saved.lock);
  // With both copies empty, later 120 replies and 122 replies for followed types start as not in
  // contact until a new 119 or 121 reply fills the copies again.
  saved.segments.clear();
  saved.devices.clear();
}

void RegisterManagementDataBodies() {
  // A build body fills a telegram to be sent, an execute body answers a request, and a dispatch
  // body takes in a reply. The ids 118 to 122 have the last two because each serves both
  // directions.
  RegisterTelegramBodies(110, {.build = &BuildManagerRecord});
  RegisterTelegramBodies(118, {.execute = &ReadGroupRecord, .dispatch = &ApplyGroupRecord});
  RegisterTelegramBodies(119, {.execute = &ReadSegmentCount, .dispatch = &ApplySegmentCount});
  RegisterTelegramBodies(120, {.execute = &ReadSegmentEntry, .dispatch = &ApplySegmentEntry});
  RegisterTelegramBodies(121, {.execute = &ReadDeviceCount, .dispatch = &ApplyDeviceCount});
  RegisterTelegramBodies(122, {.execute = &ReadDeviceRecord, .dispatch = &ApplyDeviceRecord});
  RegisterTelegramBodies(127, {.build = &BuildMonitoringEnded});
  RegisterTelegramBodies(131, {.execute = &DeleteMember});
}

}  // namespace hx5m

/*
 * Keeps one group record in memory and on disk, and edits the device table and segment schedule
 * that callers pass in so that they stay in step with it. When LoadDataBlock loads the record,
 * ReadLocked fills it and RefuseImpossibleEntries then frees segment slots with values out of
 * range. Registering or removing a member finds the device by its key, changes its record, key and
 * key-in-use flag in CLoadObject, and ends by counting those flags into the group record. These
 * edits run under groupLock_, and several of them call one another while they hold it.
 */
#include "common/records/group_data.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

#include "common/file_names.h"
#include "common/iiflog/log_writer.h"
#include "common/records/access_code.h"
#include "common/records/data_file_load.h"
#include "common/records/load_object.h"
#include "common/records/record_fields.h"
#include "common/records/segment_data.h"
#include "common/system_info.h"
#include "platform/diag_log.h"

using hx5::fields::ReadText;
using hx5::fields::ReadU16;
using hx5::fields::WriteText;
using hx5::fields::WriteU16;

namespace {

using Lock = std::lock_guard<hx5::CriticalSection>;

// Segment slot words.
constexpr std::size_t kSlotNumber = 0;
constexpr std::size_t kSlotInUse = 2;
constexpr std::size_t kSlotPosition = 4;
// The fourth word of the 8-byte slot lies behind these bytes and stays at its place when
// CompactSegmentList moves a slot.
constexpr std::size_t kSlotMovedBytes = 6;  // number, in use, position
// Outside 0-63, so a free slot cannot be taken for one that has a place in the list.
constexpr std::uint16_t kFreePosition = 0xFFFF;

constexpr std::uint16_t kInitialEntryValue = 7;

// The member's node-information payload.
constexpr std::size_t kNodeNameField = 0;
constexpr std::size_t kNodeOsTextField = 50;
constexpr std::size_t kNodeVersionField = 75;
constexpr std::uint8_t kVarEzozFlag = 0xFE;

// Communication-event log record of a new member: the controller's set,
// "peer registered", the member's node kind.
constexpr int kLogNodeKind = 0x11;
constexpr unsigned char kLogEventRegistered = 6;
constexpr int kLogPeerKind = 0x13;

// A text of the node record, bounded by its field and by the bytes given.
std::string NodeText(std::span<const std::uint8_t> record, std::size_t offset, std::size_t size) {
  // This test must come before the subtraction below, which is unsigned and would wrap to a huge
  // size. With a 60-byte record the OS text at 50 is read from at most 10 bytes, and the version
  // text at 75 is empty.
  if (offset >= record.size()) return {};
  return ReadText(record.data(), offset, std::min(size, record.size() - offset));
}

// Shared by new and known members. The slot must be in 0-63, because GetDevice gives nullptr
// outside that range and the result is used unchecked; both calls in AddMemberDevice ensure it.
// The device name is not touched here, so a known member keeps the name it registered with.
void RefreshMemberTexts(CLoadObject& table, int slot, std::string_view address,
                        std::span<const std::uint8_t> nodeRecord, std::string_view key) {
  std::uint8_t* record = table.GetDevice(slot);
  WriteText(record, CLoadObject::kOsTextField, CLoadObject::kOsTextSize,
            NodeText(nodeRecord, kNodeOsTextField, CLoadObject::kOsTextSize));
  WriteText(record, CLoadObject::kVersionField, CLoadObject::kVersionSize,
            NodeText(nodeRecord, kNodeVersionField, CLoadObject::kVersionSize));
  // The key decides the form of the address: SetAddressText puts "*" before it when IsIdentityKey
  // accepts the key.
  table.SetAddressText(slot, address, IsIdentityKey(key));
}

}  // namespace

// The length is set before the clearing, which covers kDataLength bytes. The marker stays 0 here;
// SetDefaults is what writes kNewGroupMarker.
CHx5mGroupData::CHx5mGroupData() {
  SetDataLength(kDataLength);
  std::memset(Data(), 0, kDataLength);
  SetFilePath(GetProgramFolder() + hx5::files::kGroupRecord);
  SetHoldsAccessCodes(true);
}

void CHx5mGroupData::SetDefaults() {
  Lock lock(groupLock_);
  std::memset(Data(), 0, kDataLength);
  WriteU16(Data(), kGroupMarkerField, kNewGroupMarker);
}

int CHx5mGroupData::RefuseImpossibleEntries() {
  Lock lock(groupLock_);
  hx5::records::RefusedEntries refused;
  const std::uint16_t count = ReadU16(Data(), kRegisteredDeviceCountField);
  // A count of 64 is a full table and passes; 65 is refused.
  if (count > CLoadObject::kMaxDevices) {
    refused.Add("registered-device count " + std::to_string(count));
    WriteU16(Data(), kRegisteredDeviceCountField, 0);
  }
  for (int s = 0; s < kSegmentSlots; ++s) {
    std::uint8_t* slot = SegmentSlot(s);
    const std::uint16_t inUse = ReadU16(slot, kSlotInUse);
    const std::uint16_t number = ReadU16(slot, kSlotNumber);
    const std::uint16_t position = ReadU16(slot, kSlotPosition);
    // A free slot passes whatever its number and position hold, since only the in-use word counts
    // for it. In use 1 with number 5 and position 63 passes; in use 2, or in use 1 with number 64,
    // is refused.
    const bool possible =
        inUse == 0 || (inUse == 1 && number < kSegmentSlots && position < kSegmentSlots);
    if (possible) continue;
    refused.Add("segment slot " + std::to_string(s) + " (in use " + std::to_string(inUse) +
                ", segment " + std::to_string(number) + ", position " + std::to_string(position) +
                ")");
    WriteU16(slot, kSlotNumber, 0);
    WriteU16(slot, kSlotInUse, 0);
    WriteU16(slot, kSlotPosition, kFreePosition);
  }
  refused.Log(hx5::files::kGroupRecord);
  return refused.Count();
}

bool CHx5mGroupData::ReadLocked() {
  Lock lock(groupLock_);
  // The call names the base class because the virtual ReadFile leads back to ReadLocked and would
  // recurse without end. WriteLocked does the same for WriteFile.
  return CIpcData::ReadFile();
}

bool CHx5mGroupData::WriteLocked() {
  Lock lock(groupLock_);
  // The source writes straight into the record just before it goes to disk, with the group lock
  // held. The test is needed because calling an empty std::function throws.
  if (applicableEvents_) applicableEvents_(Data() + kApplicableEventsField);
  return CIpcData::WriteFile();
}

void CHx5mGroupData::SetApplicableEventSource(ApplicableEventSource source) {
  Lock lock(groupLock_);
  applicableEvents_ = std::move(source);
}

// Sets slot s and schedule entry s to the same number, position and in-use word, so the two lists
// start out identical. Flags beyond the first 64 are ignored.
void CHx5mGroupData::InitSegmentSlots(CSegmentData& schedule, std::span<const std::uint8_t> flags) {
  if (flags.size() < static_cast<std::size_t>(kSegmentSlots)) {
    hx5::DiagLogf(hx5::Severity::kError, "%s: %zu segment flags instead of %d; slots unchanged",
                  hx5::files::kGroupRecord, flags.size(), kSegmentSlots);
    return;
  }
  Lock lock(groupLock_);
  for (int s = 0; s < kSegmentSlots; ++s) {
    // Segment 0 is in use whatever its flag says. With flags[5] set, slot 5 gets number 5 and
    // position 5; with flags[6] zero, slot 6 gets number 0 and position 0xFFFF.
    const bool used = s == 0 || flags[s] != 0;
    const auto number = static_cast<std::uint16_t>(used ? s : 0);
    const auto position = used ? static_cast<std::uint16_t>(s) : kFreePosition;
    std::uint8_t* slot = SegmentSlot(s);
    WriteU16(slot, kSlotNumber, number);
    WriteU16(slot, kSlotInUse, used ? 1 : 0);
    WriteU16(slot, kSlotPosition, position);
    std::uint8_t* entry = schedule.GetSegment(s);
    WriteU16(entry, CSegmentData::kEntryIndex, position);
    WriteU16(entry, CSegmentData::kEntryInUse, used ? 1 : 0);
    WriteU16(entry, CSegmentData::kEntryNumber, number);
    WriteU16(entry, CSegmentData::kEntryValue, kInitialEntryValue);
    WriteU16(entry, CSegmentData::kEntryState, 0);
  }
}

// Works in place: next never passes s, so a move cannot overwrite a used slot that is still to be
// read. With slots 0, 3 and 5 in use, they end in 0, 1 and 2 with positions 0, 1 and 2, while
// their segment numbers move along unchanged.
void CHx5mGroupData::CompactSegmentList() {
  Lock lock(groupLock_);
  int next = 0;
  for (int s = 0; s < kSegmentSlots; ++s) {
    if (ReadU16(SegmentSlot(s), kSlotInUse) == 0) continue;
    std::uint8_t* to = SegmentSlot(next);
    if (next != s) std::memcpy(to, SegmentSlot(s), kSlotMovedBytes);
    WriteU16(to, kSlotPosition, static_cast<std::uint16_t>(next));
    ++next;
  }
  // The slots behind the last used one may still hold the words of a slot that moved forward, so
  // they are marked free. Their segment number is left as it was.
  for (int s = next; s < kSegmentSlots; ++s) {
    WriteU16(SegmentSlot(s), kSlotInUse, 0);
    WriteU16(SegmentSlot(s), kSlotPosition, kFreePosition);
  }
}

// Goes by the key-in-use flags and does not look at the records' in-use words, which
// HasFreeDeviceSlot counts instead.
int CHx5mGroupData::CountChangedDevices(const CLoadObject& table) {
  Lock lock(groupLock_);
  int count = 0;
  for (int slot = 0; slot < CLoadObject::kMaxDevices; ++slot) {
    if (table.IsKeyInUse(slot)) ++count;
  }
  return count;
}

int CHx5mGroupData::GetDeviceSegmentByKey(const CLoadObject& table, std::string_view key) {
  Lock lock(groupLock_);
  const int slot = table.FindDeviceByName(key);
  // The -1 keeps "no such device" apart from segment 0, which CLoadObject::GetDeviceSegmentByName
  // cannot do.
  return slot < 0 ? -1 : table.GetDeviceSegment(slot);
}

bool CHx5mGroupData::HasDevice(const CLoadObject& table, std::string_view key) {
  Lock lock(groupLock_);
  return table.FindDeviceByName(key) >= 0;
}

bool CHx5mGroupData::HasFreeDeviceSlot(const CLoadObject& table) {
  Lock lock(groupLock_);
  int inUse = 0;
  for (int slot = 0; slot < CLoadObject::kMaxDevices; ++slot) {
    if (table.IsDeviceInUse(slot)) ++inUse;
  }
  return inUse < CLoadObject::kMaxDevices;
}

int CHx5mGroupData::FindFreeDeviceIndex(const CLoadObject& table) {
  Lock lock(groupLock_);
  bool taken[CLoadObject::kMaxDevices] = {};
  for (int slot = 0; slot < CLoadObject::kMaxDevices; ++slot) {
    if (!table.IsDeviceInUse(slot)) continue;
    const std::uint16_t index = table.GetDeviceIndex(slot);
    // The free index 0xFFFF and other values past 63 would write outside the array, and they
    // occupy no index anyway. With 0, 1 and 3 taken the answer is 2.
    if (index < CLoadObject::kMaxDevices) taken[index] = true;
  }
  for (int index = 0; index < CLoadObject::kMaxDevices; ++index) {
    if (!taken[index]) return index;
  }
  return -1;
}

int CHx5mGroupData::AddMemberDevice(CLoadObject& table, std::string_view address, std::uint8_t flag,
                                    std::span<const std::uint8_t> nodeRecord,
                                    std::string_view key) {
  Lock lock(groupLock_);
  const int known = table.FindDeviceByName(key);
  if (known >= 0) {
    RefreshMemberTexts(table, known, address, nodeRecord, key);
    UpdateRegisteredDeviceCount(table);
    return 1;
  }
  // Both are checked before anything is written, so a refusal leaves the table as it was.
  if (FindFreeDeviceIndex(table) < 0 || !HasFreeDeviceSlot(table)) return 0;

  // GetDeviceCount stops at the first slot not in use, so its result is also the place for the new
  // record. The check above guarantees that it is below 64. The index is made equal to the slot,
  // as Compact leaves it.
  const int slot = table.GetDeviceCount();
  const auto index = static_cast<std::uint16_t>(slot);
  const std::uint16_t kind =
      flag == kVarEzozFlag ? CLoadObject::kNodeKindVarEzoz : CLoadObject::kNodeKindMember;
  std::uint8_t* record = table.GetDevice(slot);
  // Clears what an earlier device left in the slot. Fields not written below stay 0, so a new
  // member starts in load segment 0.
  std::memset(record, 0, CLoadObject::kRecordSize);
  WriteU16(record, CLoadObject::kIndexField, index);
  WriteU16(record, CLoadObject::kInUseField, 1);
  WriteU16(record, CLoadObject::kDeviceTypeField, kind);
  WriteU16(record, CLoadObject::kNodeKindField, kind);
  WriteText(record, CLoadObject::kNameField, CLoadObject::kNameSize,
            NodeText(nodeRecord, kNodeNameField, CLoadObject::kNameSize));
  RefreshMemberTexts(table, slot, address, nodeRecord, key);
  table.SetDeviceKey(slot, key);

  // The controller's own timing is the starting point of every member's.
  std::uint8_t* timing = table.GetDeviceTiming(slot);
  std::memset(timing, 0, CLoadObject::kTimingSize);
  WriteU16(timing, CLoadObject::kTimingIndexField, index);
  // Copies from slot 0, where Compact puts the controller. The range ends before the command flag,
  // which therefore stays 0, so GetTimingCommandLine gives an empty text for the new member.
  std::memcpy(timing + CLoadObject::kWinkTimeField,
              table.GetDeviceTiming(0) + CLoadObject::kWinkTimeField,
              CLoadObject::kCommandFlagField - CLoadObject::kWinkTimeField);
  // Must precede the count at the end, which would otherwise miss this member.
  table.SetKeyInUse(slot, true);

  // A string_view need not end in a NUL, so the log call gets the texts from std::string copies.
  const std::string addressText(address);
  const std::string keyText(key);
  hx5::iiflog::WriteIifLog(kLogNodeKind, kLogEventRegistered, nullptr, kLogPeerKind,
                           addressText.c_str(), keyText.c_str());
  UpdateRegisteredDeviceCount(table);
  return 1;
}

int CHx5mGroupData::SetDeviceHostText(CLoadObject& table, std::string_view text,
                                      std::string_view key) {
  Lock lock(groupLock_);
  const int slot = table.FindDeviceByName(key);
  if (slot < 0) return 0;
  table.SetAddressText(slot, text, IsIdentityKey(key));
  return 1;
}

// The record, flag and key are cleared before Compact, which drops records not in use and passes
// over timing records whose flag is 0. Without a controller in the table Compact does nothing, and
// the freed slot stays as a gap.
bool CHx5mGroupData::RemoveDevice(CLoadObject& table, std::string_view key) {
  Lock lock(groupLock_);
  const int slot = table.FindDeviceByName(key);
  if (slot < 0) return false;
  std::uint8_t* record = table.GetDevice(slot);
  WriteU16(record, CLoadObject::kIndexField, CLoadObject::kFreeIndex);
  WriteU16(record, CLoadObject::kInUseField, 0);
  WriteU16(record, CLoadObject::kSegmentField, CLoadObject::kRemovedSegment);
  table.SetKeyInUse(slot, false);
  table.SetDeviceKey(slot, {});
  table.Compact();
  UpdateRegisteredDeviceCount(table);
  return true;
}

// Pairs records by index, not by slot, since a device can sit in different slots of the two
// tables. The first match in the received table wins. Devices found only there are not added, and
// own devices without a match stay unchanged.
void CHx5mGroupData::MergeDevices(CLoadObject& table, const CLoadObject& received,
                                  std::span<const std::uint8_t> segmentFlags,
                                  CSegmentData& schedule) {
  Lock lock(groupLock_);
  for (int own = 0; own < CLoadObject::kMaxDevices; ++own) {
    if (!table.IsDeviceInUse(own)) continue;
    const std::uint16_t index = table.GetDeviceIndex(own);
    if (index >= CLoadObject::kMaxDevices) continue;
    for (int other = 0; other < CLoadObject::kMaxDevices; ++other) {
      if (received.IsDeviceInUse(other) && received.GetDeviceIndex(other) == index) {
        std::memcpy(table.GetDevice(own), received.GetDevice(other), CLoadObject::kRecordSize);
        break;
      }
    }
  }
  schedule.ResetCalendars(segmentFlags);
}

void CHx5mGroupData::CompactTables(CLoadObject& table) {
  Lock lock(groupLock_);
  // CompactSegmentList takes the group lock again inside this one, which works because the lock is
  // re-entrant.
  CompactSegmentList();
  table.Compact();
}

void CHx5mGroupData::SetOwnNameAndPort(CLoadObject& table, std::string_view name,
                                       std::uint16_t port) {
  Lock lock(groupLock_);
  WriteText(Data(), kOwnNameField, kOwnNameSize, name);
  WriteU16(Data(), kOwnPortField, port);
  for (int slot = 0; slot < CLoadObject::kMaxDevices; ++slot) {
    if (!table.IsDeviceInUse(slot) || table.GetNodeKind(slot) != CLoadObject::kNodeKindController) {
      continue;
    }
    table.SetAddressText(slot, name, false);
    // The key keeps its NUL, like the own name it copies.
    table.SetDeviceKey(slot, ReadText(Data(), kOwnNameField, kOwnNameSize));
    table.SetKeyInUse(slot, true);
    // Stops at the first controller found. Without one, the name and port still go into the group
    // record and the table is unchanged.
    break;
  }
}

void CHx5mGroupData::SetAccessCodeRecord(const std::uint8_t* record) {
  Lock lock(groupLock_);
  // The bytes are copied as given; nothing is scrambled or unscrambled here.
  std::memcpy(Data() + kAccessCodeField, record, kAccessCodeRecordSize);
}

std::uint16_t CHx5mGroupData::GetRegisteredDeviceCount() const {
  return ReadU16(Data(), kRegisteredDeviceCountField);
}

// Runs last in AddMemberDevice and RemoveDevice, after the flags have their final values.
void CHx5mGroupData::UpdateRegisteredDeviceCount(const CLoadObject& table) {
  WriteU16(Data(), kRegisteredDeviceCountField,
           static_cast<std::uint16_t>(CountChangedDevices(table)));
}

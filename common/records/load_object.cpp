/*
 * Holds up to 64 devices as parallel areas of one data block: records, timing records, key-in-use
 * flags and keys. Accessors check the slot first and answer an impossible one with a neutral value
 * and a warning that is not repeated for the same operation. Lookups go by key or load segment and
 * pass over records not in use. Compact restores the order that other code builds on: the
 * controller in slot 0, no gaps between devices, and index equal to slot. There is no lock around
 * the table data here; CHx5mGroupData holds its group lock for the edits it makes.
 */
#include "common/records/load_object.h"

#include <array>
#include <cstring>
#include <mutex>
#include <vector>

#include "common/file_names.h"
#include "common/records/data_file_load.h"
#include "common/records/record_fields.h"
#include "common/system_info.h"
#include "platform/cp932.h"
#include "platform/diag_log.h"

using hx5::fields::ReadU16;
using hx5::fields::ReadU32;
using hx5::fields::WriteU16;
using hx5::fields::WriteU32;

namespace {

constexpr int kEventsWithoutMachine[] = {222, 223};

// The kinds that IsDeviceValid accepts and for which Compact carries timing record, key and flag
// along.
bool IsManagedNodeKind(std::uint16_t kind) {
  return kind == CLoadObject::kNodeKindController || kind == CLoadObject::kNodeKindMember ||
         kind == CLoadObject::kNodeKindVarEzoz;
}

// A key as stored and compared: at most 32 bytes, up to its first NUL.
std::string_view KeyText(std::string_view key) {
  // The cut to 32 bytes comes first, so a NUL further on has no effect. A 40-byte key is stored
  // and looked up by its first 32 bytes. Without a NUL, find gives npos and the whole cut text
  // remains.
  key = key.substr(0, CLoadObject::kKeySize);
  return key.substr(0, key.find('\0'));
}

// Offsets of a slot's parts in a table image.
std::size_t RecordOffset(int slot) { return CLoadObject::kRecordSize * slot; }
std::size_t TimingOffset(int slot) {
  return CLoadObject::kTimingAreaOffset + CLoadObject::kTimingSize * slot;
}
// The flags are 32-bit words, hence the 4 bytes a slot.
std::size_t FlagOffset(int slot) { return CLoadObject::kKeyFlagsOffset + 4 * slot; }
std::size_t KeyOffset(int slot) { return CLoadObject::kKeysOffset + CLoadObject::kKeySize * slot; }

// Goes through the text instead of copying raw bytes, so the key is written the same way as in
// SetDeviceKey.
void CopyKey(const std::uint8_t* from, std::uint8_t* to) {
  const std::string text = hx5::fields::ReadText(from, 0, CLoadObject::kKeySize);
  hx5::fields::WriteFullWidthText(to, 0, CLoadObject::kKeySize, text);
}

}  // namespace

CLoadObject::CLoadObject() { SetUp(); }

CLoadObject::~CLoadObject() = default;

CLoadObject::CLoadObject(std::uint32_t code, std::uint32_t replyMessage, std::uint32_t replyTarget)
    : CIpcData(code, replyMessage, replyTarget) {
  SetUp();
}

// Shared by both constructors. The records are all zero afterwards, which already means not in
// use, but their index is 0; SetDefaults is what gives them the free index.
void CLoadObject::SetUp() {
  SetDataLength(kDataLength);
  std::memset(Data(), 0, kDataLength);
  SetFilePath(GetProgramFolder() + hx5::files::kDeviceTable);
}

void CLoadObject::SetDefaults() {
  std::memset(Data(), 0, kDataLength);
  // The memset covers timing records, flags and keys too; this call then adds the free index to
  // the records, which zeroing alone does not give.
  ClearDevicesFrom(0);
}

int CLoadObject::RefuseImpossibleEntries() {
  // 0xFFFF is the free index and the removed segment; anything else beyond
  // the 64 slots and segments names nothing.
  const auto impossible = [](std::uint16_t value) {
    // 63 and 0xFFFF pass; 64 and 65534 do not.
    return value >= kMaxDevices && value != kFreeIndex;
  };
  hx5::records::RefusedEntries refused;
  for (int slot = 0; slot < kMaxDevices; ++slot) {
    std::uint8_t* record = Record(slot);
    if (ReadU16(record, kInUseField) == 0) continue;
    const std::uint16_t index = ReadU16(record, kIndexField);
    const std::uint16_t segment = ReadU16(record, kSegmentField);
    // One bad value of the two is enough to refuse the device. A record in use that carries the
    // free index passes here, and Compact drops it later.
    if (!impossible(index) && !impossible(segment)) continue;
    refused.Add("device slot " + std::to_string(slot) + " (index " + std::to_string(index) +
                ", load segment " + std::to_string(segment) + ")");
    WriteU16(record, kInUseField, 0);
    WriteU16(record, kIndexField, kFreeIndex);
    // The flag goes with the record, otherwise CountChangedDevices would still count the refused
    // device.
    WriteU32(Data(), FlagOffset(slot), 0);
  }
  refused.Log(hx5::files::kDeviceTable);
  return refused.Count();
}

// Takes a long so that slots and 16-bit indices read from a record can both be tested. The
// operation name goes into the warning and is also what LogOnce remembers.
bool CLoadObject::SlotInRange(long slot, const char* operation) const {
  if (slot >= 0 && slot < kMaxDevices) return true;
  LogOnce(operation, "device slot", slot);
  return false;
}

bool CLoadObject::SegmentInRange(long segment, const char* operation) const {
  // Segments share the limit of the slots, 64.
  if (segment >= 0 && segment < kMaxDevices) return true;
  LogOnce(operation, "load segment", segment);
  return false;
}

// A bad value that comes from a file tends to come again at every poll.
void CLoadObject::LogOnce(const char* operation, const char* what, long value) const {
  {
    // The lock covers the set alone and is released before the log line is written.
    std::lock_guard lock(loggedLock_);
    // insert reports false for an operation already in the set. Later bad values of that operation
    // are dropped silently, even if they differ from the first.
    if (!loggedOperations_.insert(operation).second) return;
  }
  hx5::DiagLogf(hx5::Severity::kWarning, "%s: %s: %s %ld is outside 0-63, ignored",
                hx5::files::kDeviceTable, operation, what, value);
}

// Counts the unbroken run from slot 0, not all devices: with slots 0, 1 and 3 in use the result is
// 2. The two counts agree once Compact has closed the gaps.
int CLoadObject::GetDeviceCount() const {
  int count = 0;
  while (count < kMaxDevices && IsDeviceInUse(count)) ++count;
  return count;
}

void CLoadObject::ClearDevicesFrom(int first) {
  // A start of 64, which GetDeviceCount gives for a full table, leaves nothing to clear and is not
  // worth a warning. A negative start reaches the check below and is logged.
  if (first > kMaxDevices - 1) return;
  if (!SlotInRange(first, "ClearDevicesFrom")) return;
  for (int slot = first; slot < kMaxDevices; ++slot) {
    // Only the records are cleared; timing records, flags and keys of these slots stay.
    std::memset(Record(slot), 0, kRecordSize);
    WriteU16(Record(slot), kIndexField, kFreeIndex);
  }
}

// Points into the table itself, so writes take effect at once. After Compact the same pointer may
// show another device. The result is nullptr outside 0-63.
std::uint8_t* CLoadObject::GetDevice(int slot) {
  return SlotInRange(slot, "GetDevice") ? Record(slot) : nullptr;
}

const std::uint8_t* CLoadObject::GetDevice(int slot) const {
  return SlotInRange(slot, "GetDevice") ? Record(slot) : nullptr;
}

std::uint8_t* CLoadObject::GetDeviceTiming(int slot) {
  return SlotInRange(slot, "GetDeviceTiming") ? Timing(slot) : nullptr;
}

const std::uint8_t* CLoadObject::GetDeviceTiming(int slot) const {
  return SlotInRange(slot, "GetDeviceTiming") ? Timing(slot) : nullptr;
}

std::string CLoadObject::GetTimingCommandLine(int slot) const {
  const std::uint8_t* timing = GetDeviceTiming(slot);
  if (timing == nullptr || timing[kCommandFlagField] == 0) return {};
  const char* text = reinterpret_cast<const char*>(timing + kCommandField);
  // At most kCommandSize - 1 bytes are taken, so a field without a NUL cannot lead the read past
  // its end.
  return std::string(text, strnlen(text, kCommandSize - 1));
}

bool CLoadObject::IsDeviceInUse(int slot) const {
  return SlotInRange(slot, "IsDeviceInUse") && ReadU16(Record(slot), kInUseField) != 0;
}

// Narrower than IsDeviceInUse: a record of another node kind is in use but not valid.
bool CLoadObject::IsDeviceValid(int slot) const {
  return IsDeviceInUse(slot) && IsManagedNodeKind(ReadU16(Record(slot), kNodeKindField));
}

std::uint16_t CLoadObject::GetDeviceIndex(int slot) const {
  // The 0 for an impossible slot looks the same as index 0, so a caller that must tell them apart
  // has to check the slot itself.
  return SlotInRange(slot, "GetDeviceIndex") ? ReadU16(Record(slot), kIndexField) : 0;
}

std::uint16_t CLoadObject::GetNodeKind(int slot) const {
  return SlotInRange(slot, "GetNodeKind") ? ReadU16(Record(slot), kNodeKindField) : 0;
}

std::uint16_t CLoadObject::GetDeviceSegment(int slot) const {
  return SlotInRange(slot, "GetDeviceSegment") ? ReadU16(Record(slot), kSegmentField) : 0;
}

std::string CLoadObject::GetDeviceName(int slot) const {
  if (!SlotInRange(slot, "GetDeviceName")) return {};
  return hx5::fields::ReadText(Record(slot), kNameField, kNameSize);
}

std::string CLoadObject::GetAddressText(int slot) const {
  if (!SlotInRange(slot, "GetAddressText")) return {};
  return hx5::fields::ReadText(Record(slot), kAddressField, kAddressSize);
}

std::string CLoadObject::GetDeviceKey(int slot) const {
  if (!SlotInRange(slot, "GetDeviceKey")) return {};
  return hx5::fields::ReadText(Key(slot), 0, kKeySize);
}

bool CLoadObject::IsKeyInUse(int slot) const {
  return SlotInRange(slot, "IsKeyInUse") && ReadU32(Data(), FlagOffset(slot)) != 0;
}

// Compares the key, not the device name that GetDeviceName returns. The record's in-use word
// decides whether a slot takes part; the key-in-use flag is not consulted.
int CLoadObject::FindDeviceByName(std::string_view key) const {
  const std::string_view wanted = KeyText(key);
  // Without this an empty key would match the first device in use that has no key.
  if (wanted.empty()) return -1;
  for (int slot = 0; slot < kMaxDevices; ++slot) {
    if (ReadU16(Record(slot), kInUseField) == 0) continue;
    if (hx5::fields::ReadText(Key(slot), 0, kKeySize) == wanted) return slot;
  }
  return -1;
}

// An unknown key gives 0, which is also a real segment number.
std::uint16_t CLoadObject::GetDeviceSegmentByName(std::string_view key) const {
  const int slot = FindDeviceByName(key);
  return slot < 0 ? 0 : ReadU16(Record(slot), kSegmentField);
}

// Returns 1 only when the stored state changes, so setting the same state again gives 0, as does
// an impossible slot.
int CLoadObject::SetDeviceState(int slot, std::uint16_t state) {
  if (!SlotInRange(slot, "SetDeviceState")) return 0;
  if (ReadU16(Record(slot), kStateField) == state) return 0;
  WriteU16(Record(slot), kStateField, state);
  return 1;
}

std::uint16_t CLoadObject::GetDeviceState(int slot) const {
  return SlotInRange(slot, "GetDeviceState") ? ReadU16(Record(slot), kStateField) : 0;
}

// One valid device with lost communication is enough to replace the value with 11; otherwise the
// value passes through unchanged.
int CLoadObject::AdjustStateForDevices(int value) const {
  for (int slot = 0; slot < kMaxDevices; ++slot) {
    if (IsDeviceValid(slot) && ReadU16(Record(slot), kStateField) == kStateCommunicationLost) {
      return 11;
    }
  }
  return value;
}

int CLoadObject::CountSegmentRecords(int segment) const {
  if (!SegmentInRange(segment, "CountSegmentRecords")) return 0;
  int count = 0;
  for (int slot = 0; slot < kMaxDevices; ++slot) {
    if (IsDeviceInUse(slot) && ReadU16(Record(slot), kSegmentField) == segment) ++count;
  }
  return count;
}

// Leaves out records of unmanaged node kinds, which CountSegmentRecords includes.
int CLoadObject::CountSegmentDevices(int segment) const {
  if (!SegmentInRange(segment, "CountSegmentDevices")) return 0;
  int count = 0;
  for (int slot = 0; slot < kMaxDevices; ++slot) {
    if (IsDeviceValid(slot) && ReadU16(Record(slot), kSegmentField) == segment) ++count;
  }
  return count;
}

// n counts from 0 over the records in use, so it runs up to CountSegmentRecords - 1. With segment
// 2 held by slots 1, 4 and 7, n = 1 gives slot 4. On failure *slot is 0, which is also a real
// slot, so the nullptr is what tells.
std::uint8_t* CLoadObject::GetSegmentDevice(int segment, int n, int* slot) {
  if (slot != nullptr) *slot = 0;
  if (!SegmentInRange(segment, "GetSegmentDevice") || n < 0) return nullptr;
  for (int i = 0; i < kMaxDevices; ++i) {
    if (!IsDeviceInUse(i) || ReadU16(Record(i), kSegmentField) != segment) continue;
    if (n-- == 0) {
      if (slot != nullptr) *slot = i;
      return Record(i);
    }
  }
  return nullptr;
}

// Compares segments by device index, so the order of slots does not matter: index 3 in segment 5
// is equal whether it sits in slot 3 or slot 1. A device present in one table only compares -1
// with its segment and counts as a difference.
bool CLoadObject::SegmentAssignmentDiffers(const CLoadObject& other) const {
  auto assignment = [this](const CLoadObject& table) {
    constexpr int kUnused = -1;
    std::array<int, kMaxDevices> segments;
    segments.fill(kUnused);
    for (int slot = 0; slot < kMaxDevices; ++slot) {
      if (!table.IsDeviceInUse(slot)) continue;
      const std::uint16_t index = ReadU16(table.Record(slot), kIndexField);
      if (!SlotInRange(index, "SegmentAssignmentDiffers")) continue;
      // The first record with an index decides; later ones with the same index are ignored.
      if (segments[index] == kUnused) segments[index] = ReadU16(table.Record(slot), kSegmentField);
    }
    return segments;
  };
  return assignment(*this) != assignment(other);
}

// Returns 0 both for a controller in slot 0 and when there is none.
int CLoadObject::FindControllerDevice() const {
  for (int slot = 0; slot < kMaxDevices; ++slot) {
    if (IsDeviceInUse(slot) && ReadU16(Record(slot), kNodeKindField) == kNodeKindController) {
      return slot;
    }
  }
  return 0;
}

int CLoadObject::FindFirstSegmentDevice(int segment) const {
  if (!SegmentInRange(segment, "FindFirstSegmentDevice")) return 0;
  for (int slot = 0; slot < kMaxDevices; ++slot) {
    if (IsDeviceValid(slot) && ReadU16(Record(slot), kSegmentField) == segment) return slot;
  }
  return 0;
}

// Rebuilds the table in a second buffer and copies it back at the end. With the controller in slot
// 2 and members in slots 0 and 5, the new order is 2, 0, 5 and the indices become 0, 1, 2.
void CLoadObject::Compact() {
  auto holdsDevice = [this](int slot) {
    return ReadU16(Record(slot), kInUseField) != 0 &&
           ReadU16(Record(slot), kIndexField) != kFreeIndex;
  };
  int controller = -1;
  for (int slot = 0; slot < kMaxDevices && controller < 0; ++slot) {
    if (holdsDevice(slot) && ReadU16(Record(slot), kNodeKindField) == kNodeKindController) {
      controller = slot;
    }
  }
  // Without a controller nothing has a claim to slot 0, so the table is left as it is, gaps
  // included.
  if (controller < 0) return;

  std::vector<int> oldSlots{controller};
  for (int slot = 0; slot < kMaxDevices; ++slot) {
    if (slot != controller && holdsDevice(slot)) oldSlots.push_back(slot);
  }

  // A separate image is needed because moving the controller forward would overwrite a record that
  // is still to be copied.
  std::vector<std::uint8_t> image(kDataLength, 0);
  std::uint8_t* const out = image.data();
  for (int slot = 0; slot < kMaxDevices; ++slot) {
    if (slot < static_cast<int>(oldSlots.size())) {
      std::memcpy(out + RecordOffset(slot), Record(oldSlots[slot]), kRecordSize);
    } else {
      WriteU16(out + RecordOffset(slot), kIndexField, kFreeIndex);
    }
  }
  // The loop below copies keys only where the flag is set; this keeps the controller's key even
  // when its flag is 0.
  CopyKey(Key(controller), out + KeyOffset(0));

  // Timing records and keys are found through the index the device had, so
  // they follow their device whatever slot they were in.
  for (int slot = 0; slot < static_cast<int>(oldSlots.size()); ++slot) {
    if (!IsManagedNodeKind(ReadU16(out + RecordOffset(slot), kNodeKindField))) continue;
    const std::uint16_t oldIndex = ReadU16(Record(oldSlots[slot]), kIndexField);
    for (int from = 0; from < kMaxDevices; ++from) {
      if (ReadU16(Timing(from), kTimingIndexField) != oldIndex) continue;
      // A removed device can leave a timing record with the same index behind; its cleared flag
      // keeps it from being picked up.
      if (ReadU32(Data(), FlagOffset(from)) == 0) continue;
      std::memcpy(out + TimingOffset(slot), Timing(from), kTimingSize);
      CopyKey(Key(from), out + KeyOffset(slot));
      WriteU32(out, FlagOffset(slot), 1);
      break;
    }
  }
  // Comes after the copying, since the copied records and timing records still carry their old
  // indices. Afterwards both indices equal the slot, which the next Compact relies on to match
  // them.
  for (int slot = 0; slot < static_cast<int>(oldSlots.size()); ++slot) {
    WriteU16(out + RecordOffset(slot), kIndexField, static_cast<std::uint16_t>(slot));
    WriteU16(out + TimingOffset(slot), kTimingIndexField, static_cast<std::uint16_t>(slot));
  }
  // Replaces the whole block, so timing records, keys and flags that no device claimed end up
  // zero.
  std::memcpy(Data(), out, kDataLength);
}

std::string CLoadObject::GetMachineNameForEvent(int eventCode) const {
  for (const int code : kEventsWithoutMachine) {
    if (eventCode == code) return {};
  }
  // Slot 0 is the controller's place after Compact.
  return GetDeviceName(0);
}

void CLoadObject::SetAddressText(int slot, std::string_view address, bool identity) {
  if (!SlotInRange(slot, "SetAddressText")) return;
  // The marked form keeps its NUL: "*" and at most 30 bytes of the address.
  const std::string text =
      identity ? "*" + hx5::cp932::Cut(address, kAddressSize - 2) : std::string(address);
  hx5::fields::WriteText(Record(slot), kAddressField, kAddressSize, text);
}

void CLoadObject::SetDeviceKey(int slot, std::string_view key) {
  if (!SlotInRange(slot, "SetDeviceKey")) return;
  // KeyText makes the stored key follow the same cut as the one FindDeviceByName searches for. An
  // empty key leaves a slot that no lookup can match.
  hx5::fields::WriteFullWidthText(Key(slot), 0, kKeySize, KeyText(key));
}

void CLoadObject::SetKeyInUse(int slot, bool inUse) {
  if (!SlotInRange(slot, "SetKeyInUse")) return;
  WriteU32(Data(), FlagOffset(slot), inUse ? 1 : 0);
}

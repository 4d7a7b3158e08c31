/*
 * Keeps the received records as flat byte blocks and resolves node keys to them. Data enters in
 * two ways: the record setters replace a whole record, while UnpackNodeTree overwrites single
 * fields of records already held. The lookups then follow the valid words and index words inside
 * those bytes, from the domain to the workgroup and from the group's slot table to a segment, and
 * IsNodeValid builds on them. Access codes stay scrambled in the block and are clear only in local
 * copies and in the caller's buffer.
 */
#include "console/data/mng_data.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "common/records/byte_scrambler.h"
#include "common/telegram_header.h"
#include "console/wire/access_code_field.h"
#include "console/wire/payload_fields.h"
#include "platform/cp932.h"

namespace {

using hx5console::wire::PayloadReader;

constexpr std::uint16_t kNoIndex = 0xFFFF;

template <std::size_t N>
void SetWord(MngRecordBytes<N>& record, std::size_t offset, std::uint16_t value) {
  hx5::telegram::WriteU16(record.bytes.data(), offset, value);
}

// The field is cleared first, so a shorter text leaves no tail of the previous one behind it.
void StoreText(std::uint8_t* field, std::size_t fieldSize, std::string_view text) {
  std::memset(field, 0, fieldSize);
  hx5::cp932::CopyToField(reinterpret_cast<char*>(field), fieldSize, text);
}

// Replaces all N bytes, valid word and index words included, so whatever UnpackNodeTree merged
// into the record earlier is overwritten too.
template <std::size_t N>
void StoreRecord(MngRecordBytes<N>& record, std::span<const std::uint8_t> source) {
  const auto bytes = PayloadReader(source).Bytes(0, N);
  std::copy(bytes.begin(), bytes.end(), record.bytes.begin());
}

// The sign is tested before the cast; a negative index would otherwise turn into a large unsigned
// one.
bool InSlots(int index) { return index >= 0 && static_cast<std::size_t>(index) < kMngSlots; }

std::size_t ControllerOffset(CNodeKey key, std::size_t first, std::size_t second) {
  return key.ControllerRecord() == 0 ? first : second;
}

// The access-code field a key's level uses, in a const or a mutable block;
// nullptr for levels without one.
template <class Block>
auto* AccessCodeFieldOf(Block& block, CNodeKey key) {
  // The pointers take their constness from the block, so GetAccessCode reads and SetAccessCode
  // writes through this one switch. No valid word is consulted: a field is returned for a record
  // that has not arrived yet as well.
  auto* domain = block.domain.bytes.data();
  auto* workgroup = block.workgroup.bytes.data();
  switch (key.Level()) {
    case kLevelDomain:
    case kLevelDomainController:
      return domain + ControllerOffset(key, mng_domain::kFirstController, mng_domain::kSecondController) +
             mng_controller::kAccessCode;
    case kLevelWorkgroup:
    case kLevelWorkgroupController:
      return workgroup + ControllerOffset(key, mng_workgroup::kFirstController, mng_workgroup::kSecondController) +
             mng_controller::kAccessCode;
    // These three levels share the group's single code; a controller device has none of its own.
    case kLevelUpsGroup:
    case kLevelUps:
    case kLevelControllerDevice: return block.group.bytes.data() + mng_group::kAccessCode;
    // The cast gives this branch the same type as the others, which the deduced return type
    // requires.
    default: return static_cast<decltype(domain)>(nullptr);
  }
}

// A state update's layout.
constexpr std::size_t kDomainName = 0, kDomainState = 32, kControllerAddress = 36, kControllerName = 68,
                      kControllerState = 118, kGroupIndex = 414, kGroupNodeFlag = 416, kGroupName = 418,
                      kGroupState = 450, kUpsState = 474, kSegmentCount = 476, kSegmentEntries = 478;
// A segment entry holds index, number, carried word, state and device count, and its device
// entries follow it directly. The next segment is therefore found only by walking: one with 2
// devices takes 10 + 2 * 8 = 26 bytes, so after a first entry at 478 the second starts at 504.
constexpr std::size_t kSegmentEntrySize = 10, kDeviceEntrySize = 8;

}  // namespace

// The block exists from here on and the class can be neither copied nor moved, so the methods use
// block_ without a null check.
CMngData::CMngData() : block_(std::make_unique<MngDataBlock>()) {}

CMngData::~CMngData() = default;

// Copies the contents, not the pointer: record pointers obtained from this holder stay usable and
// show the new data.
void CMngData::CopyFrom(const CMngData& source) {
  if (this != &source) *block_ = *source.block_;
}

// There is one group record, so an index other than 0 is refused and nothing changes.
bool CMngData::SetGroupRecord(std::span<const std::uint8_t> source, int index) {
  if (index != 0) return false;
  StoreRecord(block_->group, source);
  // The computer name is read as a text: it must end inside its field.
  block_->group.bytes[mng_group::kComputerName + mng_group::kComputerNameSize - 1] = 0;
  return true;
}

bool CMngData::SetSegmentRecord(std::span<const std::uint8_t> source, int index) {
  if (!InSlots(index)) return false;
  StoreRecord(block_->segments[static_cast<std::size_t>(index)], source);
  return true;
}

bool CMngData::SetDeviceRecord(std::span<const std::uint8_t> source, int index) {
  if (!InSlots(index)) return false;
  StoreRecord(block_->devices[static_cast<std::size_t>(index)], source);
  return true;
}

bool CMngData::SetWolRecord(std::span<const std::uint8_t> source, int index) {
  if (!InSlots(index)) return false;
  StoreRecord(block_->wol[static_cast<std::size_t>(index)], source);
  return true;
}

// Reads the fixed part by offset, then walks the segment and device entries. Fields the update
// does not carry, such as the slot table and the access codes, keep their values.
void CMngData::UnpackNodeTree(std::span<const std::uint8_t> update) {
  const PayloadReader in(update);
  MngDomainRecord& domain = block_->domain;
  StoreText(&domain.bytes[mng_domain::kName], 32, in.Text(kDomainName, 32));
  SetWord(domain, mng_domain::kState, in.U16(kDomainState));
  // The update carries one controller, stored as the first; the second controller's fields are not
  // touched here.
  const std::size_t controller = mng_domain::kFirstController;
  StoreText(&domain.bytes[controller + mng_controller::kAddress], mng_controller::kAddressSize,
            in.Text(kControllerAddress, 32));
  StoreText(&domain.bytes[controller + mng_controller::kComputerName], mng_controller::kComputerNameSize,
            in.Text(kControllerName, mng_controller::kComputerNameSize));
  SetWord(domain, controller + mng_controller::kState, in.U16(kControllerState));

  // An update for another group leaves the group record alone, but its segment and device entries
  // below are still merged.
  if (in.U16(kGroupIndex) == 0) {
    MngGroupRecord& group = block_->group;
    SetWord(group, mng_group::kGroupNodeFlag, in.U16(kGroupNodeFlag));
    StoreText(&group.bytes[mng_group::kName], mng_group::kNameSize, in.Text(kGroupName, mng_group::kNameSize));
    SetWord(group, mng_group::kState, in.U16(kGroupState));
    SetWord(group, mng_group::kUpsState, in.U16(kUpsState));
  }

  std::size_t at = kSegmentEntries;
  const std::uint16_t segments = in.U16(kSegmentCount);
  // The count comes from the update itself, so the remaining bytes are checked before each entry
  // as well.
  for (std::uint16_t s = 0; s < segments && in.EntriesFrom(at, kSegmentEntrySize) > 0; ++s) {
    const std::uint16_t segmentIndex = in.U16(at);
    // An index out of range skips only the store. The entry is still stepped over and its devices
    // are still merged, which keeps the walk aligned.
    if (InSlots(segmentIndex)) {
      MngSegmentRecord& segment = block_->segments[segmentIndex];
      SetWord(segment, mng_segment::kNumber, in.U16(at + 2));
      SetWord(segment, mng_segment::kCarried, in.U16(at + 4));
      SetWord(segment, mng_segment::kState, in.U16(at + 6));
    }
    // Has to be read before the offset moves on, while it still points at the segment entry.
    const std::uint16_t devices = in.U16(at + 8);
    at += kSegmentEntrySize;
    // The step sits in the loop header so that the continue below also passes the skipped entry.
    for (std::uint16_t d = 0; d < devices && in.EntriesFrom(at, kDeviceEntrySize) > 0; ++d, at += kDeviceEntrySize) {
      const std::uint16_t deviceIndex = in.U16(at);
      if (!InSlots(deviceIndex)) continue;
      MngDeviceRecord& device = block_->devices[deviceIndex];
      // IsNodeValid compares this word with the key's level, so a changed kind makes the device's
      // old key invalid.
      SetWord(device, mng_device::kKind, in.U16(at + 2));
      SetWord(device, mng_device::kState, in.U16(at + 4));
      SetWord(device, mng_device::kType, in.U16(at + 6));
    }
  }
}

// Returns the domain's member index as received, without a range check: a 3 comes back as 3, and
// FindWorkgroup then treats it as missing.
int CMngData::GetWorkgroupIndex(int member) const {
  if (member != 0 || RecordWord(block_->domain, mng_domain::kMemberKind) == kMemberEmpty) return -1;
  return RecordWord(block_->domain, mng_domain::kMemberIndex);
}

// Proves only that the domain links to workgroup 0. The workgroup's own valid word is left to the
// callers.
const MngWorkgroupRecord* CMngData::FindWorkgroup(CNodeKey key) const {
  return GetWorkgroupIndex(static_cast<int>(key.WorkgroupIndex())) == 0 ? &block_->workgroup : nullptr;
}

int CMngData::FirstValidGroupIndex() const { return RecordWord(block_->group, mng_group::kValid) != 0 ? 0 : -1; }

// With a single group, every key leads to it, whatever group the key names.
int CMngData::FindGroupIndex(CNodeKey) const { return FirstValidGroupIndex(); }

const MngGroupRecord* CMngData::FindGroup(CNodeKey key) const {
  return FindGroupIndex(key) == 0 ? &block_->group : nullptr;
}

// Goes through the group's slot table, where the first word of a slot marks it used and the second
// is the segment's index. Slot 2 holding 1 and 5 leads to segment 5, not segment 2. The segment's
// own valid word is not tested here.
int CMngData::FindSegmentIndex(CNodeKey key) const {
  const MngGroupRecord* group = FindGroup(key);
  if (group == nullptr) return -1;
  const std::size_t slot = mng_group::kSlotTable + mng_group::kSlotSize * key.SegmentSlot();
  if (RecordWord(*group, slot) == 0) return -1;
  const int index = RecordWord(*group, slot + 2);
  return InSlots(index) ? index : -1;
}

const MngSegmentRecord* CMngData::FindSegment(CNodeKey key) const {
  const int index = FindSegmentIndex(key);
  return index < 0 ? nullptr : &block_->segments[static_cast<std::size_t>(index)];
}

// The record at the key's slot must be valid, but its index word decides which record is meant:
// slot 3 with index 7 gives device 7.
int CMngData::FindDeviceIndex(CNodeKey key) const {
  const std::uint32_t slot = key.DeviceSlot();
  if (slot >= kMngSlots || RecordWord(block_->devices[slot], mng_device::kValid) == 0) return -1;
  const int index = RecordWord(block_->devices[slot], mng_device::kIndex);
  return InSlots(index) ? index : -1;
}

const MngDeviceRecord* CMngData::FindDevice(CNodeKey key) const {
  const int index = FindDeviceIndex(key);
  return index < 0 ? nullptr : &block_->devices[static_cast<std::size_t>(index)];
}

bool CMngData::IsNodeValid(CNodeKey key) const {
  const MngDomainRecord& domain = block_->domain;
  switch (key.Level()) {
    case kLevelDomain: return RecordWord(domain, mng_domain::kValid) != 0;
    case kLevelDomainController:
      return RecordWord(domain, ControllerOffset(key, mng_domain::kFirstController, mng_domain::kSecondController) +
                              mng_controller::kValid) != 0;
    case kLevelWorkgroup: {
      const MngWorkgroupRecord* workgroup = FindWorkgroup(key);
      return workgroup != nullptr && RecordWord(*workgroup, mng_workgroup::kValid) != 0;
    }
    case kLevelWorkgroupController: {
      const MngWorkgroupRecord* workgroup = FindWorkgroup(key);
      return workgroup != nullptr &&
             RecordWord(*workgroup, ControllerOffset(key, mng_workgroup::kFirstController,
                                               mng_workgroup::kSecondController) + mng_controller::kValid) != 0;
    }
    // FindGroup returns only a group whose valid word is set, so finding it is enough.
    case kLevelUpsGroup:
    case kLevelUps: return FindGroup(key) != nullptr;
    case kLevelWholeSegment:
    case kLevelSegment: {
      const MngSegmentRecord* segment = FindSegment(key);
      return segment != nullptr && RecordWord(*segment, mng_segment::kValid) != 0;
    }
    default: break;
  }
  // Devices: FindDevice has checked the slot's valid word.
  const MngDeviceRecord* device = FindDevice(key);
  // The record found may be another one than the slot's, so its own valid word is tested too.
  if (device == nullptr || RecordWord(*device, mng_device::kValid) == 0) return false;
  const std::uint16_t kind = RecordWord(*device, mng_device::kKind);
  switch (key.Level()) {
    case kLevelControllerDevice: return kind == 12;
    case kLevelMemberDevice: return kind == 13;
    // Kinds 14 and 18 pass here as well: a kind 14 device is valid under this level and under its
    // own, a kind 13 device only as a member device.
    case kLevelOtherDevice: return kind != 12 && kind != 13;
    // Devices of kinds 14 and 18 have levels of their own; they are valid
    // like any other, or the tree would insert them again at each update.
    case kLevelKind14Device: return kind == 14;
    case kLevelKind18Device: return kind == 18;
    default: return false;
  }
}

bool CMngData::GetAccessCode(std::span<std::uint8_t> out, CNodeKey key) const {
  const std::uint8_t* field = AccessCodeFieldOf(*block_, key);
  if (field == nullptr || out.size() < kAccessCodeRecordSize) return false;
  // Unscrambling works on a local copy; done in place it would leave the clear code in the block.
  hx5console::wire::AccessCodeField code{};
  std::memcpy(code.data(), field, code.size());
  UnscrambleBytes(code.data(), code.size());
  std::copy(code.begin(), code.end(), out.begin());
  return true;
}

bool CMngData::SetAccessCode(std::span<const std::uint8_t> clearCode, CNodeKey key) {
  const std::uint32_t level = key.Level();
  // Each level let through has a field in AccessCodeFieldOf, so the copy below never gets a null
  // pointer. Level 8 writes the group's code, which the UPS levels then read back too.
  if (level != kLevelDomainController && level != kLevelWorkgroupController && level != kLevelControllerDevice) {
    return false;
  }
  // Starts as zeros, so a 10-byte code is followed by 40 zero bytes, which are scrambled with it;
  // a longer code is cut at the field's size.
  hx5console::wire::AccessCodeField code{};
  std::copy_n(clearCode.begin(), std::min(clearCode.size(), code.size()), code.begin());
  ScrambleBytes(code.data(), code.size());
  std::memcpy(AccessCodeFieldOf(*block_, key), code.data(), code.size());
  return true;
}

// The mirror's accessors: display records, group detail and the lists of
// a group's segment slots and a segment's devices.
#include <cstdint>

#include "console/data/mng_data.h"
#include "console/wire/access_code_field.h"

namespace {

constexpr std::uint16_t kUpsMonitorController = 12;
constexpr std::uint16_t kUpsMonitorMember = 13;

}  // namespace

// A flag or valid word other than 1, such as 2, is reported as 0. When no group is found, out is
// left unchanged.
bool CMngData::GetGroupSummary(NodeSummary& out, CNodeKey key) const {
  const MngGroupRecord* group = FindGroup(key);
  if (group == nullptr) return false;
  out = {.valid = WordIsOne(RecordWord(*group, mng_group::kValid)),
         .state = RecordWord(*group, mng_group::kState),
         .name = RecordText(*group, mng_group::kName, mng_group::kNameSize),
         .groupNodeFlag = WordIsOne(RecordWord(*group, mng_group::kGroupNodeFlag))};
  return true;
}

// The UPS is part of the group record and shares its valid word; only the state and the name come
// from fields of its own.
bool CMngData::GetGroupUpsSummary(NodeSummary& out, CNodeKey key) const {
  const MngGroupRecord* group = FindGroup(key);
  if (group == nullptr) return false;
  out = {.valid = WordIsOne(RecordWord(*group, mng_group::kValid)),
         .state = RecordWord(*group, mng_group::kUpsState),
         .name = RecordText(*group, mng_group::kUpsName, mng_group::kUpsNameSize),
         .groupNodeFlag = 0};
  return true;
}

bool CMngData::GetSegmentSummary(SegmentSummary& out, CNodeKey key) const {
  const MngSegmentRecord* segment = FindSegment(key);
  if (segment == nullptr) return false;
  out = {.valid = WordIsOne(RecordWord(*segment, mng_segment::kValid)),
         .state = RecordWord(*segment, mng_segment::kState),
         .number = RecordWord(*segment, mng_segment::kNumber)};
  return true;
}

bool CMngData::GetDeviceSummary(DeviceSummary& out, CNodeKey key) const {
  const MngDeviceRecord* device = FindDevice(key);
  if (device == nullptr) return false;
  out = {.valid = WordIsOne(RecordWord(*device, mng_device::kValid)),
         .state = RecordWord(*device, mng_device::kState),
         .name = RecordText(*device, mng_device::kName, mng_device::kNameSize),
         .kind = RecordWord(*device, mng_device::kKind),
         .type = RecordWord(*device, mng_device::kType)};
  return true;
}

// The slots come back in ascending order. An empty list can mean either an unknown group or a
// group that uses no slot.
std::vector<int> CMngData::ListGroupSegmentSlots(CNodeKey key) const {
  std::vector<int> slots;
  const MngGroupRecord* group = FindGroup(key);
  if (group == nullptr) return slots;
  for (std::size_t slot = 0; slot < kMngSlots; ++slot) {
    // Slot entries are 8 bytes apart, so slot 2 is read at 678 + 8 * 2 = 694; a non-zero first
    // word marks the slot as used.
    if (RecordWord(*group, mng_group::kSlotTable + mng_group::kSlotSize * slot) != 0) {
      slots.push_back(static_cast<int>(slot));
    }
  }
  return slots;
}

// Devices are joined to a segment by its id word, not by position. The numbers returned are
// positions in the device array, which callers use directly as subscripts, and not the records'
// own index words.
std::vector<int> CMngData::DevicesOnSegment(const MngSegmentRecord& segment) const {
  std::vector<int> devices;
  const std::uint16_t id = RecordWord(segment, mng_segment::kId);
  for (std::size_t i = 0; i < kMngSlots; ++i) {
    const MngDeviceRecord& device = block_->devices[i];
    // An index word of 64 or more rules the record out. Any non-zero valid word passes here, while
    // GetDeviceSummary reports valid as 1 only for the value 1.
    if (RecordWord(device, mng_device::kIndex) < kMngSlots && RecordWord(device, mng_device::kValid) != 0 &&
        RecordWord(device, mng_device::kSegmentId) == id) {
      devices.push_back(static_cast<int>(i));
    }
  }
  return devices;
}

std::vector<int> CMngData::ListSegmentDevices(CNodeKey key) const {
  const MngSegmentRecord* segment = FindSegment(key);
  return segment == nullptr ? std::vector<int>{} : DevicesOnSegment(*segment);
}

// Turns the used slots into segment records, keeping slot order, which decides the controller
// GetGroupControllerName finds first. The list holds pointers and not copies, so it must not be
// kept past a change of the mirror's data.
std::vector<const MngSegmentRecord*> CMngData::ValidSegmentsInSlotOrder() const {
  std::vector<const MngSegmentRecord*> segments;
  // The default key is 0, which carries group index 0. For slot 3 the loop then builds 0x70000C00:
  // level 7 in the top bits and 3 shifted left by 10.
  for (const int slot : ListGroupSegmentSlots(CNodeKey())) {
    CNodeKey key;
    key.SetLevel(kLevelSegment);
    key.SetSegmentSlot(static_cast<std::uint32_t>(slot));
    const MngSegmentRecord* segment = FindSegment(key);
    if (segment != nullptr && RecordWord(*segment, mng_segment::kValid) != 0) segments.push_back(segment);
  }
  return segments;
}

// Only group index 0 is accepted, and only while it is also the first valid group. Empty product
// and serial texts still give "()".
bool CMngData::GetGroupDetail(GroupDetail& out, int groupIndex) const {
  if (groupIndex != 0 || FirstValidGroupIndex() != 0) return false;
  const MngGroupRecord& group = block_->group;
  out = {.valid = WordIsOne(RecordWord(group, mng_group::kValid)),
         .state = RecordWord(group, mng_group::kState),
         .groupNodeFlag = WordIsOne(RecordWord(group, mng_group::kGroupNodeFlag)),
         .name = RecordText(group, mng_group::kName, mng_group::kNameSize),
         .upsText = RecordText(group, mng_group::kProductNumber, mng_group::kUpsNumberSize) + "(" +
                    RecordText(group, mng_group::kSerialNumber, mng_group::kUpsNumberSize) + ")",
         .memberCount = 0,
         .usedSegmentCount = 0,
         .deviceCount = 0};
  // The counts start at 0 and grow here: two valid segments holding 3 and 1 devices give
  // usedSegmentCount 2 and deviceCount 4. A device whose segment is not listed is not counted.
  for (const MngSegmentRecord* segment : ValidSegmentsInSlotOrder()) {
    ++out.usedSegmentCount;
    for (const int index : DevicesOnSegment(*segment)) {
      ++out.deviceCount;
      if (RecordWord(block_->devices[static_cast<std::size_t>(index)], mng_device::kType) == kUpsMonitorMember) {
        ++out.memberCount;
      }
    }
  }
  return true;
}

// Needs no check of its own, because GetGroupDetail refuses every index but 0.
bool CMngData::GetGroupDetailForKey(GroupDetail& out, CNodeKey key) const {
  return GetGroupDetail(out, FindGroupIndex(key));
}

std::optional<std::string> CMngData::GetGroupName(int groupIndex) const {
  if (groupIndex != 0 || FirstValidGroupIndex() != 0) return std::nullopt;
  return RecordText(block_->group, mng_group::kName, mng_group::kNameSize);
}

// Does not ask for a valid group, so a record still all zero gives an empty text rather than no
// value.
std::optional<std::string> CMngData::GetGroupUpsName(int groupIndex) const {
  if (groupIndex != 0) return std::nullopt;
  return RecordText(block_->group, mng_group::kUpsName, mng_group::kUpsNameSize);
}

std::optional<int> CMngData::GetUpsInterfaceType(CNodeKey key) const {
  const MngGroupRecord* group = FindGroup(key);
  if (group == nullptr) return std::nullopt;
  // The type is a single byte, so it is taken directly: RecordWord at 271 would also pull in the
  // byte at 272, where the port number begins.
  return group->bytes[mng_group::kUpsInterfaceType];
}

// The first match wins, by segment slot and then by device position; without a match there is no
// value, which differs from a controller with an empty name.
std::optional<std::string> CMngData::GetGroupControllerName(int groupIndex) const {
  if (groupIndex != 0 || FirstValidGroupIndex() != 0) return std::nullopt;
  for (const MngSegmentRecord* segment : ValidSegmentsInSlotOrder()) {
    for (const int index : DevicesOnSegment(*segment)) {
      const MngDeviceRecord& device = block_->devices[static_cast<std::size_t>(index)];
      if (RecordWord(device, mng_device::kKind) == kUpsMonitorController) {
        return RecordText(device, mng_device::kName, mng_device::kNameSize);
      }
    }
  }
  return std::nullopt;
}

std::optional<hx5console::wire::AccessCodeField> CMngData::PrepareGroupAccessCode(std::string_view code,
                                                                                  CNodeKey key) const {
  // A code of exactly kAccessCodeRecordSize bytes is accepted and a longer one is refused rather
  // than cut. The key only has to lead to a group; the field is returned and the mirror stays
  // unchanged.
  if (code.size() > kAccessCodeRecordSize || FindGroup(key) == nullptr) return std::nullopt;
  return hx5console::wire::ScrambledCodeField(code);
}

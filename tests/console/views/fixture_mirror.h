// Builds configuration mirrors for the console's view tests from the
// records the service sends: one UPS group with its segment slots and the
// devices on them. A record changed here and stored again is what a state
// update followed by a 143 reload leaves in the live copy.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "console/data/mng_data.h"

namespace hx5test {

// The key of a node of the fixture's tree by its level and slots.
inline CNodeKey NodeKey(std::uint32_t level, int segmentSlot = 0, int deviceSlot = 0) {
  CNodeKey key;
  key.SetLevel(level);
  key.SetSegmentSlot(static_cast<std::uint32_t>(segmentSlot));
  key.SetDeviceSlot(static_cast<std::uint32_t>(deviceSlot));
  return key;
}

class MirrorBuilder {
 public:
  using Bytes = std::vector<std::uint8_t>;

  // The group record (index 0). groupNodeFlag 1: the group has a node of
  // its own in the tree; valid 0: the record is there but not valid.
  MirrorBuilder& Group(const std::string& name, int groupNodeFlag, const std::string& upsName = "UPS-A") {
    group_.name = name;
    group_.groupNodeFlag = groupNodeFlag;
    group_.upsName = upsName;
    return *this;
  }
  MirrorBuilder& GroupValid(int valid) { group_.valid = valid; return *this; }
  MirrorBuilder& GroupState(int state) { group_.state = state; return *this; }
  MirrorBuilder& UpsState(int state) { group_.upsState = state; return *this; }
  // The group record's UPS interface type.
  MirrorBuilder& UpsInterface(int type) { return GroupBytes(mng_group::kUpsInterfaceType, {static_cast<std::uint8_t>(type)}); }
  // The rated values at 1188-1208.
  MirrorBuilder& Ratings(std::uint32_t capacityVa, std::uint32_t outputVolts, std::uint32_t outputHz,
                         std::uint32_t inputVolts, std::uint32_t inputHz, std::uint32_t powerW) {
    const std::uint32_t values[] = {capacityVa, outputVolts, outputHz, inputVolts, inputHz, powerW};
    for (std::size_t at = 0; at < 6; ++at) {
      const std::uint32_t v = values[at];
      GroupBytes(1188 + 4 * at, {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                                 static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)});
    }
    return *this;
  }
  // The UPS monitor PC's texts and the UPS's numbers in the group record.
  MirrorBuilder& ControllerTexts(const std::string& os, const std::string& software, const std::string& address) {
    return GroupBytes(338, Text(os)).GroupBytes(363, Text(software)).GroupBytes(98, Text(address));
  }
  MirrorBuilder& UpsNumbers(const std::string& serial, const std::string& product, const std::string& firmware) {
    return GroupBytes(208, Text(serial)).GroupBytes(229, Text(product)).GroupBytes(250, Text(firmware));
  }
  // Bytes written over the group record at offset.
  MirrorBuilder& GroupBytes(std::size_t offset, const Bytes& bytes) {
    groupBytes_[offset] = bytes;
    return *this;
  }

  // A used segment slot; its record sits at index slot with id 100 + slot
  // and number slot (0: the whole UPS).
  MirrorBuilder& Segment(int slot, int state = 0, int valid = 1) {
    segments_[slot] = {state, valid};
    return *this;
  }
  // Frees the slot in the group's table (the record stays).
  MirrorBuilder& DropSegment(int slot) { segments_.erase(slot); return *this; }

  // A valid device in slot index, fed by the segment in segmentSlot.
  MirrorBuilder& Device(int index, int kind, int segmentSlot, const std::string& name, int state = 0) {
    devices_[index] = {kind, segmentSlot, name, state, 1, -1};
    return *this;
  }
  MirrorBuilder& DeviceState(int index, int state) { devices_.at(index).state = state; return *this; }
  // The device type word (by default 13 for members, else 1).
  MirrorBuilder& DeviceType(int index, int type) { devices_.at(index).type = type; return *this; }
  // The slot's valid word cleared, as a deleted device leaves it.
  MirrorBuilder& DropDevice(int index) { devices_.at(index).valid = 0; return *this; }

  static constexpr int SegmentId(int slot) { return 100 + slot; }

  Bytes GroupRecord() const {
    Bytes record(1340, 0);
    Put16(record, 2, static_cast<std::uint16_t>(group_.valid));
    Put16(record, 4, static_cast<std::uint16_t>(group_.groupNodeFlag));
    PutText(record, 8, group_.name);
    Put16(record, 40, static_cast<std::uint16_t>(group_.state));
    PutText(record, 184, group_.upsName);
    Put16(record, 206, static_cast<std::uint16_t>(group_.upsState));
    for (const auto& [slot, segment] : segments_) {
      const std::size_t at = 678 + 8 * static_cast<std::size_t>(slot);
      Put16(record, at, 1);
      Put16(record, at + 2, static_cast<std::uint16_t>(slot));
    }
    for (const auto& [offset, bytes] : groupBytes_) {
      std::copy(bytes.begin(), bytes.end(), record.begin() + static_cast<std::ptrdiff_t>(offset));
    }
    return record;
  }

  // Stores every record into mirror; slots this builder never named keep
  // what they held.
  void StoreInto(CMngData& mirror) const {
    mirror.SetGroupRecord(GroupRecord(), 0);
    for (const auto& [slot, segment] : segments_) {
      Bytes record(12, 0);
      Put16(record, 0, static_cast<std::uint16_t>(SegmentId(slot)));
      Put16(record, 2, static_cast<std::uint16_t>(segment.valid));
      Put16(record, 4, static_cast<std::uint16_t>(slot));
      Put16(record, 8, static_cast<std::uint16_t>(segment.state));
      mirror.SetSegmentRecord(record, slot);
    }
    for (const auto& [index, device] : devices_) {
      Bytes record(464, 0);
      Put16(record, 0, static_cast<std::uint16_t>(index));
      Put16(record, 2, static_cast<std::uint16_t>(device.valid));
      Put16(record, 4, static_cast<std::uint16_t>(device.kind));
      Put16(record, 6, static_cast<std::uint16_t>(device.state));
      Put16(record, 8, static_cast<std::uint16_t>(device.type >= 0 ? device.type : device.kind == 13 ? 13 : 1));
      Put16(record, 10, static_cast<std::uint16_t>(SegmentId(device.segmentSlot)));
      PutText(record, 12, device.name);
      mirror.SetDeviceRecord(record, index);
    }
  }

 private:
  struct GroupFields {
    std::string name = "GRP-A";
    int groupNodeFlag = 1;
    std::string upsName = "UPS-A";
    int valid = 1, state = 0, upsState = 0;
  };
  struct SegmentFields {
    int state, valid;
  };
  struct DeviceFields {
    int kind, segmentSlot;
    std::string name;
    int state, valid;
    int type = -1;
  };

  static Bytes Text(const std::string& text) {
    Bytes bytes(text.begin(), text.end());
    bytes.push_back(0);
    return bytes;
  }
  static void Put16(Bytes& bytes, std::size_t at, std::uint16_t value) {
    bytes.at(at) = static_cast<std::uint8_t>(value & 0xFF);
    bytes.at(at + 1) = static_cast<std::uint8_t>(value >> 8);
  }
  static void PutText(Bytes& bytes, std::size_t at, const std::string& text) {
    std::copy(text.begin(), text.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
  }

  GroupFields group_;
  std::map<int, SegmentFields> segments_;
  std::map<int, DeviceFields> devices_;
  std::map<std::size_t, Bytes> groupBytes_;
};

// Device slots of the group below.
inline constexpr int kCtrlSlot = 0, kMemberSlot = 1, kPc1Slot = 2, kHubSlot = 3;

// The group "GRP-A" with a node of its own, its UPS "UPS-A", segments 0,
// 1 and 2, and the devices CTRL (kind 12, segment 0), MEMBER (13, 1), PC1
// (20, 1) and HUB (50, 2).
inline MirrorBuilder GroupA() {
  MirrorBuilder builder;
  builder.Group("GRP-A", 1).Segment(0).Segment(1).Segment(2);
  builder.Device(kCtrlSlot, 12, 0, "CTRL").Device(kMemberSlot, 13, 1, "MEMBER");
  builder.Device(kPc1Slot, 20, 1, "PC1").Device(kHubSlot, 50, 2, "HUB");
  return builder;
}

}  // namespace hx5test

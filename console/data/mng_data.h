// CMngData: one copy of the service's configuration-management data (the
// live copy, the working copy the editing pages overwrite, and the main
// frame's receive copy are each one holder). It finds records from node
// keys; it never talks to the network itself.
//
// Everything received is read within what arrived: records shorter than
// their layout are stored zero-padded, texts of a state update are read
// within their field, and its counts stop at the update's end.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "console/data/mng_info.h"
#include "console/data/mng_records.h"
#include "console/data/mng_summaries.h"
#include "console/data/node_key.h"
#include "console/wire/access_code_field.h"

class CMngData {
 public:
  CMngData();
  ~CMngData();
  CMngData(const CMngData&) = delete;
  CMngData& operator=(const CMngData&) = delete;

  void CopyFrom(const CMngData& source);
  MngDataBlock* GetBlock() { return block_.get(); }
  const MngDataBlock* GetBlock() const { return block_.get(); }

  // The reply payloads of 118, 120 and 122 (and a blank wake-on-LAN
  // record); false when the index is out of range.
  bool SetGroupRecord(std::span<const std::uint8_t> source, int index);
  bool SetSegmentRecord(std::span<const std::uint8_t> source, int index);
  bool SetDeviceRecord(std::span<const std::uint8_t> source, int index);
  bool SetWolRecord(std::span<const std::uint8_t> source, int index);

  // Merges a node state update (the reply to 143); sets no valid word.
  void UnpackNodeTree(std::span<const std::uint8_t> update);

  // Lookups: -1 or nullptr when the record does not exist.
  int GetWorkgroupIndex(int member) const;
  const MngWorkgroupRecord* FindWorkgroup(CNodeKey key) const;
  int FirstValidGroupIndex() const;
  int FindGroupIndex(CNodeKey key) const;
  const MngGroupRecord* FindGroup(CNodeKey key) const;
  int FindSegmentIndex(CNodeKey key) const;
  const MngSegmentRecord* FindSegment(CNodeKey key) const;
  int FindDeviceIndex(CNodeKey key) const;
  const MngDeviceRecord* FindDevice(CNodeKey key) const;

  // True when the record the key addresses exists and is valid; a device
  // key also needs the device kind its level stands for.
  bool IsNodeValid(CNodeKey key) const;

  // The clear 50 bytes of the access code for levels 0-5 and 8; false for
  // other levels or an out shorter than 50 bytes (nothing written).
  bool GetAccessCode(std::span<std::uint8_t> out, CNodeKey key) const;
  // Stores a clear 50-byte code, scrambled, for levels 1, 3 and 8 only.
  bool SetAccessCode(std::span<const std::uint8_t> clearCode, CNodeKey key);

  // Levels 0-3: false while the record (or the controller chosen by key
  // bit 25) is missing or not valid.
  bool GetDomainSummary(NodeSummary& out) const;
  bool GetDomainControllerSummary(NodeSummary& out, CNodeKey key) const;
  bool GetWorkgroupSummary(NodeSummary& out, CNodeKey key) const;
  bool GetWorkgroupControllerSummary(NodeSummary& out, CNodeKey key) const;
  bool GetDomainControllerInfo(ControllerInfoText& out, CNodeKey key) const;
  bool GetWorkgroupControllerInfo(ControllerInfoText& out, CNodeKey key) const;
  bool GetWorkgroupDetail(WorkgroupDetail& out, int workgroupIndex) const;
  // Workgroup 0's name while its record is valid.
  std::optional<std::string> GetWorkgroupName(int workgroupIndex) const;
  // The kind of the first member of the domain, or of the key's workgroup.
  bool IsDomainFirstMember(MngMemberKind kind) const;
  bool IsWorkgroupFirstMember(MngMemberKind kind, CNodeKey key) const;

  // Display records of levels 4-12; false when the record is missing.
  bool GetGroupSummary(NodeSummary& out, CNodeKey key) const;
  bool GetGroupUpsSummary(NodeSummary& out, CNodeKey key) const;
  bool GetSegmentSummary(SegmentSummary& out, CNodeKey key) const;
  bool GetDeviceSummary(DeviceSummary& out, CNodeKey key) const;
  // Group 0 only: its segments and devices counted through the used slots.
  bool GetGroupDetail(GroupDetail& out, int groupIndex) const;
  // The same for the key's group (the first valid one; the key's group
  // bits are not consulted).
  bool GetGroupDetailForKey(GroupDetail& out, CNodeKey key) const;
  // Group 0's name while its record is valid.
  std::optional<std::string> GetGroupName(int groupIndex) const;
  // The UPS interface type of the key's group (1 contact signals, 4 type
  // unknown, 10 without frequencies, ...); none without the group.
  std::optional<int> GetUpsInterfaceType(CNodeKey key) const;
  // Group 0's UPS name, whether or not the record is valid yet.
  std::optional<std::string> GetGroupUpsName(int groupIndex) const;
  // The name of the first UPS monitor controller on the group's segments.
  std::optional<std::string> GetGroupControllerName(int groupIndex) const;
  // The used segment slots of the key's group, ascending.
  std::vector<int> ListGroupSegmentSlots(CNodeKey key) const;
  // The valid devices fed by the key's segment, ascending.
  std::vector<int> ListSegmentDevices(CNodeKey key) const;

  // The information pages' texts; false when the record is missing. A
  // device's texts are filled even without the group, which still gives
  // false.
  bool GetGroupInfo(GroupInfoText& out, CNodeKey key) const;
  bool GetGroupUpsInfo(GroupUpsInfoText& out, CNodeKey key) const;
  bool GetDeviceInfo(DeviceInfo& out, CNodeKey key) const;

  // The scrambled field of a code the operator entered, when it fits and
  // the key's group exists. It is built, never stored: pages send the code
  // that passed authentication.
  std::optional<hx5console::wire::AccessCodeField> PrepareGroupAccessCode(std::string_view code, CNodeKey key) const;

 private:
  std::vector<int> DevicesOnSegment(const MngSegmentRecord& segment) const;
  std::vector<const MngSegmentRecord*> ValidSegmentsInSlotOrder() const;

  std::unique_ptr<MngDataBlock> block_;
};

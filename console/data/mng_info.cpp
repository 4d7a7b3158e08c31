// The mirror's information-page accessors.
#include <cstdint>

#include "console/data/mng_data.h"
#include "console/data/mng_equipment.h"

namespace {

// Each device offset is the group's less 212, for example 420 - 212 = 208, so the six texts are
// spaced alike in both records and ReadEquipment can serve both.
constexpr EquipmentFields kGroupEquipment{274, 420, 452, 484, 548, 612};
constexpr EquipmentFields kDeviceEquipment{62, 208, 240, 272, 336, 400};

// Group fields read only here.
constexpr std::size_t kGroupAddress = 98, kGroupAddressSize = 34, kGroupOsName = 338, kGroupSoftware = 363,
                      kSystemTextSize = 25, kFirmwareVersion = 250, kComPort = 272;
// Device fields read only here.
constexpr std::size_t kDeviceOsName = 126, kDeviceSoftware = 151, kDeviceAddress = 176, kDeviceAddressSize = 32;

}  // namespace

// When FindGroup gives no record the result is false and out stays as it was; otherwise out is
// replaced whole. True means only that a record was found, so a caller must look at out.valid as
// well.
bool CMngData::GetGroupInfo(GroupInfoText& out, CNodeKey key) const {
  const MngGroupRecord* group = FindGroup(key);
  if (group == nullptr) return false;
  out = {.valid = WordIsOne(RecordWord(*group, mng_group::kValid)),
         .computerName = RecordText(*group, mng_group::kComputerName, mng_group::kComputerNameSize),
         .osName = RecordText(*group, kGroupOsName, kSystemTextSize),
         .software = RecordText(*group, kGroupSoftware, kSystemTextSize),
         .address = RecordText(*group, kGroupAddress, kGroupAddressSize),
         .groupName = RecordText(*group, mng_group::kName, mng_group::kNameSize)};
  return true;
}

bool CMngData::GetGroupUpsInfo(GroupUpsInfoText& out, CNodeKey key) const {
  const MngGroupRecord* group = FindGroup(key);
  if (group == nullptr) return false;
  // Serial number, product number and firmware version lie end to end, 21 bytes each from offsets
  // 208, 229 and 250, so a larger size would read into the next field. A port word of 3 gives
  // "COM3" and 0 gives "COM0".
  out = {.upsName = RecordText(*group, mng_group::kUpsName, mng_group::kUpsNameSize),
         .serialNumber = RecordText(*group, mng_group::kSerialNumber, mng_group::kUpsNumberSize),
         .productNumber = RecordText(*group, mng_group::kProductNumber, mng_group::kUpsNumberSize),
         .firmwareVersion = RecordText(*group, kFirmwareVersion, mng_group::kUpsNumberSize),
         .comPort = "COM" + std::to_string(RecordWord(*group, kComPort)),
         .equipment = ReadEquipment(*group, kGroupEquipment)};
  return true;
}

// False has two meanings here. Without a device record out is untouched; with a device but no
// group out is still filled, only groupComputerName is empty.
bool CMngData::GetDeviceInfo(DeviceInfo& out, CNodeKey key) const {
  const MngDeviceRecord* device = FindDevice(key);
  if (device == nullptr) return false;
  const MngGroupRecord* group = FindGroup(key);
  out = {.valid = WordIsOne(RecordWord(*device, mng_device::kValid)),
         .type = RecordWord(*device, mng_device::kType),
         .state = RecordWord(*device, mng_device::kState),
         .kind = RecordWord(*device, mng_device::kKind),
         .name = RecordText(*device, mng_device::kName, mng_device::kNameSize),
         .groupComputerName =
             group == nullptr ? std::string() : RecordText(*group, mng_group::kComputerName, mng_group::kComputerNameSize),
         .software = RecordText(*device, kDeviceSoftware, kSystemTextSize),
         .osName = RecordText(*device, kDeviceOsName, kSystemTextSize),
         .address = RecordText(*device, kDeviceAddress, kDeviceAddressSize),
         .equipment = ReadEquipment(*device, kDeviceEquipment)};
  return group != nullptr;
}

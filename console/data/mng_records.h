// The configuration-management records as the service sends them, stored
// byte for byte in one block: the domain and workgroup records (not
// fetched by this system, so they stay zero), the UPS group record, 64
// load-segment and 64 connected-device records and 64 wake-on-LAN records.
// Numbers are little-endian; texts are Shift-JIS in fixed fields.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "console/wire/management_records.h"
#include "console/wire/payload_fields.h"

inline constexpr std::size_t kMngSlots = 64;

template <std::size_t N>
struct MngRecordBytes {
  static constexpr std::size_t kSize = N;
  std::array<std::uint8_t, N> bytes{};

  friend bool operator==(const MngRecordBytes&, const MngRecordBytes&) = default;
};

// A number or a text of a record; a text ends at its NUL or its field's end.
template <std::size_t N>
std::uint16_t RecordWord(const MngRecordBytes<N>& record, std::size_t offset) {
  return hx5console::wire::PayloadReader(record.bytes).U16(offset);
}

template <std::size_t N>
std::string RecordText(const MngRecordBytes<N>& record, std::size_t offset, std::size_t size) {
  return hx5console::wire::PayloadReader(record.bytes).Text(offset, size);
}

// Valid words and flags the summaries report as 1 only for the value 1.
inline int WordIsOne(std::uint16_t word) { return word == 1 ? 1 : 0; }

struct MngDomainRecord : MngRecordBytes<3620> {};
struct MngWorkgroupRecord : MngRecordBytes<1604> {};
struct MngGroupRecord : MngRecordBytes<hx5console::wire::kGroupRecordSize> {};
struct MngSegmentRecord : MngRecordBytes<hx5console::wire::kSegmentRecordSize> {};
struct MngDeviceRecord : MngRecordBytes<hx5console::wire::kDeviceRecordSize> {};
struct MngWolRecord : MngRecordBytes<1036> {};

struct MngDataBlock {
  MngDomainRecord domain;
  MngWorkgroupRecord workgroup;
  MngGroupRecord group;
  std::array<MngSegmentRecord, kMngSlots> segments;
  std::array<MngDeviceRecord, kMngSlots> devices;
  std::array<MngWolRecord, kMngSlots> wol;
};

static_assert(sizeof(MngDomainRecord) == 3620);
static_assert(sizeof(MngWorkgroupRecord) == 1604);
static_assert(sizeof(MngGroupRecord) == 1340);
static_assert(sizeof(MngSegmentRecord) == 12);
static_assert(sizeof(MngDeviceRecord) == 464);
static_assert(sizeof(MngWolRecord) == 1036);
static_assert(sizeof(MngDataBlock) == 3620 + 1604 + 1340 + 64 * (12 + 464 + 1036));

// Field offsets of each record.
namespace mng_domain {
inline constexpr std::size_t kValid = 2, kName = 8, kState = 40, kFirstController = 144, kSecondController = 792,
                             kMemberKind = 1444, kMemberIndex = 1446;
}
namespace mng_workgroup {
inline constexpr std::size_t kValid = 2, kName = 4, kState = 36, kFirstController = 52, kSecondController = 700,
                             kMemberKind = 1348, kMemberIndex = 1350;
}
// MngControllerInfo, inside the domain and workgroup records.
namespace mng_controller {
inline constexpr std::size_t kValid = 0, kState = 2, kAddress = 4, kAddressSize = 36, kComputerName = 40,
                             kComputerNameSize = 50, kAccessCode = 140;
}
namespace mng_group {
inline constexpr std::size_t kIndex = 0, kValid = 2, kGroupNodeFlag = 4, kName = 8, kNameSize = 32, kState = 40,
                             kComputerName = 48, kComputerNameSize = 50, kAccessCode = 132, kUpsName = 184,
                             kUpsNameSize = 24, kUpsState = 206, kSerialNumber = 208, kProductNumber = 229, kUpsInterfaceType = 271,
                             kUpsNumberSize = 21, kSlotTable = 678, kSlotSize = 8;
}
namespace mng_segment {
inline constexpr std::size_t kId = 0, kValid = 2, kNumber = 4, kCarried = 6, kState = 8;
}
namespace mng_device {
inline constexpr std::size_t kIndex = 0, kValid = 2, kKind = 4, kState = 6, kType = 8, kSegmentId = 10, kName = 12,
                             kNameSize = 50;
}

enum MngMemberKind : std::uint16_t { kMemberEmpty = 0, kMemberWorkgroup = 1, kMemberGroup = 2 };

// The management data of a controller and its managers (the console and a
// domain monitor): the start-of-monitoring record 110, the records a
// manager reads (118-122: the UPS group record, the load-segment entries
// and the device table) and, as replies to the controller's change
// exchange, the records to use, the monitoring-ended notice 127 and the
// domain monitor's deletion 131.
//
// The access code in the UPS group record (118 +132) goes out only to an
// authenticated console endpoint or the registered domain monitor; the
// telegram core blanks it for anyone else when it sends the reply.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hx5m {

// 110, the manager record.
inline constexpr std::size_t kManagerLinkStateField = 0;      // u16
inline constexpr std::size_t kManagerOwnKindHeaderField = 2;  // u16, header [72]
inline constexpr std::size_t kManagerSourceAddressField = 4;  // char[32]
inline constexpr std::size_t kManagerSourcePortField = 36;    // u16
inline constexpr std::size_t kManagerGroupNameField = 38;     // 32 bytes
inline constexpr std::size_t kManagerOwnKindField = 70;       // u16
inline constexpr std::size_t kManagerAccessCodeField = 72;    // 50 bytes
inline constexpr std::size_t kManagerHealthCheckField = 122;  // u16
inline constexpr std::size_t kManagerAddresseeKindField = 124;  // u16, header [38]
inline constexpr std::size_t kManagerDestinationField = 126;  // char[32]
inline constexpr std::size_t kManagerDestinationPortField = 158;  // u16

// 118: the UPS status record from +1500, 1,340 bytes.
inline constexpr std::size_t kGroupRecordFrom = 1500;
inline constexpr std::size_t kGroupRecordSize = 1340;
// 119 and 121: +0 the kind of list, +2 its count.
inline constexpr std::uint16_t kSegmentListKind = 3;
inline constexpr std::uint16_t kDeviceListKind = 4;
inline constexpr std::size_t kListCountField = 2;
// 120: the first bytes of a load-segment entry.
inline constexpr std::size_t kSegmentEntryPart = 12;

// 127.
inline constexpr std::size_t kEndedSourceNameField = 6;   // char[32]
inline constexpr std::size_t kEndedSourcePortField = 38;  // u16

// 131: +0 3 clears the domain monitor's registration.
inline constexpr std::uint16_t kClearRegistration = 3;

void RegisterManagementDataBodies();

// The comparison copies that the replies 119 and 121 keep for 120 and 122
// (tests).
void ForgetManagementComparisonCopies();

}  // namespace hx5m

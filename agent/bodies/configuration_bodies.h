// The configuration a console reads: the UPS group summary (125), the
// group record the control sends (143) and the domain monitor's
// registration (174). The registration write (175) is the control's.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hx5m {

// 174, the domain monitor's registration.
inline constexpr std::size_t kRegisteredField = 4;          // u16 1
inline constexpr std::size_t kEventLevelReplyField = 6;     // u16, configuration +940
inline constexpr std::size_t kMonitorMarkField = 8;         // u16 1
inline constexpr std::size_t kMonitorAddressField = 10;     // 32 bytes, manager entry 0
inline constexpr std::size_t kSecondMarkField = 42;         // u16 1
inline constexpr std::size_t kSecondAddressField = 44;      // 32 bytes, configuration +908
inline constexpr std::size_t kMonitorPortField = 76;        // u16, configuration +942
inline constexpr std::size_t kSecondPortField = 78;         // u16, configuration +950
inline constexpr std::size_t kUnregisterField = 80;         // u16

void RegisterConfigurationBodies();

}  // namespace hx5m

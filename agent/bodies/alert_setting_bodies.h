// The alert customisation telegrams and the event alert. Two families do
// the same work on the control's event action: family A (45-62, 67), which
// no program of the system sends, answers each operation's code as it is;
// family B (132-137, 144-148, 167-171, 196, 198, 199), the console's,
// shapes its replies with a common head. Reads come from the defaults copy
// when one exists, else from the live settings; changes collect in the
// working copy until the commit (59, 198) makes them live and saves them.
// An event id of 1024 or more is refused (3) by every request that names
// one, and changes nothing.
//
// The event alert 142 goes from the control to the domain monitor and the
// console: its Build takes the event id, the minutes, the load segment and
// the event value as the telegram's build arguments, in that order.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hx5m {

// The common head of family B's replies.
inline constexpr std::size_t kAlertMemberFlagField = 0;   // u16, 1 on a member
inline constexpr std::size_t kAlertHeadMarkField = 34;    // u16 0xFFFF
inline constexpr std::size_t kAlertGroupWordField = 36;   // u16, the UPS status record's +1500
inline constexpr std::size_t kAlertDeviceField = 38;      // u16, 0 or device record 0's +0
inline constexpr std::size_t kAlertEventField = 40;       // u16 event id, count or index

// The event alert 142.
inline constexpr std::uint8_t kEventAlertId = 142;
inline constexpr std::size_t kEventAlertHeadSize = 24;
inline constexpr std::size_t kEventAlertEntrySize = 4;
enum EventAlertMacro : std::uint8_t { kMacroMachine = 1, kMacroMinutes = 2, kMacroSegment = 3 };

void RegisterAlertSettingBodies();

}  // namespace hx5m

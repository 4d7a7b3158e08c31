// What a controller and its members say about themselves and hand each
// other: the node information a controller asks of each member (0), the
// member's report (35, filled by its Build), the access code the
// controller hands a member (140), the UPS record (141) and the VarEzoz
// III health check in the older three-byte header form (an object of the
// id-3 class).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

class CHx5mTelegramOfId;

namespace hx5m {

void RegisterMemberBodies();

// Posted to the control by telegram 0: re-create the alert manager with
// the alert-file type in wParam (1 or 3).
inline constexpr std::uint32_t kAlertTypeMessage = 2543;
// The version text members and controllers report.
inline constexpr char kVersionText[] = "ZEDude Ver 2.86";

// New telegrams for the member-management sequence to address and send:
// 140 with the group record's access-code record at +50; 141 carrying the
// UPS record (at most 1,328 bytes, zeros after a shorter one) with byte
// 1319 set to 1 while this controller's UPS link is up, else 0.
std::unique_ptr<CHx5mTelegramOfId> MakeAccessCodeTelegram();
std::unique_ptr<CHx5mTelegramOfId> MakeUpsRecordTelegram(std::span<const std::uint8_t> record);
// The VarEzoz III health check in the older form: header bytes 0x14, 0xFF
// and 141 on an object of the id-3 class; it leaves as 3 + 100 bytes.
std::unique_ptr<CHx5mTelegramOfId> MakeOldFormHealthCheck();

}  // namespace hx5m

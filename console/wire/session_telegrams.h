// The console's own session with its service: the start-up and end
// notices (111, 128), the configuration-changed notice (112), the end of a
// record sequence (113), authentication (123), the access-code change
// (197), the monitoring-ended notice (127) and the cancel notice (214).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "console/wire/access_code_field.h"
#include "console/wire/payload_fields.h"

namespace hx5console::wire {

inline constexpr std::size_t kStartNoticeSize = 160;
inline constexpr std::size_t kConfigChangedSize = 12;
inline constexpr std::size_t kSequenceEndSize = 4;
inline constexpr std::size_t kAuthenticateSize = 104;
inline constexpr std::size_t kAccessCodeChangeSize = 104;
inline constexpr std::size_t kMonitoringEndedSize = 40;
inline constexpr std::size_t kEndNoticeSize = 40;
inline constexpr std::size_t kCancelNoticeSize = 10;

// 111: the console's local address and port, as the service records them.
Payload EncodeStartNotice(std::string_view localAddress, std::uint16_t localPort);
// 128: the same, at the end notice's offsets.
Payload EncodeEndNotice(std::string_view localAddress, std::uint16_t localPort);

// 112 from the configuration-management page; wizardCompleted when the
// equipment wizard ended with its first completion result.
Payload EncodeConfigChanged(bool wizardCompleted);

// 113: the end of the console's fetch (cancelled by the operator or not);
// the reply says whether the service took it as complete.
Payload EncodeSequenceEnd(bool cancelled);
bool DecodeSequenceCancelled(std::span<const std::uint8_t> payload);

// 123: the code twice; the service compares the second field.
Payload EncodeAuthenticate(const AccessCodeField& code);

enum class CodeTarget : std::uint16_t { kOther = 0, kWorkgroupController = 2, kDomainController = 3 };
// 197: change the current code to the new one.
Payload EncodeAccessCodeChange(CodeTarget target, std::uint16_t targetIndex, const AccessCodeField& current,
                               const AccessCodeField& replacement);

// 127: the node kind of the service that ended its monitoring.
std::uint16_t DecodeMonitoringEndedKind(std::span<const std::uint8_t> payload);

enum class CancelledKind : std::uint16_t {
  kShutdownTiming = 0,
  kAnnualSchedule = 1,
  kAlertCustomisation = 2,
  kConfigManagement = 3,
};
// 214.
Payload EncodeCancelNotice(CancelledKind kind);

}  // namespace hx5console::wire

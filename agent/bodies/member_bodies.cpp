/*
 * Fills and applies what a controller and its members tell each other. Three telegram ids get a
 * body through the registration at the end, while the Make functions return new telegrams that the
 * caller still has to address and send. The data comes from the service state, the configuration
 * and the group record, which are fetched anew on each call and tested for null before use. The
 * group record is read under its own lock.
 */
#include "agent/bodies/member_bodies.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "agent/bodies/body_fields.h"
#include "agent/routing/telegram_of_id.h"
#include "agent/state/service_state.h"
#include "agent/state/shared_records.h"
#include "agent/state/thread_ids.h"
#include "agent/ups/link_access.h"
#include "agent/ups/link_thread.h"
#include "common/records/config_data.h"
#include "common/records/group_data.h"
#include "common/records/record_fields.h"
#include "common/system_info.h"
#include "platform/cp932.h"
#include "platform/diag_log_limit.h"

namespace hx5m {

namespace {

using Config = CHx5mConfigData;
namespace fields = hx5::fields;
namespace tg = hx5::telegram;

constexpr std::uint8_t kNodeInformationId = 0;
constexpr std::uint8_t kHealthCheckFormId = 3;
constexpr std::uint8_t kMemberReportId = 35;
constexpr std::uint8_t kAccessCodeId = 140;
constexpr std::uint8_t kUpsRecordId = 141;
constexpr std::size_t kUpsLinkStateField = 1319;

// Telegram 0.
constexpr std::size_t kNodeTextField = 0;
constexpr std::size_t kNodeTextSize = 50;
// The field holds 50 bytes: 48 of node text and the "*" make 49, which leaves one byte for the
// closing NUL.
constexpr std::size_t kNodeTextLimit = 48;  // before the "*"
constexpr std::size_t kOsTextField = 50;
constexpr std::size_t kOsTextSize = 25;
constexpr std::size_t kVersionField = 75;
constexpr std::size_t kVersionSize = 25;
constexpr std::size_t kAlertTypeField = 100;
constexpr std::size_t kModeField = 101;
constexpr std::size_t kGroupNameField = 171;
constexpr std::size_t kManagerField = 203;
constexpr std::size_t kManagerPortField = 235;
constexpr std::size_t kManagerPortSize = 5;
// The cleared range is bytes 241 to 495 (241 + 255 = 496), so it ends right before the model class
// and can be zeroed after that byte has been set.
constexpr std::size_t kClearedField = 241;
constexpr std::size_t kClearedSize = 255;
constexpr std::size_t kModelClassField = 496;
constexpr std::uint8_t kMemberModelClass = 4;

// Telegram 35.
constexpr std::size_t kOwnAddressField = 32;
constexpr std::size_t kOwnAddressSize = 32;
constexpr std::size_t kOwnPortField = 64;
constexpr std::size_t kOwnPortSize = 6;

// Telegram 140.
constexpr std::size_t kAccessCodeField = 50;

// The older header form's marker.
constexpr std::uint8_t kOldFormMarker = 0x14;

// Answers in the payload that carried the request. On a stand-alone node the mode, group name,
// manager fields and model class are not written and stay as they arrived; the OS, version and
// node texts are written in every mode.
bool ExecuteNodeInformation(CHx5mTelegramOfId& telegram, CHx5mSeqBase& /*thread*/) {
  std::uint8_t* payload = telegram.Payload();
  // The alert files of that type; any other value counts as 1.
  const std::uint8_t alertType = payload[kAlertTypeField];
  PostToControl(kAlertTypeMessage, alertType == 1 || alertType == 3 ? alertType : 1);

  fields::WriteText(payload, kOsTextField, kOsTextSize, GetOsVersionText());
  fields::WriteText(payload, kVersionField, kVersionSize, kVersionText);

  const Config* config = GetConfigData();
  // Without a configuration the node counts as stand-alone, so the branch below that uses the
  // pointer is never entered with a null one.
  const std::uint8_t mode = config ? config->GetOperatingMode() : std::uint8_t{Config::kStandAlone};
  std::string node = GetLocalHostName() + "(" + GetOsShortName() + ")";
  if (mode == Config::kController || mode == Config::kMember) {
    payload[kModeField] = mode;
    config->GetBytes(Config::kGroupNameField, payload + kGroupNameField, Config::kGroupNameSize);
    // Zeroes 241 - 1 - 203 = 37 bytes, the 32 of the manager address and the 5 of its port. A
    // controller, which fills neither, thus reports them empty.
    std::memset(payload + kManagerField, 0, kClearedField - 1 - kManagerField);
    if (mode == Config::kMember) {
      const auto manager = config->GetManagerAddressField(0);
      std::memcpy(payload + kManagerField, manager.data(), manager.size());
      char port[8];
      std::snprintf(port, sizeof port, "%u", static_cast<unsigned>(config->GetManagerPort(0)));
      // Five digits fill the field without a NUL. A shorter port such as "9000" leaves the last
      // byte at the zero written above.
      std::memcpy(payload + kManagerPortField, port, std::min(std::strlen(port), kManagerPortSize));
      payload[kModelClassField] = kMemberModelClass;
    } else {
      // Only a controller adds its group name: host "PC1", short OS name "W" and group "G" give
      // "*PC1(W)G" in the end.
      node += config->GetText(Config::kGroupNameField, Config::kGroupNameSize);
      hx5::ups::UpsLinkUse link = hx5::ups::UseUpsLink();
      // With no UPS link to ask, a controller reports the same class 4 as a member.
      payload[kModelClassField] = link ? link->GetUpsModelClass() : kMemberModelClass;
    }
  }
  fields::WriteText(payload, kNodeTextField, kNodeTextSize, "*" + hx5::cp932::Cut(node, kNodeTextLimit));
  std::memset(payload + kClearedField, 0, kClearedSize);
  return true;
}

// Runs before the report is sent and writes two texts, the own address at +32 and the port at +64.
// The port is padded to four digits, so 80 becomes "0080", and a five-digit port still leaves a
// byte of the six for the NUL.
bool BuildMemberReport(CHx5mTelegramOfId& telegram) {
  std::uint8_t* payload = telegram.Payload();
  fields::WriteText(payload, kOwnAddressField, kOwnAddressSize, GetOwnAddressText());
  char port[16];
  std::snprintf(port, sizeof port, "%04u", static_cast<unsigned>(GetMemberUdpPort()));
  fields::WriteText(payload, kOwnPortField, kOwnPortSize, port);
  return true;
}

// On a member: the code its controller hands it, in the slot of the
// manager entry the controller's sender text names. A controller keeps
// its own codes: only a console changes them.
bool ExecuteAccessCode(CHx5mTelegramOfId& telegram, CHx5mSeqBase& /*thread*/) {
  const Config* config = GetConfigData();
  // A missing configuration is refused like the wrong mode, with result 3. Result 6 below means
  // the right node took the telegram but the record could not be set.
  if (config == nullptr || !config->IsMemberMode()) {
    hx5::DiagLogLimitedf(hx5::Severity::kWarning, telegram.GetSourceAddress(), "access code to a non-member",
                         "Telegram 140 from %s: only a member takes an access code from its controller; refused",
                         telegram.GetSourceAddress().c_str());
    return telegram.PrepareReply(3);
  }
  if (!SetAccessCodeRecord(telegram.Payload(kAccessCodeField), bodies::SenderManagerIndex(telegram))) {
    return telegram.PrepareReply(6);
  }
  return true;
}

}  // namespace

// The code is copied under the group lock so that it cannot change halfway through the copy.
// Without a group record the telegram is still returned, its access-code field left as created.
std::unique_ptr<CHx5mTelegramOfId> MakeAccessCodeTelegram() {
  auto telegram = CHx5mTelegramOfId::Create(kAccessCodeId);
  if (CHx5mGroupData* group = GetGroupData()) {
    std::lock_guard hold(group->GroupLock());
    std::memcpy(telegram->Payload(kAccessCodeField), group->Data() + CHx5mGroupData::kAccessCodeField,
                Config::kAccessCodeSize);
  }
  return telegram;
}

std::unique_ptr<CHx5mTelegramOfId> MakeUpsRecordTelegram(std::span<const std::uint8_t> record) {
  auto telegram = CHx5mTelegramOfId::Create(kUpsRecordId);
  // The smaller of the two sizes bounds the copy: a longer record is cut at the payload's end, and
  // a shorter one leaves the rest as created.
  const std::size_t size = std::min<std::size_t>(record.size(), telegram->GetPayloadSize());
  std::memcpy(telegram->Payload(), record.data(), size);
  // The member's redundancy test reads this byte as the controller's link
  // state, whatever the record carried.
  if (kUpsLinkStateField < static_cast<std::size_t>(telegram->GetPayloadSize())) {
    telegram->Payload()[kUpsLinkStateField] = IsUpsLinkUp() ? 1 : 0;
  }
  return telegram;
}

std::unique_ptr<CHx5mTelegramOfId> MakeOldFormHealthCheck() {
  auto telegram = CHx5mTelegramOfId::Create(kHealthCheckFormId);
  // The marker, result and id are written straight into the header. UpdateLength comes after them,
  // so the length is worked out with the older form's marker in place.
  std::uint8_t* header = telegram->Data();
  header[tg::kMarkerOffset] = kOldFormMarker;
  header[tg::kResultOffset] = tg::kRequest;
  // The id byte sent is 141, although the object was created as id 3.
  header[tg::kIdOffset] = kUpsRecordId;
  telegram->UpdateLength();
  return telegram;
}

// Ids 0 and 140 act on a received telegram, and 35 is filled before it leaves. The telegrams with
// id 141 and the older health check need no body here, as their Make functions fill them
// completely.
void RegisterMemberBodies() {
  RegisterTelegramBodies(kNodeInformationId, {.execute = &ExecuteNodeInformation});
  RegisterTelegramBodies(kMemberReportId, {.build = &BuildMemberReport});
  RegisterTelegramBodies(kAccessCodeId, {.execute = &ExecuteAccessCode});
}

}  // namespace hx5m

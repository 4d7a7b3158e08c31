/*
 * Fills three telegrams from the shared configuration, segment, group and device records. The two
 * group lists go through one helper that opens the payload to its maximum, takes the group lock
 * and lets the segment data write the list. The caller then cuts the telegram to the length
 * returned, where 0 means failure. The registration reply has a fixed size and reads the
 * configuration alone. The handlers take effect through the table entries that the register
 * function makes.
 */
#include "agent/bodies/configuration_bodies.h"

#include <cstring>
#include <mutex>
#include <span>

#include "agent/routing/telegram_of_id.h"
#include "agent/sequences/seq_base.h"
#include "agent/state/service_state.h"
#include "common/records/config_data.h"
#include "common/records/group_data.h"
#include "common/records/load_object.h"
#include "common/records/record_fields.h"
#include "common/records/segment_data.h"

namespace hx5m {

namespace {

namespace tg = hx5::telegram;
namespace fields = hx5::fields;
using Config = CHx5mConfigData;

constexpr std::uint8_t kNotServed = 1;
constexpr std::uint8_t kTooLong = 6;
constexpr std::uint8_t kGroupSummaryId = 125;
constexpr std::uint8_t kGroupRecordId = 143;
constexpr std::uint8_t kRegistrationReadId = 174;
// The second manager entry of the registration reply.
constexpr int kSecondManagerEntry = 4;

// Fills the list of the group's segments and devices into the payload with
// fill; its length, 0 when the blocks are missing or it does not fit.
template <typename Fill>
std::size_t FillGroupList(CHx5mTelegramOfId& telegram, Fill fill) {
  const CSegmentData* segments = GetSegmentData();
  CHx5mGroupData* group = GetGroupData();
  const CLoadObject* devices = GetLoadObject();
  if (segments == nullptr || group == nullptr || devices == nullptr) return 0;
  // The list's length is known only once it is filled, so the telegram first gets room for the
  // largest payload; the callers set the true length afterwards.
  telegram.SetDataLength(static_cast<std::uint32_t>(tg::kHeaderSize + tg::kMaxPayload));
  const std::span<std::uint8_t> payload(telegram.Payload(), tg::kMaxPayload);
  // Held while fill runs, because this lock covers the device table as well as the group record.
  std::lock_guard guard(group->GroupLock());
  return fill(*segments, payload, *group, *devices);
}

bool ReadGroupSummary(CHx5mTelegramOfId& telegram, CHx5mSeqBase& /*thread*/) {
  // Tested ahead of the helper, whose 0 would turn missing segment data into kTooLong instead of
  // kNotServed.
  if (GetSegmentData() == nullptr) return telegram.PrepareReply(kNotServed);
  const std::size_t length =
      FillGroupList(telegram, [](const CSegmentData& segments, std::span<std::uint8_t> payload,
                                 const CHx5mGroupData& group, const CLoadObject& devices) {
        return segments.FillSegmentSummary(payload, group, devices);
      });
  if (length == 0) {
    // Takes back the room the helper opened before the refusal is prepared.
    telegram.SetVariableLength(0);
    return telegram.PrepareReply(kTooLong);
  }
  telegram.SetVariableLength(static_cast<int>(length));
  return true;
}

bool BuildGroupRecord(CHx5mTelegramOfId& telegram) {
  const std::size_t length =
      FillGroupList(telegram, [](const CSegmentData& segments, std::span<std::uint8_t> payload,
                                 const CHx5mGroupData& group, const CLoadObject& devices) {
        return segments.FillGroupRecord(payload, group, devices);
      });
  telegram.SetVariableLength(static_cast<int>(length));
  telegram.UpdateLength();
  // A length of 0 makes the build fail; the telegram has by then been cut to an empty payload.
  return length != 0;
}

bool ReadRegistration(CHx5mTelegramOfId& telegram, CHx5mSeqBase& /*thread*/) {
  std::uint8_t* payload = telegram.Payload();
  // Zeroing first makes the early return below a complete answer: a 0 in kRegisteredField says
  // that no domain monitor is registered.
  std::memset(payload, 0, static_cast<std::size_t>(telegram.GetPayloadSize()));
  const Config* config = GetConfigData();
  if (config == nullptr || config->GetU16(Config::kManagerNodeKindField) != Config::kManagedByDomainMonitor) {
    return true;
  }
  fields::WriteU16(payload, kRegisteredField, 1);
  fields::WriteU16(payload, kEventLevelReplyField, config->GetU16(Config::kEventLevelField));
  fields::WriteU16(payload, kMonitorMarkField, 1);
  const auto monitor = config->GetManagerAddressField(0);
  std::memcpy(payload + kMonitorAddressField, monitor.data(), monitor.size());
  fields::WriteU16(payload, kSecondMarkField, 1);
  const auto second = config->GetManagerAddressField(kSecondManagerEntry);
  std::memcpy(payload + kSecondAddressField, second.data(), second.size());
  fields::WriteU16(payload, kMonitorPortField, config->GetManagerPort(0));
  fields::WriteU16(payload, kSecondPortField, config->GetManagerPort(kSecondManagerEntry));
  return true;
}

}  // namespace

void RegisterConfigurationBodies() {
  RegisterTelegramBodies(kGroupSummaryId, {.execute = &ReadGroupSummary});
  RegisterTelegramBodies(kGroupRecordId, {.build = &BuildGroupRecord});
  RegisterTelegramBodies(kRegistrationReadId, {.execute = &ReadRegistration});
}

}  // namespace hx5m

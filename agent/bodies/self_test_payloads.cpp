/*
 * Writes the self-test answers straight into the payload of a telegram that the caller has already
 * made and sized. Both fillers first compare the telegram's length with the payload offset plus
 * the size of their own layout, and leave a shorter telegram unchanged. The status filler works
 * from its arguments alone, while the history filler joins the group's identity, read under the
 * group lock, with the entries of the result store.
 */
#include "agent/bodies/self_test_payloads.h"

#include <cstring>
#include <mutex>

#include "agent/telegrams/telegram.h"
#include "common/records/group_data.h"
#include "common/records/record_fields.h"
#include "common/records/self_test_data.h"

namespace hx5m {

namespace {

namespace fields = hx5::fields;

constexpr std::size_t kStatusSize = 16;
constexpr std::size_t kFirstField = 8;
constexpr std::size_t kSecondField = 10;
constexpr std::size_t kTimeField = 12;

// The 44-byte head leaves 1,200 bytes, which is room for 100 results of 12 bytes.
constexpr std::size_t kHistorySize = 1244;
constexpr std::size_t kGroupMarkerField = 6;
constexpr std::size_t kGroupNameField = 8;
constexpr std::size_t kCountField = 40;
constexpr std::size_t kResultsField = 44;

}  // namespace

void FillSelfTestStatus(CHx5mTelegram& telegram, std::uint16_t first, std::uint16_t second, std::uint32_t time) {
  if (telegram.DataLength() < hx5::telegram::kPayloadOffset + kStatusSize) return;
  std::uint8_t* payload = telegram.Payload();
  fields::WriteU16(payload, 0, 0xFFFF);
  fields::WriteU16(payload, 2, 0xFFFF);
  fields::WriteU16(payload, 4, 0);
  fields::WriteU16(payload, 6, 1);
  fields::WriteU16(payload, kFirstField, first);
  fields::WriteU16(payload, kSecondField, second);
  fields::WriteU32(payload, kTimeField, time);
}

void FillSelfTestHistory(CHx5mTelegram& telegram, CHx5mGroupData* group, const CHx5mSelfTestData* results) {
  if (telegram.DataLength() < hx5::telegram::kPayloadOffset + kHistorySize) return;
  std::uint8_t* payload = telegram.Payload();
  std::memset(payload, 0, kHistorySize);
  if (group != nullptr) {
    // The lock covers only the two copies from the group record; the results below are read after
    // it is released.
    std::lock_guard hold(group->GroupLock());
    std::memcpy(payload + kGroupMarkerField, group->Data() + CHx5mGroupData::kGroupMarkerField, 2);
    std::memcpy(payload + kGroupNameField, group->Data() + CHx5mGroupData::kGroupNameField,
                CHx5mGroupData::kGroupNameSize);
  }
  const int count = results ? results->GetCount() : 0;
  fields::WriteU16(payload, kCountField, static_cast<std::uint16_t>(count));
  for (int i = 0; i < count; ++i) {
    const SelfTestResult entry = results->GetEntry(i);
    // Result 2, for example, starts at payload byte 44 + 2 * 12 = 68.
    std::uint8_t* at = payload + kResultsField + CHx5mSelfTestData::kResultSize * static_cast<std::size_t>(i);
    fields::WriteU32(at, 0, entry.time);
    fields::WriteU16(at, 4, entry.result);
    fields::WriteU16(at, 6, entry.kind);
    fields::WriteU16(at, 8, entry.powerState);
    fields::WriteU16(at, 10, 0);
  }
}

}  // namespace hx5m

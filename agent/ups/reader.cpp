/*
 * Polls the UPS block by block and decodes the answers into one working copy of the meter sets.
 * ApplyIdentification first fills limits, settings and nominal slots from the identification. Read
 * then limits the polling rate and runs ReadBlocks, which publishes only after its required blocks
 * have succeeded. The nominal blocks follow as an optional extra.
 */
#include "agent/ups/reader.h"

#include <utility>

#include "agent/ups/nominal_values.h"
#include "platform/time_source.h"

namespace hx5::ups {

namespace {

constexpr std::uint8_t kReadStatus = 0x33;
constexpr std::uint8_t kReadMeters = 0x34;
constexpr std::uint8_t kReadAlarms = 0x35;
constexpr std::uint8_t kReadLimits = 0x36;
constexpr std::uint8_t kReadBattery = 0x3B;
constexpr std::uint8_t kReadSettings = 0x3C;
constexpr std::uint8_t kSettingsChangeable = 0x9A;

constexpr std::uint8_t kStatusType = 3;
constexpr std::uint8_t kMeterType = 4;
constexpr std::uint8_t kAlarmType = 5;
constexpr std::uint8_t kLimitsType = 6;
constexpr std::uint8_t kBatteryType = 11;
constexpr std::uint8_t kSettingsType = 12;

constexpr std::uint32_t kBatteryStateNotice = 1030;
constexpr std::uint32_t kBatteryByteNotice = 1029;

}  // namespace

UpsReader::UpsReader(hx5::xcp::XcpSerialLink& link, Hooks hooks) : link_(link), hooks_(std::move(hooks)) {}

void UpsReader::Reset() {
  hasRead_ = false;
  lastReadTick_ = 0;
  lastResult_ = kReadDone;
  sets_ = UpsMeterSets{};
  limits_ = UpsLimitValues{};
  settings_ = UpsSettingValues{};
  readings_ = MeterReadings{};
}

bool UpsReader::ApplyIdentification() {
  const auto& identity = link_.Identity();
  if (!identity) return false;
  DecodeLimitsBlock(identity->limitsBlock, link_.IdData().limitsBlockSize, limits_);
  // Without a settings block the values already in settings_ are kept.
  if (identity->settingsBlock) DecodeSettingsBlock(*identity->settingsBlock, settings_);
  if (!ApplyNominalValues(link_.IdData(), limits_, settings_, sets_)) return false;
  hooks_.publishMeters(sets_);
  return true;
}

// An unusable command is reported without sending anything. A failed request counts as stopped
// when the link is no longer running, otherwise as a block failure. On success the caller decodes
// Blocks().Reply().
int UpsReader::Request(std::uint8_t command, std::uint8_t type) {
  if (link_.Commands().FindUsable(command) == nullptr) return kReadNotUsable;
  if (link_.Blocks().RequestBlock(command, {}, true, type)) return kReadDone;
  return hooks_.running() ? kReadBlockFailed : kReadStopped;
}

int UpsReader::Read(std::uint32_t now, const UpsStatusFlags& published) {
  // Calls within the interval get the previous result, failures included. The interval runs from
  // the start of a read. Across the wrap, 0x10 - 0xFFFFFFF0 is 0x20, so 32 ms.
  const std::uint32_t tick = hx5::GetTickCount();
  // Unsigned, so the tick's wrap does not matter.
  if (hasRead_ && tick - lastReadTick_ < kReadIntervalMs) return lastResult_;
  hasRead_ = true;
  lastReadTick_ = tick;
  lastResult_ = ReadBlocks(now, published);
  return lastResult_;
}

int UpsReader::ReadBlocks(std::uint32_t now, const UpsStatusFlags& published) {
  const int alarms = Request(kReadAlarms, kAlarmType);
  if (alarms == kReadNotUsable || alarms == kReadStopped) return alarms;
  // A failed alarm block has its own result code; the later blocks return Request's code
  // unchanged.
  if (alarms != kReadDone) return kReadAlarmsFailed;

  hooks_.setBusy(true);
  const auto& id = link_.IdData();
  const AlarmReadResult decoded =
      DecodeAlarmReply(std::span(id.alarmMap.data(), id.alarmMapLength), link_.Blocks().Reply().Data(), now,
                       published, sets_);
  // Runs before the other blocks are read, so alarms are handed on even if a later request fails
  // and nothing is published.
  hooks_.alarmsRead(decoded.activeBytes, now);
  hooks_.setBusy(false);

  if (const int result = Request(kReadMeters, kMeterType); result != kReadDone) return result;
  readings_ = DecodeMeterBlock(id.meterMap, link_.Blocks().Reply().Data());
  // The settings value comes from the identification or the previous read, since the settings
  // block is read last.
  MapMeterReadings(readings_, settings_.outputValue, sets_);

  if (const int result = Request(kReadStatus, kStatusType); result != kReadDone) return result;
  // Must follow the meter block, because it takes the readings just decoded.
  DecodeStatusBlock(link_.Blocks().Reply().Data(), link_.GetUpsModelClass(), limits_, readings_, sets_);

  if (const int result = hooks_.refreshOutlets(); result != kReadDone) return result;

  if (const int result = Request(kReadBattery, kBatteryType); result != kReadDone) return result;
  // reported_ lives across reads and is handed to each decode; a notice goes out only for a value
  // the decoder returns.
  const BatteryNotices notices = DecodeBatteryBlock(link_.Blocks().Reply().Data(), reported_, sets_);
  if (notices.batteryState) hooks_.selfTestNotice(kBatteryStateNotice, *notices.batteryState);
  if (notices.firstByte) hooks_.selfTestNotice(kBatteryByteNotice, *notices.firstByte);

  hooks_.publish(decoded.flags, sets_, decoded.alarmBlock);
  ReadNominalBlocks();
  return kReadDone;
}

// The limits and settings may change while the UPS runs (a changed output
// voltage, say); their failure does not fail the read.
void UpsReader::ReadNominalBlocks() {
  if (Request(kReadLimits, kLimitsType) != kReadDone) return;
  DecodeLimitsBlock(link_.Blocks().Reply().Data(), link_.IdData().limitsBlockSize, limits_);
  if (link_.Commands().FindUsable(kSettingsChangeable) == nullptr) return;
  if (Request(kReadSettings, kSettingsType) != kReadDone) return;
  DecodeSettingsBlock(link_.Blocks().Reply().Data(), settings_);
  // The read has already been published, so changed nominal slots need a second publish.
  if (ApplyNominalValues(link_.IdData(), limits_, settings_, sets_)) hooks_.publishMeters(sets_);
}

void UpsReader::ClearMeters() {
  ClearReadMeters(sets_, settings_.outputValue.has_value());
  hooks_.publishMeters(sets_);
}

}  // namespace hx5::ups

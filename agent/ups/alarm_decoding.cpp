/*
 * Turns a UPS alarm reply into active alarms, status flags with change times, and the battery and
 * output readings that follow from them. The alarm map says which alarm each reply byte belongs
 * to. The active alarms set the flags first; the on-battery rules then work on the finished flags,
 * and the comparison with the published flags comes last.
 */
#include "agent/ups/alarm_decoding.h"

#include <algorithm>

#include "platform/diag_log.h"

namespace hx5::ups {

namespace {

constexpr std::size_t kPowerFailureFlag = 2;         // alarms 57 and 59
constexpr std::size_t kContactPowerFailureFlag = 3;  // set by contact-signal UPSs
constexpr std::size_t kStatusClass2Flag = 5;
// Flags that read 2 instead of 1 while the power has failed.
constexpr std::size_t kFlagsRaisedOnBattery[] = {4, 14};
constexpr std::uint32_t kBatteryAlarm = 168;
// A battery state that an on-battery condition leaves alone.
constexpr std::int32_t kKeptBatteryState = 1;
constexpr std::int32_t kOnBatteryState = 5;
constexpr std::size_t kMaxActiveBytes = kAlarmNumbers;

// The lowest bit of a byte is its lowest alarm number. The caller keeps bit within the bitmap.
bool IsBitSet(std::span<const std::uint8_t> bitmap, std::uint32_t bit) {
  return (bitmap[bit / 8] >> (bit % 8) & 1) != 0;
}

void MarkOnBattery(UpsMeterSets& sets) {
  if (sets.battery.Value(kBatteryState) != kKeptBatteryState) sets.battery.Set(kBatteryState, kOnBatteryState);
}

// The table entries of the active alarms and the per-read block.
void ApplyActiveAlarms(std::span<const std::uint8_t> alarmMap, std::span<const std::uint8_t> reply,
                       std::uint32_t readTime, AlarmReadResult& result, UpsMeterSets& sets) {
  const std::uint32_t bits = static_cast<std::uint32_t>(std::min<std::size_t>(8 * alarmMap.size(), kAlarmNumbers));
  bool otherAlarm = false;
  std::size_t index = 0;
  // The reply has one byte per supported alarm, not per alarm number. With a first map byte of
  // 0x0A, alarms 1 and 3 are supported, so the reply 0, 1 makes alarm 3 active. A short reply
  // leaves the remaining alarms inactive.
  for (std::uint32_t alarm = 0; alarm < bits && index < reply.size(); ++alarm) {
    if (!IsBitSet(alarmMap, alarm)) continue;
    // The index moves on for an inactive alarm too, or later bytes would be matched to the wrong
    // alarms.
    if (reply[index++] == 0) continue;
    result.alarmBlock.AddActive(alarm, readTime);
    const AlarmFlagEntry entry = AlarmFlagFor(alarm);
    if (entry.flagIndex == kOtherAlarm) {
      otherAlarm = true;
    } else if (entry.flagIndex != kIgnoredAlarm) {
      // When several active alarms share a flag, the highest alarm number decides its value.
      result.flags.flags[entry.flagIndex] = entry.value;
    }
    // This alarm marks the battery even when no power-failure flag is set.
    if (alarm == kBatteryAlarm) MarkOnBattery(sets);
  }
  result.flags.flags[kOtherAlarmFlag] = otherAlarm ? 1 : 0;
}

// The on-battery rules, then the change times: flags are raised to 2 first,
// so a flag that stays at 2 over several reads keeps time 0 as an unchanged
// byte should.
void PostProcessFlags(std::uint32_t readTime, const UpsStatusFlags& published, AlarmReadResult& result,
                      UpsMeterSets& sets) {
  auto& flags = result.flags.flags;
  const bool onBattery = flags[kPowerFailureFlag] != 0 || flags[kContactPowerFailureFlag] != 0;
  // Class 2 takes precedence over on-battery: with both conditions present the output status is 2.
  sets.output.SetValueOnly(kOutputStatusClass, flags[kStatusClass2Flag] != 0 ? 2 : onBattery ? 1 : 0);
  if (onBattery) {
    for (std::size_t flag : kFlagsRaisedOnBattery) {
      if (flags[flag] == 1) flags[flag] = 2;
    }
    MarkOnBattery(sets);
  }
  // A flag published as 2 and decoded as 1 on battery is 2 again by now, so it gets no new time. A
  // flag that went from 0 to 1 gets the read time, one that cleared gets 0. Flag 0 is not
  // compared.
  for (std::size_t i = 1; i < kStatusFlagCount; ++i) {
    if (flags[i] != published.flags[i]) result.flags.changeTimes[i] = flags[i] != 0 ? readTime : 0;
  }
}

}  // namespace

std::size_t SupportedAlarmCount(std::span<const std::uint8_t> alarmMap) {
  std::size_t count = 0;
  for (std::uint8_t byte : alarmMap) count += static_cast<std::size_t>(__builtin_popcount(byte));
  return count;
}

AlarmReadResult DecodeAlarmReply(std::span<const std::uint8_t> alarmMap, std::span<const std::uint8_t> reply,
                                 std::uint32_t readTime, const UpsStatusFlags& published, UpsMeterSets& sets) {
  AlarmReadResult result;
  const std::size_t supported = std::min(SupportedAlarmCount(alarmMap), kMaxActiveBytes);
  if (reply.size() > supported) {
    hx5::DiagLogf(hx5::Severity::kWarning, "UPS alarm reply: %zu bytes for %zu supported alarms, rest ignored",
                  reply.size(), supported);
    // Trimmed before the copy below, so activeBytes holds no surplus bytes, though it keeps the
    // zeros of inactive alarms.
    reply = reply.first(supported);
  }
  result.activeBytes.assign(reply.begin(), reply.end());

  // Must precede the two calls below, which may set the battery state; marking it absent
  // afterwards would undo that.
  sets.battery.MarkAbsent(kBatteryState);
  sets.output.SetPresentOnly(kOutputStatusClass);
  ApplyActiveAlarms(alarmMap, reply, readTime, result, sets);
  PostProcessFlags(readTime, published, result, sets);
  return result;
}

}  // namespace hx5::ups

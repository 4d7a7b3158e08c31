// The UPS link's status copy after each poll (2334): the meter sets and the
// alarm block go into the group record, the service status record gets the
// meter values the status monitor shows. The derived values and voltage
// classes come from the first two copies after start only.
#include <cstring>
#include <optional>

#include "agent/control/control_messages.h"
#include "agent/control/controller.h"
#include "agent/control/load_percentage.h"
#include "agent/state/service_state.h"
#include "agent/state/thread_ids.h"
#include "agent/ups/link_thread.h"
#include "common/records/group_data.h"
#include "common/records/record_fields.h"

namespace {

namespace msg = hx5m::control;
using hx5::fields::WriteU32;

// Words of the service status record (offset 4 x word).
constexpr std::size_t kInputClassWord = 11;
constexpr std::size_t kOutputClassWord = 12;
constexpr std::size_t kInputVoltageWord = 18;
// Each present word lies two past its value word: 18 and 20, 21 and 23, 24 and 26, 27 and 29. The
// present words are written only while the start countdown runs, the values on later copies too.
constexpr std::size_t kInputPresentWord = 20;
constexpr std::size_t kOutputVoltageWord = 21;
constexpr std::size_t kOutputPresentWord = 23;
constexpr std::size_t kLoadWord = 24;
constexpr std::size_t kLoadPresentWord = 26;
constexpr std::size_t kBatteryChargeWord = 27;
constexpr std::size_t kBatteryChargePresentWord = 29;
constexpr std::size_t kBatteryMinutesWord = 30;
constexpr std::size_t kBatteryStateWord = 31;
constexpr std::size_t kFirstCopyWord = 792;

// Derived values of the group record.
constexpr std::size_t kOutputCurrentRating = CHx5mGroupData::kDerivedValuesField;  // 2688
constexpr std::size_t kOutputVoltage = 2692;
constexpr std::size_t kOutputFrequency = 2696;
constexpr std::size_t kInputVoltage = 2700;
constexpr std::size_t kSecondCurrentRating = 2708;

constexpr std::int32_t kHighVoltageClassFrom = 150;

// Word 18, for example, lies at byte 72 of the record.
void SetWord(std::uint8_t* status, std::size_t word, std::int32_t value) {
  WriteU32(status, 4 * word, static_cast<std::uint32_t>(value));
}

// The limit itself belongs to the lower class: 150 gives 1 and 151 gives 2. Callers divide the
// reading by 100 first, dropping the fraction, so 15,099 becomes 150 and still gives 1.
std::int32_t VoltageClass(std::int32_t volts) { return volts > kHighVoltageClassFrom ? 2 : 1; }

// Battery state of the link's meter set as the status monitor shows it.
std::optional<std::int32_t> BatteryStateWord(std::int32_t state) {
  switch (state) {
    case 0:
    case 2:
      return 2;
    case 1:
      return 3;
    case 3:
      return 1;
    default:
      // An unlisted state yields 0 rather than an empty result, so the word is written whenever
      // the meter set has a state.
      return 0;
  }
}

}  // namespace

// Copies everything needed out of the link before taking a lock, then fills the group record and
// the status record. Where both locks are held, the group lock is taken first; code that needs
// both must keep that order or risk a deadlock.
void CHx5mRorIzaduvaControl::OnStatusCopy() {
  ClearBusyForLink();
  if (link_) {
    const hx5::ups::UpsMeterSet output = link_->GetUpsOutputMeters();
    const hx5::ups::UpsMeterSet input = link_->GetUpsInputMeters();
    const hx5::ups::UpsMeterSet battery = link_->GetUpsBatteryMeters();
    const auto alarms = link_->GetUpsAlarmBlock().ToBytes();
    // Worked out once, so the present word and the load value below rest on the same result.
    const std::optional<std::int32_t> load = hx5m::control::LoadPercentage(output);

    bool saveGroup = false;
    {
      // One lock spans all four blocks, so a reader holding it cannot see new meters beside an old
      // alarm block.
      std::lock_guard<hx5::CriticalSection> lock(group_->GroupLock());
      std::uint8_t* group = group_->Data();
      const auto outputBytes = output.ToBytes();
      const auto inputBytes = input.ToBytes();
      const auto batteryBytes = battery.ToBytes();
      std::memcpy(group + CHx5mGroupData::kInputMetersField, inputBytes.data(), inputBytes.size());
      std::memcpy(group + CHx5mGroupData::kOutputMetersField, outputBytes.data(), outputBytes.size());
      std::memcpy(group + CHx5mGroupData::kBatteryMetersField, batteryBytes.data(), batteryBytes.size());
      std::memcpy(group + CHx5mGroupData::kAlarmBlockField, alarms.data(), alarms.size());
      if (initialCopyCountdown_ != 0) {
        hx5m::ServiceStatusLock statusLock;
        std::uint8_t* status = hx5m::GetServiceStatus().GetDataPointer();
        // Cleared first so that a missing voltage reading shows as class 0 instead of an older
        // class. The group record's derived values are not cleared and keep what they held.
        SetWord(status, kInputClassWord, 0);
        SetWord(status, kOutputClassWord, 0);
        if (const auto volts = input.Get(0)) {
          WriteU32(group, kInputVoltage, static_cast<std::uint32_t>(*volts / 100));
          SetWord(status, kInputClassWord, VoltageClass(*volts / 100));
        }
        if (const auto frequency = output.Get(93)) WriteU32(group, kOutputFrequency, static_cast<std::uint32_t>(*frequency));
        if (const auto volts = output.Get(0)) {
          WriteU32(group, kOutputVoltage, static_cast<std::uint32_t>(*volts / 100));
          SetWord(status, kOutputClassWord, VoltageClass(*volts / 100));
        }
        if (const auto rating = output.Get(22)) WriteU32(group, kOutputCurrentRating, static_cast<std::uint32_t>(*rating * 10));
        if (const auto rating = output.Get(18)) WriteU32(group, kSecondCurrentRating, static_cast<std::uint32_t>(*rating * 10));
        SetWord(status, kInputPresentWord, input.IsPresent(3) ? 1 : 0);
        SetWord(status, kOutputPresentWord, output.IsPresent(3) ? 1 : 0);
        SetWord(status, kLoadPresentWord, load ? 1 : 0);
        SetWord(status, kBatteryChargePresentWord, battery.IsPresent(8) ? 1 : 0);
        SetWord(status, kFirstCopyWord, 1);
        saveGroup = true;
      }
    }
    // Saving waits until both locks are released; the flag carries the decision out of the locked
    // block.
    if (saveGroup) {
      SaveBlocks({DataBlock::kGroupRecord});
      // With 2 left, the first copy saves and leaves 1; the second saves, reaches 0 and asks for a
      // measurement. Later copies skip the derived values and this save.
      if (--initialCopyCountdown_ == 0) hx5m::PostToLogMeasure(msg::kLogMeasureNow);
    }

    // The earlier status lock ended with its own block, so this one is not nested in it.
    hx5m::ServiceStatusLock statusLock;
    std::uint8_t* status = hx5m::GetServiceStatus().GetDataPointer();
    // A meter missing from this poll leaves its word at the last value shown.
    if (const auto value = input.Get(3)) SetWord(status, kInputVoltageWord, *value);
    if (const auto value = output.Get(3)) SetWord(status, kOutputVoltageWord, *value);
    if (load) SetWord(status, kLoadWord, *load);
    if (const auto value = battery.Get(8)) SetWord(status, kBatteryChargeWord, *value);
    // Unlike its neighbours, this word falls back to 0 when the meter is missing.
    SetWord(status, kBatteryMinutesWord, battery.Get(6).value_or(0));
    if (const auto state = battery.Get(9)) {
      if (const auto word = BatteryStateWord(*state)) SetWord(status, kBatteryStateWord, *word);
    }
  }
  // Runs even when there is no link object and nothing was copied.
  OnLinkNotice();
}

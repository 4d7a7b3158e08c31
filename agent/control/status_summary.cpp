// The status summary (2339, 2340) and the group status telegram (143) to
// the domain monitor and the console when it changed.
#include "agent/control/status_summary.h"

#include <algorithm>

#include "agent/control/controller.h"
#include "agent/routing/telegram_of_id.h"
#include "agent/state/service_state.h"
#include "common/alerts/alarm_tables.h"
#include "common/alerts/alert_manager.h"
#include "common/alerts/live_alert_manager.h"
#include "common/records/config_data.h"
#include "common/records/group_data.h"
#include "common/records/load_object.h"
#include "common/records/record_fields.h"

namespace hx5m::control {

// Works from its inputs alone, without locks or shared state. A power event decides most words by
// itself; otherwise the worst of the alarm and communication levels does.
SummaryWords SummarizeStatus(const SummaryInputs& in) {
  // 255 is treated as level 0; left as it is, it would win every comparison below.
  const int level = in.highestLevel == 255 ? 0 : in.highestLevel;
  // Only the group words and word 5 follow the worst of both levels. With alarm level 1 and
  // communication level 3, group1540 and group1706 become 10 and word 5 becomes 2, while word 16
  // stays 0 and the level words stay 1.
  const int worst = std::max(level, in.commLevel);
  SummaryWords out;
  // During a power event normal stays unset, so the caller leaves words 13, 14, 16 and the four
  // level words as they were.
  if (in.powerLevel != 0) {
    out.group1540 = worst == 3 ? 10 : 11;
    out.group1706 = 31;
    out.word5 = 3;
    out.word15 = 1;
  } else {
    if (worst == 3) {
      out.group1540 = 10;
      out.group1706 = 10;
      out.word5 = 2;
    } else if (worst == 2) {
      out.group1540 = 11;
      out.group1706 = 11;
      out.word5 = 1;
    } else {
      // Uses the alarm level alone: communication level 1 with alarm level 0 gives 0. A lost
      // device lifts group1540 to 11 but leaves group1706 at this value.
      const std::uint16_t own = level == 1 ? 1 : 0;
      out.group1540 = in.deviceLost ? 11 : own;
      out.group1706 = own;
      out.word5 = 0;
    }
    SummaryWords::Normal normal;
    normal.word16 = level == 3 ? 2 : level == 2 ? 1 : 0;
    normal.word13 = in.event14 ? 1 : 0;
    normal.levelWords = level == 3 ? 3 : level == 2 ? 2 : 1;
    out.normal = normal;
  }
  // Event 14 takes precedence over a power event: with both active the word is 1, or 2 when event
  // 16 is active too. Event 16 without event 14 has no effect here.
  if (in.event14 && !in.event16) {
    out.word17 = 1;
  } else if (in.event14 && in.event16) {
    out.word17 = 2;
  } else if (in.powerLevel != 0) {
    out.word17 = 5;
  } else {
    out.word17 = level == 2 ? 3 : level == 3 ? 4 : 0;
  }
  return out;
}

}  // namespace hx5m::control

namespace {

using Config = CHx5mConfigData;
using hx5::fields::ReadU16;
using hx5::fields::WriteU16;
using hx5::fields::WriteU32;

constexpr std::uint8_t kGroupStatusId = 143;
constexpr std::uint16_t kDeviceLostState = 31;

// Converts a word index to a byte offset, so word 5 is written at offset 20.
void SetWord(std::uint8_t* status, std::size_t word, std::int32_t value) {
  WriteU32(status, 4 * word, static_cast<std::uint32_t>(value));
}

bool AnyHurryUp() {
  for (int ups = 0; ups < CHx5mAlarmTables::kUpsCount; ++ups) {
    if (IsUpsEvent16Active(ups)) return true;
  }
  return false;
}

}  // namespace

// Gathers the inputs, computes the words, then writes the group record and the status record under
// their own locks, one after the other. Telegrams go out after both locks are released.
void CHx5mRorIzaduvaControl::OnStatusSummary(bool forceSend) {
  hx5m::control::SummaryInputs in;
  in.powerLevel = GetPowerEventLevel();
  in.commLevel = GetCommEventLevel();
  if (const auto manager = GetLiveAlertManager()) in.highestLevel = manager->GetHighestActiveAlarmLevel();
  in.event14 = IsEvent14Active();
  in.event16 = AnyHurryUp();
  if (devices_) {
    for (int slot = 0; slot < CLoadObject::kMaxDevices && !in.deviceLost; ++slot) {
      in.deviceLost = devices_->IsDeviceValid(slot) && devices_->GetDeviceState(slot) == kDeviceLostState;
    }
  }
  const hx5m::control::SummaryWords words = hx5m::control::SummarizeStatus(in);

  bool changed = false;
  if (group_) {
    std::lock_guard<hx5::CriticalSection> lock(group_->GroupLock());
    std::uint8_t* group = group_->Data();
    // Compared before the new values are written, since afterwards the difference would be gone.
    // Changes in the status record alone do not count, so they send no telegram unless forceSend
    // is set.
    changed = ReadU16(group, CHx5mGroupData::kSummaryField) != words.group1540 ||
              ReadU16(group, CHx5mGroupData::kSecondSummaryField) != words.group1706;
    WriteU16(group, CHx5mGroupData::kSummaryField, words.group1540);
    WriteU16(group, CHx5mGroupData::kSecondSummaryField, words.group1706);
  }
  {
    hx5m::ServiceStatusLock statusLock;
    std::uint8_t* status = hx5m::GetServiceStatus().GetDataPointer();
    SetWord(status, 5, words.word5);
    // Word 15 is set to 1 during a power event and back to 0 with the normal words; the two cases
    // exclude each other, so neither overwrites the other.
    if (words.word15) SetWord(status, 15, *words.word15);
    if (words.normal) {
      SetWord(status, 16, words.normal->word16);
      SetWord(status, 13, words.normal->word13);
      SetWord(status, 14, 0);
      SetWord(status, 15, 0);
      for (std::size_t word : {19u, 22u, 25u, 28u}) SetWord(status, word, words.normal->levelWords);
    }
    SetWord(status, 17, words.word17);
  }
  if (!changed && !forceSend) return;
  const Config* config = hx5m::GetConfigData();
  if (config == nullptr) return;
  // Builds a separate telegram for each recipient, because sending gives the object away. If one
  // cannot be created or built, only that recipient goes without.
  auto send = [&](bool toConsole) {
    auto telegram = CHx5mTelegramOfId::Create(kGroupStatusId);
    if (!telegram || !telegram->Build()) return;
    if (toConsole) {
      telegram->AddressToConsole();
    } else {
      telegram->AddressToDomainMonitor();
    }
    SendTelegram(std::move(telegram), true, false);
  };
  if (config->GetU8(Config::kDomainMonitorRegisteredField) != 0) send(false);
  if (config->GetU8(Config::kConsoleLinkField) != 0) send(true);
}

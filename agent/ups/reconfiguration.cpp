/*
 * Runs one configuration check per call in a fixed order: fetch the UPS information, act on the
 * request, write the identity, clear the request, close the switch requests. The decision weighs
 * the identity left in the group record against what the link reports, so it must run before the
 * new identity overwrites the old. It leads to segment entries and device states being rebuilt, to
 * entries for new outlets being added, or to neither. The link is asked again between steps, and
 * the rebuild has its own path for a link that is gone.
 */
#include "agent/ups/reconfiguration.h"

#include <atomic>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "agent/state/thread_ids.h"
#include "common/records/config_data.h"
#include "common/records/group_data.h"
#include "common/records/load_object.h"
#include "common/records/record_fields.h"
#include "common/records/recycle_info.h"
#include "common/records/segment_data.h"
#include "platform/diag_log.h"
#include "platform/time_source.h"

namespace hx5::ups {

namespace {

using hx5::fields::ReadText;
using hx5::fields::ReadU16;
using hx5::fields::WriteText;
using hx5::fields::WriteU16;
using GroupLock = std::lock_guard<hx5::CriticalSection>;

// Shared between threads without a lock. With the default atomic ordering, a thread that reads the
// 0 stored at the end of a check also sees the block changes made before it.
std::atomic<int> reconfigurationRequest{kReconfigureNone};

// Summary words of the group record.
constexpr std::uint16_t kSummaryReinitialised = 0;
constexpr std::uint16_t kSecondSummaryNoLink = 31;

// Model classes of a serial (XCP) UPS.
bool IsXcpModelClass(std::uint8_t modelClass) {
  // Class 0 counts as well, so the class byte alone does not prove that a UPS was recorded;
  // IsPreviousXcpUpsRecorded looks at the texts too.
  return modelClass == 0 || modelClass == 2 || modelClass == 3;
}
// Marks a text field of the group record as unknown. RecordIdentity writes it and
// IsPreviousXcpUpsRecorded compares against it, so both depend on the same text.
constexpr char kNothingRecorded[] = "-";

// The UPS information block: a flag byte before each text.
constexpr std::size_t kInfoModelFlag = 0;
// Each part is one flag byte and 21 text bytes: the flag at 0 has its text at 1 to 21, which puts
// the next flags at 22, 44 and 66. The second text comes before the first.
constexpr std::size_t kInfoSecondTextFlag = 22;
constexpr std::size_t kInfoFirstTextFlag = 44;
constexpr std::size_t kInfoFirmwareFlag = 66;
constexpr std::size_t kInfoTextSize = 21;

// Load-segment slot of the group record.
constexpr std::size_t kSlotNumber = 0;
constexpr std::size_t kSlotInUse = 2;
constexpr std::size_t kSlotPosition = 4;

constexpr std::uint16_t kInitialEntryValue = 7;
// A segment reset with the link gets 0 or 21, one reset without it gets 31.
constexpr std::uint16_t kSegmentPowered = 0;
constexpr std::uint16_t kSegmentOff = 21;
constexpr std::uint16_t kSegmentNoLink = 31;

// Reasons of the decision, after the date.
constexpr char kSegmentsReduced[] = "負荷セグメント数が減ったため、" "構成情報を初期化しました。";
constexpr char kReused[] = "以前の構成情報を再利用しました。";
constexpr char kNoLongerXcp[] = "ＵＰＳが非ＸＣＰ通信方式へ変更されたため、構成情報を初期化しました。";

// Present, timed-switching and switchable bytes, back to back.
std::array<std::uint8_t, 3 * kOutlets> OutletFlags(const OutletTableView& outlets) {
  // Outlet 5, for example, has its present byte at 5, its timed-switching byte at 64 + 5 = 69 and
  // its switchable byte at 128 + 5 = 133.
  std::array<std::uint8_t, 3 * kOutlets> flags{};
  for (int i = 0; i < kOutlets; ++i) {
    flags[i] = outlets.present[i];
    flags[kOutlets + i] = outlets.timedSwitching[i];
    flags[2 * kOutlets + i] = outlets.switchable[i];
  }
  return flags;
}

std::string DateText(std::time_t now) {
  std::tm local{};
  char text[16] = {};
  // strftime answers 0 when the text does not fit. Either failure gives an empty date, so the
  // reason is still written, only without a date before it.
  if (localtime_r(&now, &local) == nullptr ||
      std::strftime(text, sizeof text, "%Y/%m/%d", &local) == 0) {
    hx5::DiagLogf(hx5::Severity::kWarning, "configuration check: no date for %lld",
                  static_cast<long long>(now));
    return {};
  }
  return text;
}

bool IsMemberKind(std::uint16_t nodeKind) {
  return nodeKind == CLoadObject::kNodeKindMember || nodeKind == CLoadObject::kNodeKindVarEzoz;
}

}  // namespace

void SetReconfigurationRequest(int request) { reconfigurationRequest = request; }
int GetReconfigurationRequest() { return reconfigurationRequest; }

bool PostedReconfigurationNotices::PostReinitialised() {
  return hx5m::PostToControl(kReinitialisedMessage);
}

bool PostedReconfigurationNotices::PostApplyOutletStates() {
  return hx5m::PostToProtocol(kApplyOutletStatesMessage);
}

// An empty clock is replaced here, because WriteRecycleInfo calls clock_ without testing it and
// calling an empty std::function throws.
UpsReconfiguration::UpsReconfiguration(CHx5mGroupData& group, CSegmentData& segments,
                                       CLoadObject& devices, ReconfigurationNotices& notices,
                                       SegmentScheduleInit& scheduleInit, Clock clock)
    : group_(group),
      segments_(segments),
      devices_(devices),
      notices_(notices),
      scheduleInit_(scheduleInit),
      clock_(clock ? std::move(clock) : Clock(&hx5::CurrentTime)) {}

void UpsReconfiguration::CheckUpsConfiguration(const ReconfigurationLink& link) {
  // Built only while no identity is recorded, and before the request is handled. It stays empty
  // when the link is down, and then nothing is recorded in this check.
  std::optional<std::array<std::uint8_t, kUpsInfoSize>> info;
  if (!recorded_ && link.IsLinkUp()) info = link.BuildUpsInfo();

  const int request = GetReconfigurationRequest();
  // This request bypasses Decide and ApplyDecision, so it writes no recycle information and posts
  // no re-initialisation notice.
  if (request == kReconfigureAlways) {
    ReinitConfiguration(link);
  } else if (request == kReconfigureDecide) {
    ApplyDecision(link, Decide(link));
  } else if (request != kReconfigureNone) {
    // An unknown value is cleared below like the others, so it is reported once and not at every
    // poll.
    hx5::DiagLogf(hx5::Severity::kWarning, "configuration check: unknown request %d ignored",
                  request);
  }

  // Must follow the decision: Decide reads the identity of the earlier UPS from the very fields
  // that this call overwrites. The link is asked again because it may have dropped since the
  // information was built.
  if (info && link.IsLinkUp()) RecordIdentity(link, *info);
  // Only now: the control saves the blocks as soon as it sees the request
  // cleared, and the identity belongs in that save.
  SetReconfigurationRequest(kReconfigureNone);
  // Goes back to false when the link is down, so the identity is recorded afresh once the link
  // returns, possibly with another UPS on it.
  recorded_ = link.IsLinkUp();
  CompleteSwitchRequests();
}

UpsReconfiguration::Decision UpsReconfiguration::Decide(const ReconfigurationLink& link) const {
  const bool previousXcpUps = IsPreviousXcpUpsRecorded();
  // Without XCP the outlet table is not consulted. Only a recorded XCP UPS makes the kept
  // configuration unusable; otherwise it stays and no segments are added.
  if (link.CommunicationType() != CHx5mConfigData::kXcpLink) {
    if (previousXcpUps) return {true, false, kNoLongerXcp};
    return {false, false, kReused};
  }
  // Starts at 1 because outlet 0 counts whatever its present byte says. With outlets 1 and 2
  // present the count is 3.
  int outletCount = 1;
  const OutletTableView& outlets = link.Outlets();
  for (int i = 1; i < kOutlets; ++i) {
    if (outlets.present[i] != 0) ++outletCount;
  }
  const int segmentsInUse = segments_.GetSegmentCount();
  // With 3 outlets, 4 segments in use lead to a re-initialisation if an XCP UPS was recorded, and
  // 2 segments lead to new ones being added. Without a recorded XCP UPS, 4 segments are kept as
  // they are.
  if (previousXcpUps && segmentsInUse > outletCount) return {true, false, kSegmentsReduced};
  return {false, segmentsInUse < outletCount, kReused};
}

void UpsReconfiguration::ApplyDecision(const ReconfigurationLink& link, const Decision& decision) {
  if (decision.reinitialise) {
    ReinitConfiguration(link);
  } else if (decision.addSegments) {
    AddNewSegments(link);
  }
  // Written for a kept configuration too. The reason must not be null, since it is appended to the
  // date; every path through Decide sets one.
  WriteRecycleInfo(decision.reinitialise ? CHx5mRecycleInfo::kNonExecute
                                         : CHx5mRecycleInfo::kExecute,
                   decision.reason);
  if (decision.reinitialise && !notices_.PostReinitialised()) {
    hx5::DiagLog(hx5::Severity::kWarning,
                 "configuration check: the control was not told of the re-initialisation");
  }
}

bool UpsReconfiguration::IsPreviousXcpUpsRecorded() const {
  const std::uint8_t* record = group_.Data();
  if (!IsXcpModelClass(record[CHx5mGroupData::kModelClassField])) return false;
  // One text other than "-" is enough. The model text is not consulted, because RecordIdentity may
  // leave an older one in place.
  for (std::size_t field : {CHx5mGroupData::kUpsFirstTextField, CHx5mGroupData::kFirmwareTextField,
                            CHx5mGroupData::kUpsSecondTextField}) {
    if (ReadText(record, field, CHx5mGroupData::kUpsTextSize) != kNothingRecorded) return true;
  }
  return false;
}

void UpsReconfiguration::WriteRecycleInfo(const char* status, const char* reason) const {
  CHx5mRecycleInfo recycleInfo;
  recycleInfo.SetManagementFileStatus(status);
  recycleInfo.SetComment(DateText(clock_()) + reason);
  // A failed write is only logged; the changes to the blocks stay in force.
  if (!recycleInfo.WriteFile()) {
    hx5::DiagLogf(hx5::Severity::kError,
                  "configuration check: the decision (%s) is not in the recycle information",
                  status);
  }
}

void UpsReconfiguration::RecordIdentity(const ReconfigurationLink& link,
                                        const std::array<std::uint8_t, kUpsInfoSize>& info) {
  GroupLock lock(group_.GroupLock());
  std::uint8_t* record = group_.Data();
  const std::string model = ReadText(info.data(), kInfoModelFlag + 1, kInfoTextSize);
  // An empty model text would wipe the "-" that says nothing is known.
  if (info[kInfoModelFlag] != 0 && !model.empty()) {
    WriteText(record, CHx5mGroupData::kModelTextField, CHx5mGroupData::kUpsTextSize, model);
  }
  const struct {
    std::size_t field;
    std::size_t flag;
  } texts[] = {
      {CHx5mGroupData::kUpsSecondTextField, kInfoSecondTextFlag},
      {CHx5mGroupData::kUpsFirstTextField, kInfoFirstTextFlag},
      {CHx5mGroupData::kFirmwareTextField, kInfoFirmwareFlag},
  };
  // Unlike the model, a text the UPS does not report is overwritten with "-", so nothing of an
  // earlier UPS remains in these three fields.
  for (const auto& text : texts) {
    const bool present = info[text.flag] != 0;
    WriteText(record, text.field, CHx5mGroupData::kUpsTextSize,
              present ? ReadText(info.data(), text.flag + 1, kInfoTextSize) : kNothingRecorded);
  }
  record[CHx5mGroupData::kModelClassField] = link.ModelClass();
}

void UpsReconfiguration::ReinitConfiguration(const ReconfigurationLink& link) {
  const bool linkUp = link.IsLinkUp();
  {
    GroupLock lock(group_.GroupLock());
    WriteU16(group_.Data(), CHx5mGroupData::kSummaryField, kSummaryReinitialised);
  }
  // Slots, devices, switchable flags and schedules are set up anew only with the link, since they
  // follow the outlet table. Without it they keep their contents, and only the summary words,
  // entries and device states change.
  if (linkUp) {
    const auto flags = OutletFlags(link.Outlets());
    group_.InitSegmentSlots(segments_, flags);
    {
      GroupLock lock(group_.GroupLock());
      devices_.ClearDevicesFrom(1);
    }
    segments_.SetSwitchableFlags(flags);
    scheduleInit_.InitSegmentScheduleData(1);
  }
  // Both answers must be yes. A link that dropped meanwhile leads to the reset without link, and
  // so does one that came up only now, because the set-up above was skipped for it.
  const bool stillUp = linkUp && link.IsLinkUp();
  GroupLock lock(group_.GroupLock());
  WriteU16(group_.Data(), CHx5mGroupData::kSecondSummaryField,
           stillUp ? 0 : kSecondSummaryNoLink);
  for (int s = 0; s < CSegmentData::kSegments; ++s) {
    if (stillUp) {
      ResetSegmentWithLink(s, link.Outlets());
    } else {
      ResetSegmentWithoutLink(s);
    }
  }
}

void UpsReconfiguration::ResetSegmentWithLink(int s, const OutletTableView& outlets) {
  std::uint8_t* entry = segments_.GetSegment(s);
  // Segment 0 never takes its in-use word from the outlet table, and a segment already in use
  // stays so even if its outlet is absent.
  if (s != 0 && ReadU16(entry, CSegmentData::kEntryInUse) != 1) {
    WriteU16(entry, CSegmentData::kEntryInUse, outlets.present[s]);
  }
  if (ReadU16(entry, CSegmentData::kEntryInUse) == 0) return;
  WriteU16(entry, CSegmentData::kEntryIndex, static_cast<std::uint16_t>(s));
  WriteU16(entry, CSegmentData::kEntryNumber, static_cast<std::uint16_t>(s));
  // Segment 0 counts as powered whatever the table says. Segment 3 gets 21 when outlet 3 supplies
  // no power, otherwise 0.
  const std::uint16_t state = s != 0 && !outlets.suppliesPower[s] ? kSegmentOff : kSegmentPowered;
  WriteU16(entry, CSegmentData::kEntryState, state);

  for (int slot = 0; slot < CLoadObject::kMaxDevices; ++slot) {
    if (!devices_.IsDeviceValid(slot) || devices_.GetDeviceSegment(slot) != s) continue;
    // Without power the device cannot be in contact. With power, a device that is not of a member
    // kind is set in contact, while a member kind is only taken out of contact and keeps any other
    // state.
    if (state == kSegmentOff) {
      devices_.SetDeviceState(slot, CLoadObject::kStateNotInContact);
    } else if (!IsMemberKind(devices_.GetNodeKind(slot))) {
      devices_.SetDeviceState(slot, CLoadObject::kStateInContact);
    } else if (devices_.GetDeviceState(slot) == CLoadObject::kStateInContact) {
      devices_.SetDeviceState(slot, CLoadObject::kStateNotInContact);
    }
    break;  // the first valid device only
  }
}

void UpsReconfiguration::ResetSegmentWithoutLink(int s) {
  std::uint8_t* entry = segments_.GetSegment(s);
  if (ReadU16(entry, CSegmentData::kEntryInUse) == 0) return;
  WriteU16(entry, CSegmentData::kEntryIndex, static_cast<std::uint16_t>(s));
  WriteU16(entry, CSegmentData::kEntryNumber, static_cast<std::uint16_t>(s));
  WriteU16(entry, CSegmentData::kEntryState, kSegmentNoLink);

  for (int slot = 0; slot < CLoadObject::kMaxDevices; ++slot) {
    if (!devices_.IsDeviceInUse(slot) || devices_.GetDeviceSegment(slot) != s) continue;
    if (!IsMemberKind(devices_.GetNodeKind(slot))) {
      devices_.SetDeviceState(slot, CLoadObject::kStateInContact);
      continue;
    }
    if (devices_.GetDeviceState(slot) == CLoadObject::kStateInContact) {
      devices_.SetDeviceState(slot, CLoadObject::kStateNotInContact);
    }
    break;
  }
}

void UpsReconfiguration::AddNewSegments(const ReconfigurationLink& link) {
  // Without the link the outlet table cannot be relied on, so nothing is added.
  if (!link.IsLinkUp()) return;
  const OutletTableView& outlets = link.Outlets();
  {
    GroupLock lock(group_.GroupLock());
    for (int s = 1; s < kOutlets; ++s) {
      if (outlets.present[s] == 0) continue;
      std::uint8_t* slot = group_.Data() + CHx5mGroupData::kSegmentSlotsField +
                           CHx5mGroupData::kSegmentSlotSize * s;
      // A slot in use is skipped, so existing segments keep their settings; only a free slot whose
      // outlet is present is filled.
      if (ReadU16(slot, kSlotInUse) != 0) continue;
      const auto number = static_cast<std::uint16_t>(s);
      WriteU16(slot, kSlotNumber, number);
      WriteU16(slot, kSlotInUse, 1);
      WriteU16(slot, kSlotPosition, number);
      std::uint8_t* entry = segments_.GetSegment(s);
      WriteU16(entry, CSegmentData::kEntryIndex, number);
      WriteU16(entry, CSegmentData::kEntryInUse, 1);
      WriteU16(entry, CSegmentData::kEntryNumber, number);
      WriteU16(entry, CSegmentData::kEntryValue, kInitialEntryValue);
      WriteU16(entry, CSegmentData::kEntryState, 0);
      // The delays form a table of 16-bit words, so segment 3 has its delay 6 bytes after the
      // start of the table.
      WriteU16(segments_.Data(), CSegmentData::kPowerFailDelayOffset + 2 * s,
               CSegmentData::kPowerFailNever);
    }
  }
  // Covers the segments that already existed as well, and must come before the loop below, which
  // reads the flags back.
  segments_.SetSwitchableFlags(OutletFlags(outlets));

  bool anySwitchable = false;
  for (int s = 0; s < CSegmentData::kSegments; ++s) {
    if (segments_.IsSwitchable(s)) anySwitchable = true;
  }
  if (anySwitchable && !notices_.PostApplyOutletStates()) {
    hx5::DiagLog(hx5::Severity::kWarning,
                 "configuration check: the scheduled outlet states were not sent to the UPS");
  }
}

// Runs at every check, even with no request pending, and moves only the two requested states to
// their completed ones. It takes the segments' own lock, not the group lock.
void UpsReconfiguration::CompleteSwitchRequests() {
  std::lock_guard<hx5::CriticalSection> lock(segments_.Lock());
  for (int s = 0; s < CSegmentData::kSegments; ++s) {
    const std::int32_t state = segments_.GetSwitchState(s);
    if (state == CSegmentData::kSwitchOnRequested) {
      segments_.SetSwitchState(s, CSegmentData::kSwitchedOn);
    } else if (state == CSegmentData::kSwitchOffRequested) {
      segments_.SetSwitchState(s, CSegmentData::kSwitchedOff);
    }
  }
}

}  // namespace hx5::ups

/*
 * Packs the service's state into two fixed-layout byte records. FillServiceStatus works on a
 * buffer the caller has already begun: it reads the phase from it and leaves some fields
 * untouched, whereas FillInformationRecord clears its record first. In both, a member gets the
 * controllers' names. Segments, devices and group may be null, which gives zeros or leaves the
 * field alone; config must be set.
 */
#include "agent/control/service_status_fill.h"

#include <cstdio>
#include <cstring>

#include "agent/state/segment_state.h"
#include "common/records/config_data.h"
#include "common/records/group_data.h"
#include "common/records/load_object.h"
#include "common/records/record_fields.h"
#include "common/records/segment_data.h"

namespace hx5m::control {

namespace {

using hx5::fields::ReadU16;
using hx5::fields::ReadU32;
using hx5::fields::WriteText;
using hx5::fields::WriteU16;
using hx5::fields::WriteU32;
using Config = CHx5mConfigData;

constexpr std::uint32_t kRunningPhase = 5;
constexpr int kShutdownAboutToStartStep = 3;
constexpr int kUpsCount = 4;
constexpr int kTimingRecords = 4;
constexpr std::size_t kSegmentEntryStateWord = 8;

// Field widths of the information record.
constexpr std::size_t kHostNameSize = 50;
constexpr std::size_t kUpsTextSize = 21;
constexpr std::size_t kOsTextSize = 25;
constexpr std::size_t kAddressSize = 32;
// The version text takes what is left of the record, so it has to stay the last field or it would
// overwrite what follows.
constexpr std::size_t kVersionSize = kInformationSize - kInfoVersion;

void WriteI32(std::uint8_t* data, std::size_t offset, std::int32_t value) {
  WriteU32(data, offset, static_cast<std::uint32_t>(value));
}

// Gives 0 unless the link type is kXcpLink and both tables are present. Segment 0 is asked when it
// has devices; otherwise the controller's own segment is, with 0 again as the fallback when that
// lookup gives a negative number.
std::int32_t NextSwitchOff(const StatusSources& sources) {
  if (sources.config->GetCommunicationType() != Config::kXcpLink || !sources.segments || !sources.devices) return 0;
  int segment = 0;
  if (sources.devices->CountSegmentDevices(0) == 0) {
    segment = sources.segments->GetControllerSegment(*sources.devices);
    if (segment < 0) segment = 0;
  }
  return static_cast<std::int32_t>(sources.segments->FindNextSwitchTime(segment, 0, sources.now));
}

}  // namespace

std::string ProductVersionText() {
  char text[32];
  std::snprintf(text, sizeof text, "%s%s.%s%s", "ZEDude Ver ", "2", "8", "6");
  return text;
}

std::string ShortVersionText() {
  char text[16];
  // The pieces join without a second dot: "2", "8" and "6" become "2.86".
  std::snprintf(text, sizeof text, "%s.%s%s", "2", "8", "6");
  return text;
}

// The word is 1 while no sequence has reached step 3 and 0 once one has: steps {0, 2, 0, 0} give
// 1, {0, 3, 0, 0} give 0.
std::int32_t PowerFailureStatusWord(const std::array<int, 4>& sequenceSteps) {
  for (int step : sequenceSteps) {
    if (step >= kShutdownAboutToStartStep) return 0;
  }
  return 1;
}

// The caller must have written kStatusPhase into data beforehand, as the running flags are worked
// out from it. Switch states past the segments in use, and the controller names unless this is a
// member, stay as the caller left them.
void FillServiceStatus(std::uint8_t* data, const StatusSources& sources) {
  const Config& config = *sources.config;
  WriteI32(data, kStatusNextSwitchOff, NextSwitchOff(sources));

  // The zeroed copy stands in when there is no device table or no record for slot 0, so the timing
  // fields below come out as 0 without further null checks.
  std::array<std::uint8_t, CLoadObject::kTimingSize> timing{};
  if (sources.devices) {
    if (const std::uint8_t* record = sources.devices->GetDeviceTiming(0)) {
      std::memcpy(timing.data(), record, timing.size());
    }
  }
  std::memcpy(data + kStatusTimingWords, timing.data() + CLoadObject::kWinkTimeField, 4);
  WriteU16(data, kStatusAppTermTimeOut, ReadU16(timing.data(), CLoadObject::kAppTermTimeOutField));
  WriteU16(data, kStatusShutdownDelay, ReadU16(timing.data(), CLoadObject::kShutdownDelayField));
  WriteText(data, kStatusUpsPort, kStatusUpsPortSize, config.GetText(Config::kUpsPortField, Config::kPortTextSize));
  WriteU16(data, kStatusBaudRate, config.GetU16(Config::kBaudRateField));

  if (sources.segments) {
    const int inUse = sources.segments->GetSegmentCount();
    for (int s = 0; s < inUse; ++s) {
      const std::uint16_t state =
          ReadU16(sources.segments->Data() + CSegmentData::kEntrySize * static_cast<std::size_t>(s),
                  kSegmentEntryStateWord);
      // The two arrays differ in width: four bytes per segment for the switch state, one for the
      // on flag. Segment 3 goes to offsets 12 and 3 within them.
      WriteI32(data, kStatusSwitchStates + 4 * static_cast<std::size_t>(s), sources.segments->GetSwitchState(s));
      data[kStatusSegmentOn + static_cast<std::size_t>(s)] = state == 0 || state == 1 ? 1 : 0;
    }
  }

  // Controller running needs exactly phase 5, service running phase 5 or later. In phase 6 a free
  // controller therefore reports 0 and 1. Being busy or a member clears both.
  const bool runningPhase = ReadU32(data, kStatusPhase) == kRunningPhase;
  const bool atLeastRunning = ReadU32(data, kStatusPhase) >= kRunningPhase;
  const bool free = !sources.busy && !sources.member;
  WriteI32(data, kStatusControllerRunning,
           config.GetOperatingMode() == Config::kController && free && runningPhase ? 1 : 0);
  WriteI32(data, kStatusServiceRunning, atLeastRunning && free ? 1 : 0);
  WriteI32(data, kStatusPowerFailure, PowerFailureStatusWord(sources.powerFailureSteps));

  data[kStatusShutdownMode] = static_cast<std::uint8_t>(GetShutdownControlMode());
  data[kStatusNamedCount] = static_cast<std::uint8_t>(GetNamedControllerCount());
  data[kStatusAnyDecided] = IsAnySegmentDecided() ? 1 : 0;
  for (int i = 0; i < kUpsCount; ++i) {
    // The order of these values is the layout of the record, so a new one belongs at the end and
    // needs room there. Each value fills an array of four bytes, one per UPS: GetSegmentUpsState
    // is number 4, so UPS 2 has it at 4 * 4 + 2 = 18 from kStatusPerUps. Values are cut to one
    // byte.
    const int values[] = {IsSegmentLinkUp(i) ? 1 : 0,   IsSegmentDecided(i) ? 1 : 0,
                          GetSegmentControllerNamed(i), GetSegmentFlagC(i),
                          GetSegmentUpsState(i),        GetSegmentMode(i),
                          GetSegmentPowerNormal(i),     IsSegmentLinkReported(i) ? 1 : 0,
                          GetSegmentWatch(i)};
    for (std::size_t array = 0; array < std::size(values); ++array) {
      data[kStatusPerUps + 4 * array + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(values[array]);
    }
  }
  for (int i = 0; i < kTimingRecords; ++i) {
    std::uint8_t* out = data + kStatusTimings + CLoadObject::kTimingSize * static_cast<std::size_t>(i);
    // These are the timings of the first four device slots, whether or not the slots are in use; a
    // missing record is zeroed so no old bytes of the buffer are sent as timings.
    const std::uint8_t* record = sources.devices ? sources.devices->GetDeviceTiming(i) : nullptr;
    if (record) {
      std::memcpy(out, record, CLoadObject::kTimingSize);
    } else {
      std::memset(out, 0, CLoadObject::kTimingSize);
    }
  }
  if (sources.member) {
    for (int i = 0; i < kUpsCount; ++i) {
      WriteText(data, kStatusControllerNames + kStatusNameSize * static_cast<std::size_t>(i), kStatusNameSize,
                sources.controllerNames[static_cast<std::size_t>(i)]);
    }
  }
}

void FillInformationRecord(std::uint8_t* data, const InformationSources& sources) {
  // Fields skipped below, such as the model and firmware texts without a group record, are thereby
  // zero.
  std::memset(data, 0, kInformationSize);
  WriteText(data, kInfoHostName, kHostNameSize, sources.hostName);
  if (sources.group) {
    // Copies the stored field byte for byte, including whatever follows the text, so kUpsTextSize
    // must not exceed the field in the group record.
    std::memcpy(data + kInfoModelText, sources.group->Data() + CHx5mGroupData::kModelTextField, kUpsTextSize);
    std::memcpy(data + kInfoFirmwareText, sources.group->Data() + CHx5mGroupData::kFirmwareTextField,
                kUpsTextSize);
  }
  WriteText(data, kInfoOsText, kOsTextSize, sources.osText);
  if (sources.member) {
    // The area at kInfoAddressOrNames has two uses: a member puts the four controller names there
    // and its own address in kInfoMemberAddress, while a controller puts its own address there. A
    // reader has to know the role to interpret it.
    WriteText(data, kInfoMemberAddress, kAddressSize, sources.ownAddress);
    for (int i = 0; i < kUpsCount; ++i) {
      WriteText(data, kInfoAddressOrNames + kStatusNameSize * static_cast<std::size_t>(i), kStatusNameSize,
                sources.controllerNames[static_cast<std::size_t>(i)]);
    }
  } else {
    WriteText(data, kInfoAddressOrNames, kAddressSize, sources.ownAddress);
  }
  WriteText(data, kInfoVersion, kVersionSize, ShortVersionText());
}

}  // namespace hx5m::control

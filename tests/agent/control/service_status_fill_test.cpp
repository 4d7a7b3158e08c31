// The records the status monitor polls: what the poll computes into the
// service status record, and the information record.
#include "agent/control/service_status_fill.h"

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/state/segment_state.h"
#include "common/records/config_data.h"
#include "common/records/group_data.h"
#include "common/records/load_object.h"
#include "common/records/record_fields.h"
#include "common/records/segment_data.h"
#include "support/temp_root.h"

namespace {

namespace control = hx5m::control;
using hx5::fields::ReadU16;
using hx5::fields::ReadU32;
using hx5::fields::WriteU16;
using hx5::fields::WriteU32;

// A step of -1 stands for a sequence that isn't running, and the word turns on the highest step
// alone. Steps 0, 2, -1, 1 stay below 3 and give 1, while 2, 5, 0, -1 give 0 because of the single
// 5.
TEST(PowerFailureStatusWordTest, ZeroOnceAnySequenceReachesItsThirdStep) {
  const struct {
    std::array<int, 4> steps;
    std::int32_t word;
  } cases[] = {
      {{-1, -1, -1, -1}, 1},  // none runs
      {{0, 2, -1, 1}, 1},     // all still early
      {{3, -1, -1, -1}, 0},
      {{-1, -1, -1, 7}, 0},   // the last index alone
      {{2, 5, 0, -1}, 0},     // one late among early ones
  };
  for (const auto& c : cases) {
    EXPECT_EQ(control::PowerFailureStatusWord(c.steps), c.word)
        << c.steps[0] << " " << c.steps[1] << " " << c.steps[2] << " " << c.steps[3];
  }
}

// Holds the blocks a poll reads and one zeroed status record it writes into. The record lives for
// the whole test, so a second fill works on what the first left there, and the tests use that to
// tell written fields from untouched ones.
class ServiceStatusFillTest : public testing::Test {
 protected:
  ServiceStatusFillTest() : status_(control::kServiceStatusSize, 0) {
    // The segment state is shared by the process rather than owned by the fixture, so it is set up
    // here and deleted in the destructor, and no test inherits another's.
    hx5m::InitSegmentState();
    CHx5mConfigData::InstallerChoices choices;
    choices.role = CHx5mConfigData::kController;
    choices.upsPort = "COM3";
    config_.SetInstallerValues(choices);
    devices_.SetDefaults();
  }
  ~ServiceStatusFillTest() override { hx5m::DeleteSegmentState(); }

  // The sources point at the fixture's own blocks instead of copying them, so a test may change
  // config_, devices_ or segments_ before or after this call and the next fill sees it. The time
  // is fixed, and busy and member keep their defaults until a test sets them.
  control::StatusSources Sources() {
    control::StatusSources sources;
    sources.config = &config_;
    sources.devices = &devices_;
    sources.segments = &segments_;
    sources.now = 1100000000;
    return sources;
  }
  // The phase is an input that sits in the record itself, so it has to be written there before the
  // fill.
  void SetPhase(std::uint32_t phase) { WriteU32(status_.data(), control::kStatusPhase, phase); }

  // Declared first, so the temporary root exists before the record blocks are built and goes away
  // after them.
  hx5test::TempRoot temp_;
  CHx5mConfigData config_;
  CLoadObject devices_;
  CSegmentData segments_;
  std::vector<std::uint8_t> status_;
};

// The controller word needs controller mode on top of what the service word needs. Phase 6
// separates them as well: the service word is still 1 while the controller word is already 0.
TEST_F(ServiceStatusFillTest, TheRunningWordsNeedPhaseFiveAnIdleControlAndNoMember) {
  const struct {
    const char* what;
    std::uint8_t mode;
    std::uint32_t phase;
    bool busy;
    bool member;
    std::uint32_t controllerRunning;
    std::uint32_t serviceRunning;
  } cases[] = {
      {"controller running", CHx5mConfigData::kController, 5, false, false, 1, 1},
      {"stand-alone running", CHx5mConfigData::kStandAlone, 5, false, false, 0, 1},
      {"controller busy", CHx5mConfigData::kController, 5, true, false, 0, 0},
      {"controller starting", CHx5mConfigData::kController, 3, false, false, 0, 0},
      {"controller shutting down", CHx5mConfigData::kController, 6, false, false, 0, 1},
      {"member", CHx5mConfigData::kMember, 5, false, true, 0, 0},
  };
  // All cases fill the same record, so both words must be written as 0 too, not just set to 1. The
  // stand-alone case, for one, starts with the controller word left at 1 by the case before it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    config_.SetU8(CHx5mConfigData::kOperatingModeOffset, c.mode);
    SetPhase(c.phase);
    control::StatusSources sources = Sources();
    sources.busy = c.busy;
    sources.member = c.member;
    control::FillServiceStatus(status_.data(), sources);
    EXPECT_EQ(ReadU32(status_.data(), control::kStatusControllerRunning), c.controllerRunning);
    EXPECT_EQ(ReadU32(status_.data(), control::kStatusServiceRunning), c.serviceRunning);
    EXPECT_EQ(ReadU32(status_.data(), control::kStatusPhase), c.phase) << "the phase is not the poll's";
  }
}

TEST_F(ServiceStatusFillTest, PortTimingsAndSegmentsComeFromTheBlocks) {
  // Points into devices_, so the writes below change the block the fill reads. The four values
  // differ, so a mix-up of fields would show.
  std::uint8_t* timing = devices_.GetDeviceTiming(0);
  WriteU16(timing, CLoadObject::kWinkTimeField, 30);
  WriteU16(timing, CLoadObject::kShutdownTimeField, 5);
  WriteU16(timing, CLoadObject::kAppTermTimeOutField, 60);
  WriteU16(timing, CLoadObject::kShutdownDelayField, 90);
  // A value in device 3 checks the spacing of the copied timings: its block starts 3 * 140 = 420
  // bytes after the first.
  WriteU16(devices_.GetDeviceTiming(3), CLoadObject::kShutdownDelayField, 33);
  // Only segments 0 and 1 are put in use. Segment 0 is otherwise left alone and is expected on,
  // while segment 1 gets the state and switch setting of one that is off.
  for (int s = 0; s < 2; ++s) WriteU16(segments_.GetSegment(s), CSegmentData::kEntryInUse, 1);
  WriteU16(segments_.GetSegment(1), CSegmentData::kEntryState, 21);
  segments_.SetSwitchState(1, CSegmentData::kSwitchedOff);
  status_[control::kStatusSegmentOn + 2] = 0x55;  // segment 2 is not in use: left as it is

  control::FillServiceStatus(status_.data(), Sources());
  const std::uint8_t* s = status_.data();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(s + control::kStatusUpsPort)), "COM3");
  EXPECT_EQ(ReadU16(s, control::kStatusTimingWords), 30);
  EXPECT_EQ(ReadU16(s, control::kStatusTimingWords + 2), 5);
  EXPECT_EQ(ReadU16(s, control::kStatusAppTermTimeOut), 60);
  EXPECT_EQ(ReadU16(s, control::kStatusShutdownDelay), 90);
  EXPECT_EQ(ReadU16(s, control::kStatusTimings + 3 * 140 + CLoadObject::kShutdownDelayField), 33);
  EXPECT_EQ(s[control::kStatusSegmentOn + 0], 1);
  EXPECT_EQ(s[control::kStatusSegmentOn + 1], 0);
  EXPECT_EQ(s[control::kStatusSegmentOn + 2], 0x55);
  // Switch states are 32-bit words, so offset 4 is segment 1, the one set to switched off above.
  EXPECT_EQ(ReadU32(s, control::kStatusSwitchStates + 4), 2u);
  EXPECT_EQ(ReadU32(s, control::kStatusNextSwitchOff), 0u) << "no XCP link, no switch time";
  EXPECT_EQ(ReadU32(s, control::kStatusPowerFailure), 1u);
  EXPECT_EQ(s[control::kStatusShutdownMode], 1) << "a run starts with priority shutdown";
}

TEST_F(ServiceStatusFillTest, OnlyAMemberWritesItsControllersNames) {
  // A filler other than the record's initial zero tells a name that was left alone from one that
  // was cleared.
  std::memset(status_.data() + control::kStatusControllerNames, 0x77, 4 * control::kStatusNameSize);
  control::FillServiceStatus(status_.data(), Sources());
  EXPECT_EQ(status_[control::kStatusControllerNames], 0x77) << "a controller leaves the names alone";
  // Five bytes before the end of the record still lies within the filler, so the tail of the names
  // is checked as well as their start.
  EXPECT_EQ(status_[control::kServiceStatusSize - 5], 0x77);

  control::StatusSources member = Sources();
  member.member = true;
  member.controllerNames = {"alpha", "-", "-", "-"};
  // The same record is filled again over the 0x77 bytes. The text can only read as exactly "alpha"
  // if its terminating zero was written too.
  control::FillServiceStatus(status_.data(), member);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(status_.data() + control::kStatusControllerNames)), "alpha");
  // Names are 512 bytes apart, so the fourth begins at 3 * 512 = 1536.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(status_.data() + control::kStatusControllerNames + 3 * 512)),
            "-");
}

TEST(InformationRecordTest, RoleDecidesWhereTheAddressGoes) {
  hx5test::TempRoot temp;
  CHx5mGroupData group;
  group.SetDefaults();
  hx5::fields::WriteText(group.Data(), CHx5mGroupData::kModelTextField, 21, "Model 5000");
  hx5::fields::WriteText(group.Data(), CHx5mGroupData::kFirmwareTextField, 21, "FW 1.2");
  control::InformationSources sources;
  sources.hostName = "host1";
  sources.osText = "Debian 12";
  sources.ownAddress = "192.0.2.7";
  sources.group = &group;
  sources.controllerNames = {"c0", "c1", "-", "-"};
  // Starting from 0xEE means that a field expected to be empty must really have been given a zero,
  // and that each text must bring its own terminator.
  std::vector<std::uint8_t> record(control::kInformationSize, 0xEE);
  const auto text = [&record](std::size_t at) { return std::string(reinterpret_cast<const char*>(&record[at])); };

  control::FillInformationRecord(record.data(), sources);
  EXPECT_EQ(text(control::kInfoHostName), "host1");
  EXPECT_EQ(text(control::kInfoModelText), "Model 5000");
  EXPECT_EQ(text(control::kInfoOsText), "Debian 12");
  EXPECT_EQ(text(control::kInfoMemberAddress), "") << "only a member has it here";
  EXPECT_EQ(text(control::kInfoAddressOrNames), "192.0.2.7");
  EXPECT_EQ(text(control::kInfoFirmwareText), "FW 1.2");
  EXPECT_EQ(text(control::kInfoVersion), "2.86");

  sources.member = true;
  control::FillInformationRecord(record.data(), sources);
  EXPECT_EQ(text(control::kInfoMemberAddress), "192.0.2.7");
  EXPECT_EQ(text(control::kInfoAddressOrNames), "c0");
  EXPECT_EQ(text(control::kInfoAddressOrNames + 512), "c1");
}

}  // namespace

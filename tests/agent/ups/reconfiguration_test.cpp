/*
 * Drives UpsReconfiguration through fakes for the link, the notices and the schedule start, and
 * reads the outcome from the group, segment and device tables and the recycle file. A test fills
 * the tables, sets the process-wide request and calls CheckUpsConfiguration, which clears that
 * request again. When asked to decide, the check weighs the recorded identity and segments against
 * the link's type and outlets, and either keeps and extends the tables or builds them anew.
 * AddNewSegments is also called directly, and the last fixture posts the real notices to its own
 * message queue.
 */
#include "agent/ups/reconfiguration.h"

#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/state/thread_ids.h"
#include "common/file_names.h"
#include "common/records/group_data.h"
#include "common/records/load_object.h"
#include "common/records/record_fields.h"
#include "common/records/segment_data.h"
#include "common/system_info.h"
#include "platform/locations.h"
#include "platform/private_profile.h"
#include "support/own_queue_test.h"
#include "support/scoped_time_zone.h"
#include "support/temp_root.h"

namespace {

using namespace hx5::ups;
using hx5::fields::ReadText;
using hx5::fields::ReadU16;
using hx5::fields::WriteText;
using hx5::fields::WriteU16;

// kToday is the date of this moment in the UTC zone that the tests set, so the two constants have
// to change together.
constexpr std::time_t kNow = 1709640000;  // 2024-03-05 12:00 UTC
constexpr char kToday[] = "2024/03/05";
constexpr char kReused[] = "以前の構成情報を再利用しました。";
constexpr char kSegmentsReduced[] = "負荷セグメント数が減ったため、構成情報を初期化しました。";
constexpr char kNoLongerXcp[] = "ＵＰＳが非ＸＣＰ通信方式へ変更されたため、構成情報を初期化しました。";
// Both reasons for a re-initialisation end in this sentence and kReused lacks it, so counting it
// in a comment gives 1 or 0.
constexpr char kReinitialisedText[] = "構成情報を初期化しました。";

constexpr std::uint8_t kXcp = 5;
constexpr std::uint8_t kContactSignals = 10;

// Answers from public fields, so a test can change the UPS between two checks by assigning to
// them.
class FakeLink : public ReconfigurationLink {
 public:
  bool IsLinkUp() const override { return linkUp; }
  std::uint8_t CommunicationType() const override { return type; }
  std::uint8_t ModelClass() const override { return modelClass; }
  const OutletTableView& Outlets() const override { return outlets; }
  std::array<std::uint8_t, kUpsInfoSize> BuildUpsInfo() const override {
    // Counts inside a const method, hence the mutable counter, which shows that the block is not
    // built again once an identity is recorded.
    ++infoBuilt;
    return info;
  }

  // Outlets 0 to last present, as the UPS reports several outlets.
  void PresentUpTo(int last) {
    // Sets outlets but never clears one, so a second call can widen the range and not narrow it: 2
    // and then 4 gives outlets 0 to 4.
    for (int i = 0; i <= last; ++i) {
      outlets.present[i] = 1;
      outlets.suppliesPower[i] = true;
    }
  }

  bool linkUp = true;
  std::uint8_t type = kXcp;
  std::uint8_t modelClass = 0;
  OutletTableView outlets;
  std::array<std::uint8_t, kUpsInfoSize> info{};
  mutable int infoBuilt = 0;
};

class RecordingNotices : public ReconfigurationNotices {
 public:
  // The comma operator counts the call first and then returns delivered, so a post that fails is
  // counted too.
  bool PostReinitialised() override { return ++reinitialised, delivered; }
  bool PostApplyOutletStates() override { return ++applyOutletStates, delivered; }

  bool delivered = true;
  int reinitialised = 0;
  int applyOutletStates = 0;
};

class RecordingScheduleInit : public SegmentScheduleInit {
 public:
  // Keeps each argument, so a comparison with {1} checks both that there was one call and that it
  // passed 1.
  void InitSegmentScheduleData(int reload) override { reloads.push_back(reload); }
  std::vector<int> reloads;
};

// Builds the identity block from four pairs of a flag byte and a 21-byte text, 22 bytes apart:
// flags at 0, 22, 44 and 66. A null text leaves its flag and bytes zero, while the model's flag is
// set even for an empty text.
std::array<std::uint8_t, kUpsInfoSize> InfoBlock(const char* model, const char* second,
                                                 const char* first, const char* firmware) {
  std::array<std::uint8_t, kUpsInfoSize> info{};
  info[0] = 1;
  WriteText(info.data(), 1, 21, model);
  const struct {
    std::size_t flag;
    const char* text;
  } texts[] = {{22, second}, {44, first}, {66, firmware}};
  for (const auto& t : texts) {
    if (t.text == nullptr) continue;
    info[t.flag] = 1;
    WriteText(info.data(), t.flag + 1, 21, t.text);
  }
  return info;
}

std::size_t CountOf(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  // Moves on by one character after a hit, so overlapping hits count as well: "aa" is found twice
  // in "aaa".
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// A temporary root whose program folder the records see (the folder is
// kept per process once asked for).
struct FreshRoot : hx5test::TempRoot {
  // The base is ready before this body runs and still exists while the destructor's body runs. A
  // folder cached from an earlier root is therefore dropped here, and this root's folder is
  // dropped before the root goes.
  FreshRoot() { ResetSystemInfoCache(); }
  ~FreshRoot() { ResetSystemInfoCache(); }
};

// Asks for the program folder on each call, since the path changes with the temporary root.
std::string RecyclePath() { return hx5::NativePath(GetProgramFolder() + hx5::files::kRecycleInfo); }

std::string RecycleValue(const char* key) {
  char value[256] = {};
  hx5::GetPrivateProfileString("RecycleFileInfo", key, "", value, sizeof value, RecyclePath());
  return value;
}

class UpsReconfigTest : public ::testing::Test {
 protected:
  UpsReconfigTest() {
    // The request lives outside the fixture, so a value left by another test would turn a plain
    // check into a re-initialisation. The destructor clears it for the same reason.
    SetReconfigurationRequest(kReconfigureNone);
    // As the start-up leaves a group record: nothing recorded yet, link down.
    for (std::size_t field : {CHx5mGroupData::kModelTextField, CHx5mGroupData::kUpsSecondTextField,
                              CHx5mGroupData::kUpsFirstTextField, CHx5mGroupData::kFirmwareTextField}) {
      WriteText(group_.Data(), field, CHx5mGroupData::kUpsTextSize, "-");
    }
    // Non-zero start values let a test tell a cleared summary from an untouched one: a
    // re-initialisation with the link ends with 0 in both, one without it ends with 31 in the
    // second.
    WriteU16(group_.Data(), CHx5mGroupData::kSummaryField, 11);
    WriteU16(group_.Data(), CHx5mGroupData::kSecondSummaryField, 31);
    AddDevice(0, CLoadObject::kNodeKindController, 0, CLoadObject::kStateInContact);
  }
  ~UpsReconfigTest() override { SetReconfigurationRequest(kReconfigureNone); }

  // Makes a previous UPS count as known by replacing the "-" texts. The model text is left alone,
  // and passing "-" keeps a single field unrecorded.
  void RecordPreviousUps(std::uint8_t modelClass, const char* first, const char* firmware,
                         const char* second) {
    group_.Data()[CHx5mGroupData::kModelClassField] = modelClass;
    WriteText(group_.Data(), CHx5mGroupData::kUpsFirstTextField, 21, first);
    WriteText(group_.Data(), CHx5mGroupData::kFirmwareTextField, 21, firmware);
    WriteText(group_.Data(), CHx5mGroupData::kUpsSecondTextField, 21, second);
  }

  // Segments 0 to count - 1 in use.
  void UseSegments(int count) {
    std::array<std::uint8_t, 64> flags{};
    for (int s = 0; s < count; ++s) flags[s] = 1;
    group_.InitSegmentSlots(segments_, flags);
  }

  // Overwrites five fields of the slot's record in place, so a slot can be reused within a test;
  // the other bytes keep what they had.
  void AddDevice(int slot, std::uint16_t kind, std::uint16_t segment, std::uint16_t state) {
    std::uint8_t* record = devices_.GetDevice(slot);
    WriteU16(record, CLoadObject::kIndexField, static_cast<std::uint16_t>(slot));
    WriteU16(record, CLoadObject::kInUseField, 1);
    WriteU16(record, CLoadObject::kNodeKindField, kind);
    WriteU16(record, CLoadObject::kSegmentField, segment);
    WriteU16(record, CLoadObject::kStateField, state);
  }

  std::uint16_t Group16(std::size_t field) const { return ReadU16(group_.Data(), field); }
  std::string GroupText(std::size_t field) const {
    return ReadText(group_.Data(), field, CHx5mGroupData::kUpsTextSize);
  }
  std::uint16_t Entry16(int s, std::size_t field) { return ReadU16(segments_.GetSegment(s), field); }
  // Reads the slot's three 16-bit words at bytes 0, 2 and 4. A slot s in use reads {s, 1, s}, and
  // the middle word is 0 for a free one.
  std::array<std::uint16_t, 3> Slot(int s) const {
    const std::uint8_t* slot =
        group_.Data() + CHx5mGroupData::kSegmentSlotsField + CHx5mGroupData::kSegmentSlotSize * s;
    return {ReadU16(slot, 0), ReadU16(slot, 2), ReadU16(slot, 4)};
  }
  std::uint16_t PowerFailDelay(int s) const { return segments_.GetPowerFailDelay(s); }

  FreshRoot root_;
  hx5test::ScopedTimeZone zone_{"UTC"};
  CHx5mGroupData group_;
  CSegmentData segments_;
  CLoadObject devices_;
  RecordingNotices notices_;
  RecordingScheduleInit scheduleInit_;
  FakeLink link_;
  // Works on the fixture's own tables and fakes, so it is declared after them: members are built
  // in the order of declaration. The fixed clock makes the date in the recycle comment
  // predictable.
  UpsReconfiguration reconfig_{group_, segments_, devices_, notices_, scheduleInit_,
                               [] { return kNow; }};
};

// The decision of request 2 by what was recorded and what the UPS offers.
TEST(UpsReconfigDecision, KeepOrReinitialise) {
  struct Case {
    const char* name;
    std::uint8_t type;
    std::uint8_t recordedClass;
    const char* first;
    const char* firmware;
    const char* second;
    int segmentsInUse;
    int lastOutlet;  // outlets 0 to lastOutlet present
    bool reinitialised;
    const char* reason;
    // After a keep this is the larger of the segments in use and the outlets, as 2 and 4 give 4.
    // After a re-initialisation it is the number of outlets, as 4 segments and 3 outlets give 3.
    int segmentsAfter;
  };
  // In this table a re-initialisation needs a recorded text and then either fewer outlets than
  // segments, as 3 against 4, or a change to contact signals. Model classes 1 and 4 are kept under
  // the same conditions: class 1 retains its 4 segments with 3 outlets.
  const Case cases[] = {
      {"first start, nothing recorded", kXcp, 0, "-", "-", "-", 1, 2, false, kReused, 3},
      {"nothing recorded, more segments", kXcp, 0, "-", "-", "-", 4, 2, false, kReused, 4},
      {"XCP UPS with 4 segments, new UPS with 2 outlets", kXcp, 0, "HX-A", "1.05(12-AB)", "S1", 4,
       2, true, kSegmentsReduced, 3},
      {"XCP UPS (class 2) fits exactly", kXcp, 2, "HX-A", "-", "-", 3, 2, false, kReused, 3},
      {"XCP UPS (class 3) gets more outlets", kXcp, 3, "-", "-", "S1", 2, 3, false, kReused, 4},
      {"non-XCP model class", kXcp, 1, "HX-A", "-", "-", 4, 2, false, kReused, 4},
      {"XCP UPS changed to contact signals", kContactSignals, 0, "-", "1.05(12-AB)", "-", 2, 0,
       true, kNoLongerXcp, 1},
      {"contact signals, nothing recorded", kContactSignals, 0, "-", "-", "-", 2, 0, false,
       kReused, 2},
      {"contact signals, model class 4", kContactSignals, 4, "HX-A", "-", "-", 2, 0, false,
       kReused, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A root for each case means that no recycle file or log entry from the case before can be
    // taken for this one's result.
    FreshRoot root;
    hx5test::ScopedTimeZone zone("UTC");
    CHx5mGroupData group;
    CSegmentData segments;
    CLoadObject devices;
    RecordingNotices notices;
    RecordingScheduleInit scheduleInit;
    UpsReconfiguration reconfig(group, segments, devices, notices, scheduleInit, [] { return kNow; });
    group.Data()[CHx5mGroupData::kModelClassField] = c.recordedClass;
    WriteText(group.Data(), CHx5mGroupData::kUpsFirstTextField, 21, c.first);
    WriteText(group.Data(), CHx5mGroupData::kFirmwareTextField, 21, c.firmware);
    WriteText(group.Data(), CHx5mGroupData::kUpsSecondTextField, 21, c.second);
    // The model text is "-" in every case, so the outcome rests on the other three texts and the
    // model class.
    WriteText(group.Data(), CHx5mGroupData::kModelTextField, 21, "-");
    std::array<std::uint8_t, 64> inUse{};
    for (int s = 0; s < c.segmentsInUse; ++s) inUse[s] = 1;
    group.InitSegmentSlots(segments, inUse);
    FakeLink link;
    link.type = c.type;
    link.PresentUpTo(c.lastOutlet);
    SetReconfigurationRequest(kReconfigureDecide);

    reconfig.CheckUpsConfiguration(link);

    EXPECT_EQ(RecycleValue("ManagementFileStatus"), c.reinitialised ? "NonExecute" : "Execute");
    const std::string comment = RecycleValue("Comment");
    // The date and the reason follow each other without a separator.
    EXPECT_EQ(comment, std::string(kToday) + c.reason);
    EXPECT_EQ(CountOf(comment, kReinitialisedText), c.reinitialised ? 1u : 0u);
    EXPECT_EQ(notices.reinitialised, c.reinitialised ? 1 : 0);
    EXPECT_EQ(scheduleInit.reloads, c.reinitialised ? std::vector<int>{1} : std::vector<int>{});
    EXPECT_EQ(segments.GetSegmentCount(), c.segmentsAfter);
    EXPECT_EQ(GetReconfigurationRequest(), kReconfigureNone);
    EXPECT_EQ(root.DiagLogText(), "");
  }
}

// Four segments against three outlets and a recorded text lead to a re-initialisation: the slots
// are rebuilt for outlets 0 to 2, while segment 3 and the device in it go.
TEST_F(UpsReconfigTest, ReinitialisationWithLinkFollowsTheOutletTable) {
  RecordPreviousUps(0, "HX-A", "-", "-");
  UseSegments(4);
  AddDevice(1, CLoadObject::kNodeKindMember, 3, CLoadObject::kStateInContact);
  segments_.SetSwitchState(3, CSegmentData::kSwitchedOff);
  // Scheduled states are 16-bit words, so segment 1 lies 2 bytes in. The 9 is there to show the
  // clearing, as the state must read 0 afterwards.
  WriteU16(segments_.Data(), CSegmentData::kScheduledStateOffset + 2 * 1, 9);
  link_.PresentUpTo(2);
  link_.outlets.suppliesPower[2] = false;
  link_.outlets.switchable[1] = 1;
  SetReconfigurationRequest(kReconfigureDecide);

  reconfig_.CheckUpsConfiguration(link_);

  EXPECT_EQ(Group16(CHx5mGroupData::kSummaryField), 0);
  EXPECT_EQ(Group16(CHx5mGroupData::kSecondSummaryField), 0);
  EXPECT_EQ(segments_.GetSegmentCount(), 3);
  for (int s = 0; s < 3; ++s) {
    EXPECT_EQ(Slot(s), (std::array<std::uint16_t, 3>{std::uint16_t(s), 1, std::uint16_t(s)}));
    EXPECT_EQ(Entry16(s, CSegmentData::kEntryIndex), s);
    EXPECT_EQ(Entry16(s, CSegmentData::kEntryNumber), s);
  }
  EXPECT_EQ(Entry16(1, CSegmentData::kEntryState), 0);
  EXPECT_EQ(Entry16(2, CSegmentData::kEntryState), 21);  // outlet 2 gives no power
  EXPECT_EQ(Slot(3)[1], 0);
  EXPECT_FALSE(devices_.IsDeviceInUse(1));
  EXPECT_TRUE(devices_.IsDeviceInUse(0));
  EXPECT_TRUE(segments_.IsSwitchable(1));
  EXPECT_EQ(segments_.GetScheduledState(1), 0);
  // The switch state outlives the rebuild, although slot 3 is no longer in use.
  EXPECT_EQ(segments_.GetSwitchState(3), CSegmentData::kSwitchedOff);
  EXPECT_EQ(RecycleValue("ManagementFileStatus"), "NonExecute");
  EXPECT_EQ(notices_.reinitialised, 1);
}

// With the link, the first valid device of a segment takes the segment's
// state; the devices behind it are cleared, so device 0 is the one left.
TEST_F(UpsReconfigTest, ReinitialisationWithLinkSetsTheStateOfTheFirstDevice) {
  struct Case {
    std::uint16_t kind;
    std::uint16_t segment;
    std::uint16_t before;
    std::uint16_t after;
  };
  // A controller follows its outlet: 0 with power, 21 without. A member goes from 0 to 21 even
  // though outlet 1 supplies power, and the last kind keeps its 20.
  const Case cases[] = {
      {CLoadObject::kNodeKindController, 0, 21, 0},
      {CLoadObject::kNodeKindController, 2, 0, 21},  // outlet 2 gives no power
      {CLoadObject::kNodeKindMember, 1, 0, 21},
      {CLoadObject::kNodeKindVarEzoz, 1, 20, 20},
  };
  link_.PresentUpTo(2);
  link_.outlets.suppliesPower[2] = false;
  for (const Case& c : cases) {
    AddDevice(0, c.kind, c.segment, c.before);
    // The check of the previous case cleared the request and may have changed slot 0, so both are
    // set again for each case.
    SetReconfigurationRequest(kReconfigureAlways);
    reconfig_.CheckUpsConfiguration(link_);
    EXPECT_EQ(devices_.GetDeviceState(0), c.after) << "kind " << c.kind << " segment " << c.segment;
  }
}

// The texts are all "-", for which the deciding request would keep the tables; this request does
// not look at them. Four segments shrink to the two outlets, and device 1 goes although its
// segment 1 stays.
TEST_F(UpsReconfigTest, RequestOneReinitialisesEvenWhenNothingIsRecorded) {
  UseSegments(4);
  AddDevice(1, CLoadObject::kNodeKindMember, 1, CLoadObject::kStateInContact);
  link_.PresentUpTo(1);
  SetReconfigurationRequest(kReconfigureAlways);

  reconfig_.CheckUpsConfiguration(link_);

  EXPECT_EQ(scheduleInit_.reloads, std::vector<int>{1});
  EXPECT_EQ(segments_.GetSegmentCount(), 2);
  EXPECT_FALSE(devices_.IsDeviceInUse(1));
  EXPECT_EQ(Group16(CHx5mGroupData::kSummaryField), 0);
  EXPECT_EQ(Group16(CHx5mGroupData::kSecondSummaryField), 0);
  EXPECT_EQ(GetReconfigurationRequest(), kReconfigureNone);
}

// Without the link there is no outlet table to follow, so slots and devices stay and their states
// change instead: the three segments in use go to 31, and the schedule data is not initialised.
TEST_F(UpsReconfigTest, ReinitialisationWithoutLinkKeepsTablesAndMarksSegments) {
  UseSegments(3);
  AddDevice(0, CLoadObject::kNodeKindController, 0, 21);
  AddDevice(1, 40, 1, 20);                           // a connected device
  AddDevice(2, CLoadObject::kNodeKindMember, 1, 0);  // first member: becomes 21
  AddDevice(3, CLoadObject::kNodeKindMember, 1, 0);  // behind it: untouched
  AddDevice(4, CLoadObject::kNodeKindMember, 2, 31);
  link_.linkUp = false;
  SetReconfigurationRequest(kReconfigureAlways);

  reconfig_.CheckUpsConfiguration(link_);

  EXPECT_TRUE(scheduleInit_.reloads.empty());
  EXPECT_EQ(Group16(CHx5mGroupData::kSummaryField), 0);
  EXPECT_EQ(Group16(CHx5mGroupData::kSecondSummaryField), 31);
  EXPECT_EQ(segments_.GetSegmentCount(), 3);
  for (int s = 0; s < 3; ++s) EXPECT_EQ(Entry16(s, CSegmentData::kEntryState), 31);
  EXPECT_EQ(Entry16(3, CSegmentData::kEntryState), 0);
  // Slot 4 is the first member of segment 2 and yet keeps its 31, whereas slot 2, the first member
  // of segment 1, goes from 0 to 21. The controller and the connected device both end at 0.
  const std::uint16_t expected[] = {0, 0, 21, 0, 31};
  for (int slot = 0; slot < 5; ++slot) {
    EXPECT_TRUE(devices_.IsDeviceInUse(slot));
    EXPECT_EQ(devices_.GetDeviceState(slot), expected[slot]) << "device " << slot;
  }
  EXPECT_FALSE(reconfig_.IsRecorded());
}

TEST_F(UpsReconfigTest, IdentityIsRecordedOnlyWhileNoneIsRecorded) {
  // Bytes behind a recorded "-" must be zero, whatever was there.
  WriteText(group_.Data(), CHx5mGroupData::kFirmwareTextField, 21, "OLD-FIRMWARE-TEXT");
  link_.modelClass = 2;
  // The null firmware leaves its flag at 0, which is recorded as "-" over the 17 characters of old
  // text.
  link_.info = InfoBlock("HX-1500 TOWER", "SECOND", "FIRST", nullptr);

  // No request is set here: a plain check with the link up is enough to record the identity.
  reconfig_.CheckUpsConfiguration(link_);

  EXPECT_TRUE(reconfig_.IsRecorded());
  EXPECT_EQ(GroupText(CHx5mGroupData::kModelTextField), "HX-1500 TOWER");
  EXPECT_EQ(GroupText(CHx5mGroupData::kUpsSecondTextField), "SECOND");
  EXPECT_EQ(GroupText(CHx5mGroupData::kUpsFirstTextField), "FIRST");
  const std::uint8_t* firmware = group_.Data() + CHx5mGroupData::kFirmwareTextField;
  // Compares all 21 raw bytes, since reading the field as text could stop at the first zero and
  // hide remains of the old value.
  EXPECT_EQ(std::string(firmware, firmware + 21), std::string("-") + std::string(20, '\0'));
  EXPECT_EQ(group_.Data()[CHx5mGroupData::kModelClassField], 2);

  // Recorded: a later check neither builds the block nor changes the record.
  link_.info = InfoBlock("OTHER", "X", "Y", "Z");
  link_.modelClass = 3;
  reconfig_.CheckUpsConfiguration(link_);
  EXPECT_EQ(link_.infoBuilt, 1);
  EXPECT_EQ(GroupText(CHx5mGroupData::kUpsFirstTextField), "FIRST");
  EXPECT_EQ(group_.Data()[CHx5mGroupData::kModelClassField], 2);

  // The link drops and comes back: the identity is taken again.
  link_.linkUp = false;
  // This check drops the recorded mark without building a block, which lets the next check with
  // the link replace the texts.
  reconfig_.CheckUpsConfiguration(link_);
  EXPECT_FALSE(reconfig_.IsRecorded());
  EXPECT_EQ(link_.infoBuilt, 1);
  link_.linkUp = true;
  reconfig_.CheckUpsConfiguration(link_);
  EXPECT_EQ(GroupText(CHx5mGroupData::kModelTextField), "OTHER");
  EXPECT_EQ(GroupText(CHx5mGroupData::kUpsFirstTextField), "Y");
  EXPECT_EQ(GroupText(CHx5mGroupData::kFirmwareTextField), "Z");
  EXPECT_EQ(group_.Data()[CHx5mGroupData::kModelClassField], 3);
}

// The model's flag is 1 with an empty text and the other three flags are 0. Both forms are
// recorded as "-", while the model class is still taken from the link.
TEST_F(UpsReconfigTest, ContactSignalBlockRecordsNoTexts) {
  link_.type = kContactSignals;
  link_.modelClass = 4;
  link_.info = InfoBlock("", nullptr, nullptr, nullptr);

  reconfig_.CheckUpsConfiguration(link_);

  for (std::size_t field : {CHx5mGroupData::kModelTextField, CHx5mGroupData::kUpsSecondTextField,
                            CHx5mGroupData::kUpsFirstTextField, CHx5mGroupData::kFirmwareTextField}) {
    EXPECT_EQ(GroupText(field), "-") << "field " << field;
  }
  EXPECT_EQ(group_.Data()[CHx5mGroupData::kModelClassField], 4);
}

// Runs eight checks, four request values in both link states, since a request that survived would
// be acted on again by the next check.
TEST_F(UpsReconfigTest, EveryCheckClearsTheRequest) {
  for (int request : {0, 1, 2, 7}) {
    for (bool up : {true, false}) {
      link_.linkUp = up;
      SetReconfigurationRequest(request);
      reconfig_.CheckUpsConfiguration(link_);
      EXPECT_EQ(GetReconfigurationRequest(), kReconfigureNone) << request << " up " << up;
    }
  }
}

TEST_F(UpsReconfigTest, RequestedSwitchesCountAsDone) {
  // States 1 and 3 move on to 2 and 4, and the other three stay. Segments 59 to 63 are the last
  // ones of 64, so the pass has to reach the end of the table.
  const std::int32_t before[] = {0, 1, 2, 3, 4};
  const std::int32_t after[] = {0, 2, 2, 4, 4};
  for (int s = 0; s < 5; ++s) segments_.SetSwitchState(59 + s, before[s]);
  // With the link down and no request set, the switch states must still be moved on.
  link_.linkUp = false;

  reconfig_.CheckUpsConfiguration(link_);

  for (int s = 0; s < 5; ++s) EXPECT_EQ(segments_.GetSwitchState(59 + s), after[s]);
}

TEST_F(UpsReconfigTest, NewOutletsBecomeSegments) {
  UseSegments(2);
  WriteU16(segments_.Data(), CSegmentData::kPowerFailDelayOffset + 2 * 1, 5);
  // Leaves an old value in segment 3 before it is in use. Adding the segment has to clear it, or
  // the new outlet would inherit it.
  WriteU16(segments_.Data(), CSegmentData::kScheduledStateOffset + 2 * 3, 9);
  link_.PresentUpTo(3);
  link_.outlets.switchable[3] = 1;

  reconfig_.AddNewSegments(link_);

  EXPECT_EQ(Slot(1), (std::array<std::uint16_t, 3>{1, 1, 1}));
  EXPECT_EQ(PowerFailDelay(1), 5);  // an existing segment keeps its values
  for (int s : {2, 3}) {
    EXPECT_EQ(Slot(s), (std::array<std::uint16_t, 3>{std::uint16_t(s), 1, std::uint16_t(s)}));
    EXPECT_EQ(Entry16(s, CSegmentData::kEntryInUse), 1);
    EXPECT_EQ(Entry16(s, CSegmentData::kEntryNumber), s);
    EXPECT_EQ(PowerFailDelay(s), CSegmentData::kPowerFailNever);
  }
  EXPECT_EQ(Slot(4)[1], 0);
  EXPECT_EQ(segments_.GetSegmentCount(), 4);
  EXPECT_FALSE(segments_.IsSwitchable(2));
  EXPECT_TRUE(segments_.IsSwitchable(3));
  EXPECT_EQ(segments_.GetScheduledState(3), 0);
  EXPECT_EQ(notices_.applyOutletStates, 1);
}

// Growing from 1 to 3 segments posts nothing here because none of the new outlets is switchable.
TEST_F(UpsReconfigTest, NewOutletsWithoutSwitchingOrLink) {
  UseSegments(1);
  link_.PresentUpTo(2);
  reconfig_.AddNewSegments(link_);
  EXPECT_EQ(segments_.GetSegmentCount(), 3);
  EXPECT_EQ(notices_.applyOutletStates, 0);

  // Without the link nothing changes.
  link_.PresentUpTo(4);
  link_.outlets.switchable[4] = 1;
  link_.linkUp = false;
  // Outlets 3 and 4 are present and 4 is switchable, so the missing link alone holds the change
  // back.
  reconfig_.AddNewSegments(link_);
  EXPECT_EQ(Slot(3)[1], 0);
  EXPECT_FALSE(segments_.IsSwitchable(4));
  EXPECT_EQ(notices_.applyOutletStates, 0);
}

TEST_F(UpsReconfigTest, FailedPostIsLogged) {
  UseSegments(1);
  link_.PresentUpTo(1);
  link_.outlets.switchable[1] = 1;
  notices_.delivered = false;
  // The recorded text and the change to contact signals together force the re-initialisation. If
  // either were missing, the tables would be kept and its notice never tried.
  RecordPreviousUps(0, "HX-A", "-", "-");
  link_.type = kContactSignals;
  SetReconfigurationRequest(kReconfigureDecide);

  reconfig_.CheckUpsConfiguration(link_);

  const std::string log = root_.DiagLogText();
  EXPECT_NE(log.find("re-initialisation"), std::string::npos) << log;
}

// The status and the comment are replaced while the other two keys stay, so the file has to be
// updated key by key and not written anew.
TEST_F(UpsReconfigTest, RecycleInformationKeepsTheInstallersValues) {
  root_.WriteHomeFile(hx5::files::kRecycleInfo,
                      "[RecycleFileInfo]\r\nManagementFileStatus=Install\r\nUPSName=HX-OLD\r\n"
                      "UninstallTime=1700000000\r\n");
  SetReconfigurationRequest(kReconfigureDecide);

  reconfig_.CheckUpsConfiguration(link_);

  EXPECT_EQ(RecycleValue("ManagementFileStatus"), "Execute");
  EXPECT_EQ(RecycleValue("UPSName"), "HX-OLD");
  EXPECT_EQ(RecycleValue("UninstallTime"), "1700000000");
  EXPECT_EQ(RecycleValue("Comment"), std::string(kToday) + kReused);
}

TEST_F(UpsReconfigTest, UnwritableRecycleInformationIsLoggedAndTheDecisionStands) {
  // A directory cannot be opened for writing even by root, so the failure does not depend on
  // permissions. The assertion makes sure that the obstacle is in place.
  ASSERT_EQ(mkdir(RecyclePath().c_str(), 0755), 0);  // a folder where the file belongs
  RecordPreviousUps(0, "HX-A", "-", "-");
  UseSegments(3);
  link_.type = kContactSignals;
  SetReconfigurationRequest(kReconfigureDecide);

  reconfig_.CheckUpsConfiguration(link_);

  // The log names the status that could not be written. The notice and the cleared request show
  // that the check went on after the failure.
  EXPECT_NE(root_.DiagLogText().find("NonExecute"), std::string::npos) << root_.DiagLogText();
  EXPECT_EQ(notices_.reinitialised, 1);
  EXPECT_EQ(GetReconfigurationRequest(), kReconfigureNone);
}

class UpsReconfigNoticesTest : public hx5test::OwnQueueTest {
 protected:
  void TearDown() override {
    // The known thread ids outlast the test, so they go back to 0 before the queue is torn down;
    // otherwise later posts could still be addressed to this thread.
    hx5m::SetKnownThreadId(hx5m::KnownThread::kControl, 0);
    hx5m::SetKnownThreadId(hx5m::KnownThread::kProtocol, 0);
    OwnQueueTest::TearDown();
  }
};

TEST_F(UpsReconfigNoticesTest, PostedToTheControlAndTheLink) {
  PostedReconfigurationNotices notices;
  EXPECT_FALSE(notices.PostReinitialised());  // no control yet

  // Both ids name this thread, so the two notices land in one queue and are read back in the order
  // of posting: 2146 for the re-initialisation, then 1042 for the outlet states.
  hx5m::SetKnownThreadId(hx5m::KnownThread::kControl, me_);
  hx5m::SetKnownThreadId(hx5m::KnownThread::kProtocol, me_);
  EXPECT_TRUE(notices.PostReinitialised());
  EXPECT_TRUE(notices.PostApplyOutletStates());
  hx5::ThreadMessage message;
  ASSERT_TRUE(hx5::PeekMessage(message));
  EXPECT_EQ(message.message, 2146u);
  ASSERT_TRUE(hx5::PeekMessage(message));
  EXPECT_EQ(message.message, 1042u);
}

}  // namespace

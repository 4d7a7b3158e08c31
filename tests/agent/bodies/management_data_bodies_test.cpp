// The management data: what a manager reads (118-122) and who gets the
// access code in it, the records a manager returns to the controller's
// change exchange, the domain monitor's deletion (131), the setup tools'
// release and removal (129, 130), and the records the service sends (110,
// 127).
#include "agent/bodies/management_data_bodies.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "agent/bodies/service_bodies.h"
#include "agent/routing/telegram_of_id.h"
#include "agent/sequences/seq_base.h"
#include "agent/state/control_flags.h"
#include "agent/state/exclusive_use.h"
#include "agent/state/service_state.h"
#include "common/records/access_code_text.h"
#include "common/records/config_data.h"
#include "common/records/group_data.h"
#include "common/records/load_object.h"
#include "common/records/record_fields.h"
#include "common/records/segment_data.h"
#include "common/telegram_header.h"
#include "support/network_namespace.h"
#include "support/temp_root.h"
#include "tests/agent/bodies/body_host.h"

namespace {

namespace tg = hx5::telegram;
namespace fields = hx5::fields;
using bodytest::Bytes;
using bodytest::PutText;
using bodytest::PutU16;
using bodytest::U16At;
using Config = CHx5mConfigData;
using Group = CHx5mGroupData;
using Devices = CLoadObject;
using Segments = CSegmentData;

// Exercises the management telegrams in two ways. The host fixtures start a controller on a
// loopback or namespace address, let consoles with chosen kinds and sender addresses ask it over
// UDP, and check both the replies and the records in the host. The body fixture skips the socket:
// it hands prepared telegrams to Dispatch with a sequence that notes its hooks, then reads what
// changed in its own segment, device and group records. Both work on state shared by the process,
// so each test sets it up and clears it. In the exchange a count telegram (119 or 121) has to come
// before the entries (120 or 122) that are judged by it.
constexpr std::uint16_t kPort = 3191;

// Copies the scrambled record into a vector so that it compares directly with the 50 bytes CodeIn
// cuts from a reply.
std::vector<std::uint8_t> CodeRecord(const std::string& code) {
  const auto record = ScrambledAccessCodeRecord(code);
  return {record.begin(), record.end()};
}

// ---- through the socket

class ManagementDataHostTest : public bodytest::BodyHostTest {
 protected:
  // The host has to run first, because the group record is fetched from the service state it sets
  // up. The code is "ups", the default of Console::SignOn, so a console can sign on without naming
  // one.
  void SetUp() override {
    StartHost({.port = kPort});
    Group* group = hx5m::GetGroupData();
    ASSERT_NE(group, nullptr);
    group->SetAccessCodeRecord(ScrambledAccessCodeRecord("ups").data());
    fields::WriteText(group->Data(), Group::kGroupNameField, Group::kGroupNameSize, "GROUP-A");
  }

  // Writes straight into the running host's configuration, so StartHost must have succeeded. The
  // address is the one Monitor claims as its sender.
  void RegisterDomainMonitor() {
    host_->config().SetU16(Config::kManagerNodeKindField, Config::kManagedByDomainMonitor);
    host_->config().SetManagerAddress(0, "127.0.0.50");
    host_->config().SetManagerPort(0, 3069);
  }

  static std::unique_ptr<bodytest::Console> Monitor(const hx5test::TelegramHost& host, const std::string& address) {
    auto monitor = std::make_unique<bodytest::Console>(host, address);
    monitor->senderKind = 0x31;
    monitor->sender = "127.0.0.50";
    return monitor;
  }

  // The access code field of a group record, bytes 132 to 181. The payload must hold at least 182
  // bytes; no check is made here.
  static Bytes CodeIn(const Bytes& payload) { return Bytes(payload.begin() + 132, payload.begin() + 182); }
};

TEST_F(ManagementDataHostTest, TheGroupRecordsAccessCodeReachesOnlyWhoMayHaveIt) {
  RegisterDomainMonitor();
  bodytest::Console stranger(*host_);
  bodytest::Console signedOn(*host_);
  signedOn.SignOn();
  auto monitor = Monitor(*host_, "127.0.0.50");

  const Bytes code = CodeRecord("ups");
  const Bytes zeros(50, 0);
  const struct {
    const char* who;
    bodytest::Console& asker;
    Bytes expected;
  } cases[] = {
      {"a console that has not signed on", stranger, zeros},
      {"a signed-on console", signedOn, code},
      {"the registered domain monitor", *monitor, code},
  };
  // All three get result 0 and the group name. What differs is the code field alone, so
  // withholding the code is not reported as a refusal.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.who);
    const auto reply = c.asker.Ask(118, Bytes(1340, 0));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->result(), 0);
    const Bytes payload = reply->payload();
    // The size is asserted before CodeIn cuts its slice, which would otherwise read past a shorter
    // payload.
    ASSERT_EQ(payload.size(), 1340u);
    EXPECT_EQ(bodytest::TextAt(payload, 8, 32), "GROUP-A") << "the record itself";
    EXPECT_EQ(CodeIn(payload), c.expected);
  }
}

TEST_F(ManagementDataHostTest, AReadAnswersTheReasonOfAnotherHolderWithTheRecordFilled) {
  bodytest::Console console(*host_);
  // Slot 1 is now held by kind 0x31 for reason 16, while the console asks as kind 0x12. The reason
  // comes back as the result, yet the payload is filled; the code stays zero because this console
  // never signed on.
  hx5m::SetExclusiveUse(1, 0x31, 16);
  auto reply = console.Ask(118, Bytes(1340, 0));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->result(), 16);
  EXPECT_EQ(bodytest::TextAt(reply->payload(), 8, 32), "GROUP-A");
  EXPECT_EQ(CodeIn(reply->payload()), Bytes(50, 0));

  // Its own kind holding the slot is no hindrance.
  hx5m::SetExclusiveUse(1, 0x12, 18);
  // The holder is compared by kind: 0x12 meets 0x12, so the result is 0 and not the reason 18.
  EXPECT_EQ(console.Result(119, Bytes(4, 0)), 0);
  hx5m::ReleaseExclusiveUse(1);

  // Entries 0 and 1 are put in use in the host's live table, which gives the count below its 2 and
  // the entry read its contents.
  Segments* segments = hx5m::GetSegmentData();
  fields::WriteU16(segments->GetSegment(0), Segments::kEntryInUse, 1);
  fields::WriteU16(segments->GetSegment(0), Segments::kEntryNumber, 0);
  fields::WriteU16(segments->GetSegment(1), Segments::kEntryInUse, 1);
  fields::WriteU16(segments->GetSegment(1), Segments::kEntryNumber, 1);
  fields::WriteU16(segments->GetSegment(1), Segments::kEntryValue, 7);

  reply = console.Ask(119, Bytes(4, 0));
  ASSERT_TRUE(reply);
  EXPECT_EQ(U16At(reply->payload(), 0), 3);
  EXPECT_EQ(U16At(reply->payload(), 2), 2);
  // The piece number in the header picks the entry, and the reply is the 12 bytes of that entry
  // exactly as the table has them.
  reply = console.Ask(120, Bytes(12, 0), 1);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->result(), 0);
  EXPECT_EQ(reply->payload(), Bytes(segments->GetSegment(1), segments->GetSegment(1) + 12));
  // Indexes the tables do not hold.
  EXPECT_EQ(console.Result(120, Bytes(12, 0), 2), 8);
  EXPECT_EQ(console.Result(122, Bytes(464, 0), 64), 8);
  hx5m::SetExclusiveUse(1, 0x31, 16);
  // Both reasons to refuse now apply, a wrong index (8) and another holder (16), and the index
  // wins.
  EXPECT_EQ(console.Result(120, Bytes(12, 0), 2), 8) << "the index first";
  // Device index 0 passes the index check, so here the holder's reason 16 comes through.
  EXPECT_EQ(console.Result(122, Bytes(464, 0), 0), 16);
}

TEST_F(ManagementDataHostTest, OnlyTheRegisteredDomainMonitorDeletesItsRegistration) {
  RegisterDomainMonitor();
  Bytes deletion(48, 0);
  PutU16(deletion, 0, 3);

  // The attempts that must leave the registration alone come before the one that deletes it, so
  // each of them still finds something to delete.
  auto impostor = Monitor(*host_, "127.0.0.51");
  // AskOrNothing fits here because silence is the expected outcome; Ask would wait out its 5000
  // ms.
  EXPECT_FALSE(impostor->AskOrNothing(131, deletion)) << "not answered";
  EXPECT_EQ(host_->config().GetU16(Config::kManagerNodeKindField), Config::kManagedByDomainMonitor);

  auto monitor = Monitor(*host_, "127.0.0.50");
  Bytes other = deletion;
  PutU16(other, 0, 1);
  // Result 0 by itself does not prove a deletion: a first word of 1 is answered with 0 as well,
  // and the registration stays.
  EXPECT_EQ(monitor->Result(131, other), 0);
  EXPECT_EQ(host_->config().GetU16(Config::kManagerNodeKindField), Config::kManagedByDomainMonitor)
      << "only +0 = 3 deletes";
  EXPECT_EQ(monitor->Result(131, deletion), 0);
  EXPECT_EQ(host_->config().GetU16(Config::kManagerNodeKindField), 0);
  // Deleting clears the address too, not just the kind word.
  EXPECT_EQ(host_->config().GetManagerAddress(0), "");
}

// Addresses other than loopback, which may remove any member.
class MemberRemovalTest : public bodytest::BodyHostTest {};

TEST_F(MemberRemovalTest, TheSetupToolsReleaseAnyMemberButRemoveOneOnlyFromItsOwnAddress) {
  hx5test::ScopedNetworkNamespace ns;
  ASSERT_TRUE(ns.ok()) << ns.problem();
  ASSERT_TRUE(ns.Ip({"addr", "add", "10.9.0.2/24", "dev", "lo"}));
  StartHost({.ownAddress = "10.9.0.2", .port = kPort + 1});
  Devices* devices = hx5m::GetLoadObject();
  Group* group = hx5m::GetGroupData();
  // The controller's own record first, as in every device table.
  std::uint8_t* own = devices->GetDevice(0);
  hx5::fields::WriteU16(own, Devices::kIndexField, 0);
  hx5::fields::WriteU16(own, Devices::kInUseField, 1);
  hx5::fields::WriteU16(own, Devices::kNodeKindField, Devices::kNodeKindController);
  // The controller's own record occupies slot 0, so the new member lands in slot 1.
  ASSERT_EQ(group->AddMemberDevice(*devices, "10.9.0.7", 0, {}, "10.9.0.7"), 1);

  // The member's name goes to +32 and the port to +64 as decimal text, "3192", not as a number.
  // PutText writes no NUL; the zeroed payload ends both texts.
  const auto removal = [](const std::string& member) {
    Bytes payload(70, 0);
    PutText(payload, 32, member);
    PutText(payload, 64, std::to_string(kPort + 1));
    return payload;
  };
  // The registered member comes last because its removal succeeds, and the case before it needs
  // the record still in place. The result is compared only when an answer is expected and comes:
  // naming oneself without being in the table is answered with 3, naming somebody else is not
  // answered.
  const struct {
    const char* what;
    std::string from;
    std::string named;
    bool answered;
    int result;
  } cases[] = {
      {"an unknown member naming itself", "10.9.0.8", "10.9.0.8", true, 3},
      {"an unknown sender naming the registered member", "10.9.0.8", "10.9.0.7", false, 0},
      {"the registered member", "10.9.0.7", "10.9.0.7", true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    bodytest::Console tool(*host_, c.from);
    tool.senderKind = 0x51;
    // The sentinel needs a kind the service takes from this address. Without an answer to it,
    // AskOrNothing would wait for its time-out and record a failure.
    tool.sentinelKind = 0x51;
    tool.sender = c.from;
    // Each sender asks for the release first, with an empty payload, to show that its telegrams do
    // get through; a missing answer to the removal is then due to the removal itself.
    const auto release = tool.AskOrNothing(129, {});
    ASSERT_TRUE(release) << "the release is answered to anyone";
    EXPECT_EQ(release->result(), 0);
    const auto reply = tool.AskOrNothing(130, removal(c.named));
    EXPECT_EQ(static_cast<bool>(reply), c.answered);
    if (reply) {
      EXPECT_EQ(reply->result(), c.result);
    }
  }
  // A negative index means that no device has this name.
  EXPECT_LT(devices->FindDeviceByName("10.9.0.7"), 0) << "removed";
  // The sender gets no word of the refused removal, but the diagnostic log does.
  EXPECT_NE(temp_.DiagLogText().find("member removal not from the member"), std::string::npos);
}

// ---- the bodies on their own

// A sequence that waits for the manager's records: counts its hooks.
class ExchangeThread : public CHx5mSeqBase {
 public:
  // Each hook notes the id it was called for and returns true, so a false from Dispatch in these
  // tests goes with a record that never got as far as its hook.
  bool OnReply118(CHx5mTelegram&) override { return Hook(118); }
  bool OnReply119(CHx5mTelegram&) override { return Hook(119); }
  bool OnReply120(CHx5mTelegram&) override { return Hook(120); }
  bool OnReply121(CHx5mTelegram&) override { return Hook(121); }
  bool OnReply122(CHx5mTelegram&) override { return Hook(122); }
  // One entry per call, in call order and with repeats, so the tests can check how often a hook
  // ran as well as which one.
  std::vector<int> hooks;

 private:
  bool Hook(int id) {
    hooks.push_back(id);
    return true;
  }
};

class ManagementDataBodiesTest : public testing::Test {
 protected:
  void SetUp() override {
    hx5m::RegisterServiceTelegramBodies();
    // The comparison copies live outside the fixture. Copies left by an earlier test could give a
    // returned record a state this test never set up.
    hx5m::ForgetManagementComparisonCopies();
    Config::InstallerChoices choices;
    choices.role = Config::kController;
    choices.groupName = "GROUP-B";
    choices.accessCode = "secret";
    config_.SetInstallerValues(choices);
    segments_.SetDefaults();
    devices_.SetDefaults();
    group_.SetDefaults();
    hx5m::SetConfigData(&config_);
    hx5m::SetSegmentData(&segments_);
    hx5m::SetLoadObject(&devices_);
    hx5m::SetGroupData(&group_);
  }
  // The pointers go before the records they name are destroyed, and the copies are dropped so that
  // the next test starts without them.
  void TearDown() override {
    hx5m::SetConfigData(nullptr);
    hx5m::SetSegmentData(nullptr);
    hx5m::SetLoadObject(nullptr);
    hx5m::SetGroupData(nullptr);
    hx5m::ForgetManagementComparisonCopies();
  }

  // A reply (or request) of id as the socket thread hands it on.
  static std::unique_ptr<CHx5mTelegramOfId> Received(std::uint8_t id, const Bytes& payload, std::uint8_t result = 0,
                                                     std::uint16_t piece = 0) {
    CHx5mTelegramGeneric received(id);
    received.SetDataLength(static_cast<std::uint32_t>(tg::kHeaderSize + payload.size()));
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!payload.empty()) std::memcpy(received.Data() + tg::kHeaderSize, payload.data(), payload.size());
    received.Data()[tg::kResultOffset] = result;
    tg::WriteU16(received.Data(), tg::kPayloadLengthOffset, static_cast<std::uint16_t>(payload.size()));
    tg::WriteU16(received.Data(), tg::kPieceNumberOffset, piece);
    tg::WriteU16(received.Data(), tg::kAddresseeKindOffset, 0x11);
    tg::WriteU16(received.Data(), tg::kSenderKindOffset, 0x31);
    received.SetSource("127.0.0.50", 3069, "127.0.0.50");
    received.SetSourceId(id);
    received.SetPeerKind(0x31);
    return CHx5mTelegramOfId::FromReceived(received);
  }

  // The table position s and the segment's number are separate: position 1 can hold segment 4.
  // States are carried over by number, so the tests keep the two apart.
  void UseSegment(int s, std::uint16_t number, std::uint16_t state) {
    std::uint8_t* entry = segments_.GetSegment(s);
    fields::WriteU16(entry, Segments::kEntryIndex, static_cast<std::uint16_t>(s));
    fields::WriteU16(entry, Segments::kEntryInUse, 1);
    fields::WriteU16(entry, Segments::kEntryNumber, number);
    fields::WriteU16(entry, Segments::kEntryState, state);
  }

  // Puts a device the service already knows into the table, with the state a returned record may
  // inherit later.
  void UseDevice(int slot, std::uint16_t type, const std::string& address, std::uint16_t state,
                 std::uint16_t segment = 0) {
    std::uint8_t* record = devices_.GetDevice(slot);
    fields::WriteU16(record, Devices::kIndexField, static_cast<std::uint16_t>(slot));
    fields::WriteU16(record, Devices::kInUseField, 1);
    fields::WriteU16(record, Devices::kDeviceTypeField, type);
    fields::WriteU16(record, Devices::kStateField, state);
    fields::WriteU16(record, Devices::kSegmentField, segment);
    fields::WriteText(record, Devices::kAddressField, Devices::kAddressSize, address);
  }

  // A device record as the manager returns it.
  static Bytes ReturnedDevice(std::uint16_t index, std::uint16_t type, const std::string& address,
                              std::uint16_t segment = 0) {
    Bytes record(464, 0);
    PutU16(record, Devices::kIndexField, index);
    PutU16(record, Devices::kInUseField, 1);
    PutU16(record, Devices::kDeviceTypeField, type);
    PutU16(record, Devices::kStateField, 99);
    PutU16(record, Devices::kSegmentField, segment);
    PutText(record, Devices::kAddressField, address);
    return record;
  }

  hx5test::TempRoot temp_;
  Config config_;
  Segments segments_;
  Devices devices_;
  Group group_;
  ExchangeThread thread_;
};

TEST_F(ManagementDataBodiesTest, AReturnedGroupRecordKeepsTheServicesOwnValuesAndAccessCode) {
  group_.SetAccessCodeRecord(ScrambledAccessCodeRecord("secret").data());
  // These are the service's own values, 2 and 9. The returned record has neither of them at any
  // offset written below, so copying it whole over the group record would change both.
  fields::WriteU16(group_.Data(), Group::kSecondSummaryField, 2);
  fields::WriteU16(group_.Data(), Group::kSummaryField, 9);

  Bytes returned(1340, 0);
  PutText(returned, 8, "FROM-MANAGER");
  PutU16(returned, 40, 1);
  PutU16(returned, 206, 5);
  // The manager's code bytes must not replace the service's; the code still reads "secret" after
  // the record is taken.
  std::memset(returned.data() + 132, 0x41, 50);  // a code of its own
  auto reply = Received(118, returned);
  EXPECT_TRUE(reply->Dispatch(thread_));
  EXPECT_EQ(thread_.hooks, std::vector<int>{118});
  EXPECT_EQ(fields::ReadText(group_.Data(), Group::kGroupNameField, 32), "FROM-MANAGER");
  EXPECT_EQ(fields::ReadU16(group_.Data(), Group::kSecondSummaryField), 2);
  EXPECT_EQ(fields::ReadU16(group_.Data(), Group::kSummaryField), 9);
  EXPECT_EQ(AccessCodeText(group_.Data() + Group::kAccessCodeField), "secret");

  // Without the second summary the first is cleared.
  fields::WriteU16(group_.Data(), Group::kSecondSummaryField, 0);
  // The same telegram as before, but the second summary is now 0, so the first goes from 9 to 0
  // instead of staying.
  EXPECT_TRUE(Received(118, returned)->Dispatch(thread_));
  EXPECT_EQ(fields::ReadU16(group_.Data(), Group::kSummaryField), 0);

  // A refusal carries no record: only the sequence hears of it.
  PutText(returned, 8, "REFUSED");
  // Result 16 marks the refusal. The name in its payload is new, so the old name in the group
  // record shows that the payload was left unused.
  EXPECT_TRUE(Received(118, returned, 16)->Dispatch(thread_));
  EXPECT_EQ(fields::ReadText(group_.Data(), Group::kGroupNameField, 32), "FROM-MANAGER");
  // The third call is the refusal: the sequence hears of it just as it does of a record that was
  // taken.
  EXPECT_EQ(thread_.hooks, (std::vector<int>{118, 118, 118}));
}

TEST_F(ManagementDataBodiesTest, ASegmentEntryIsTakenOnlyAsTheNextOfTheAnnouncedOnes) {
  UseSegment(0, 0, 0);
  UseSegment(1, 4, 31);
  // The word at +2 is the number of entries to follow, and it becomes the sequence's record total.
  Bytes count(4, 0);
  PutU16(count, 0, 3);
  PutU16(count, 2, 2);
  // The count also makes the service keep a copy of its segments as they are now, with segment 4
  // in state 31. Later entries take their state from that copy, so this has to run before the live
  // table changes.
  EXPECT_TRUE(Received(119, count)->Dispatch(thread_));
  EXPECT_EQ(thread_.GetRecordTotal(), 2);
  // What the manager returns from here on replaces the live entries.
  UseSegment(1, 9, 0);

  const struct {
    int counter;
    std::uint16_t index;
    // An entry is taken when its index equals the counter and lies below the total of 2. Counter 0
    // with index 1 runs ahead, 1 with 0 repeats, 2 with 2 matches but is past the end, and 1 with
    // 1 is taken.
    bool taken;
  } cases[] = {{0, 1, false}, {1, 0, false}, {2, 2, false}, {1, 1, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    thread_.SetRecordCounter(c.counter);
    Bytes entry(12, 0);
    // The index inside the entry is 1 in all four cases; the piece number in the header is what
    // decides.
    PutU16(entry, Segments::kEntryIndex, 1);
    PutU16(entry, Segments::kEntryInUse, 1);
    PutU16(entry, Segments::kEntryNumber, 4);
    PutU16(entry, Segments::kEntryValue, 7);
    PutU16(entry, Segments::kEntryState, 99);
    EXPECT_EQ(Received(120, entry, 0, c.index)->Dispatch(thread_), c.taken);
    const std::uint8_t* live = segments_.GetSegment(1);
    // A rejected entry leaves the live number at 9, so nothing is written before the check.
    EXPECT_EQ(fields::ReadU16(live, Segments::kEntryNumber), c.taken ? 4 : 9);
    if (c.taken) {
      EXPECT_EQ(fields::ReadU16(live, Segments::kEntryState), 31) << "the state it had as segment 4";
      EXPECT_EQ(fields::ReadU16(live, Segments::kEntryValue), 7);
    }
  }
  // Four entries were sent but 120 appears once: the rejected ones never reached the sequence.
  EXPECT_EQ(thread_.hooks, (std::vector<int>{119, 120}));

  // A segment number it did not have starts as not in contact.
  thread_.SetRecordCounter(0);
  Bytes entry(12, 0);
  PutU16(entry, Segments::kEntryInUse, 1);
  PutU16(entry, Segments::kEntryNumber, 6);
  // Index 0 matches the counter, so the entry is taken. The copy knows segments 0 and 4 but not 6,
  // which therefore gets 21.
  EXPECT_TRUE(Received(120, entry, 0, 0)->Dispatch(thread_));
  EXPECT_EQ(fields::ReadU16(segments_.GetSegment(0), Segments::kEntryState), 21);

  // A count beyond the table is cut to it.
  PutU16(count, 2, 300);
  // The announced 300 becomes 64, so the counter cannot lead later entries past the end of the
  // table.
  EXPECT_TRUE(Received(119, count)->Dispatch(thread_));
  EXPECT_EQ(thread_.GetRecordTotal(), 64);
}

TEST_F(ManagementDataBodiesTest, AReturnedDeviceGetsTheStateTheServiceKnows) {
  // Two members with different states, so a wrong match gives a wrong state. Segments 1 and 2 are
  // there for the devices whose state depends on a segment.
  UseDevice(0, Devices::kNodeKindController, "127.0.0.2", 0);
  UseDevice(1, Devices::kNodeKindMember, "10.0.0.7", Devices::kStateCommunicationLost);
  UseDevice(2, Devices::kNodeKindMember, "10.0.0.8", Devices::kStateMonitoringEnded);
  UseSegment(0, 0, 0);
  UseSegment(1, 1, 0);
  UseSegment(2, 2, 0);
  Bytes count(4, 0);
  PutU16(count, 0, 4);
  PutU16(count, 2, 8);
  ASSERT_TRUE(Received(121, count)->Dispatch(thread_));

  enum Switches { kNone, kSegmentOneOn, kSegmentOneOff };
  const struct {
    const char* what;
    Bytes record;
    Switches switches;
    std::uint16_t state;
  } cases[] = {
      {"a member the service knows", ReturnedDevice(1, Devices::kNodeKindMember, "10.0.0.8"), kNone, 20},
      {"a member it does not know", ReturnedDevice(1, Devices::kNodeKindMember, "10.0.0.9"), kNone, 21},
      {"a known address of another type", ReturnedDevice(1, Devices::kNodeKindVarEzoz, "10.0.0.8"), kNone, 21},
      {"other equipment, nothing switched", ReturnedDevice(1, 1, "", 1), kNone, 0},
      {"other equipment on a switched-on segment", ReturnedDevice(1, 1, "", 1), kSegmentOneOn, 21},
      {"other equipment on a switched-off segment", ReturnedDevice(1, 1, "", 1), kSegmentOneOff, 20},
      {"other equipment on an unswitched segment", ReturnedDevice(1, 1, "", 2), kSegmentOneOff, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Just segment 1 is switched, so the last case, a device on segment 2, shows that the state
    // comes from the device's own segment.
    segments_.SetSwitchState(1, c.switches == kSegmentOneOn    ? Segments::kSwitchedOn
                                : c.switches == kSegmentOneOff ? Segments::kSwitchedOff
                                                               : Segments::kSwitchNone);
    // Each case offers index 1 again, and a record is taken only when the counter stands at its
    // index.
    thread_.SetRecordCounter(1);
    EXPECT_TRUE(Received(122, c.record, 0, 1)->Dispatch(thread_));
    EXPECT_EQ(devices_.GetDeviceState(1), c.state);
    EXPECT_EQ(devices_.GetAddressText(1), bodytest::TextAt(c.record, Devices::kAddressField, 32));
  }
  // None of the states 0, 20 and 21 given above marks the group.
  EXPECT_EQ(fields::ReadU16(group_.Data(), Group::kSummaryField), 0);

  // A member whose link was lost marks the group while nothing else does.
  thread_.SetRecordCounter(1);
  EXPECT_TRUE(Received(122, ReturnedDevice(1, Devices::kNodeKindMember, "10.0.0.7"), 0, 1)->Dispatch(thread_));
  EXPECT_EQ(devices_.GetDeviceState(1), Devices::kStateCommunicationLost);
  EXPECT_EQ(fields::ReadU16(group_.Data(), Group::kSummaryField), 11);

  // Not the next record: nothing changes.
  thread_.SetRecordCounter(2);
  // The counter expects index 2 and the record is for index 1, so the address in slot 1 stays as
  // it was.
  EXPECT_FALSE(Received(122, ReturnedDevice(1, Devices::kNodeKindMember, "10.0.0.99"), 0, 1)->Dispatch(thread_));
  EXPECT_EQ(devices_.GetAddressText(1), "10.0.0.7");
}

TEST_F(ManagementDataBodiesTest, TheRecordsTheServiceSendsCarryWhereTheyGo) {
  config_.SetU8(Config::kManagementStateField, 3);
  config_.SetU16(Config::kHealthCheckValueField, 77);
  hx5m::SetOwnNodeKind(0x11);

  auto start = CHx5mTelegramOfId::Create(110);
  // Build copies both ends from the headers into the payload, so they must be set before it. The
  // source appears from +4 on, the destination from +124 on.
  start->SetSourceHeader("192.0.2.1", 3069, 0x11, "192.0.2.1");
  start->SetDestinationHeader("192.0.2.50", 3070, 0x31, "192.0.2.50");
  ASSERT_TRUE(start->Build());
  EXPECT_EQ(start->GetPayloadU16(0), 3);
  EXPECT_EQ(start->GetPayloadU16(2), 0x11);
  EXPECT_EQ(start->GetPayloadText(4, 32), "192.0.2.1");
  EXPECT_EQ(start->GetPayloadU16(36), 3069);
  EXPECT_EQ(start->GetPayloadText(38, 32), "GROUP-B");
  EXPECT_EQ(start->GetPayloadU16(70), 0x11);
  // The code comes from the configuration and travels scrambled, so it has to be decoded before it
  // can be compared.
  EXPECT_EQ(AccessCodeText(start->Payload(72)), "secret");
  EXPECT_EQ(start->GetPayloadU16(122), 77);
  EXPECT_EQ(start->GetPayloadU16(124), 0x31);
  EXPECT_EQ(start->GetPayloadText(126, 32), "192.0.2.50");
  EXPECT_EQ(start->GetPayloadU16(158), 3070);
  // Never in the log.
  const std::vector<std::uint8_t> logged = start->LogCopy();
  // LogCopy includes the 84-byte header, so the code at payload +72 to +121 is found at 156 to 205
  // of the copy. Those 50 bytes are zero there, while the telegram itself keeps the code.
  EXPECT_EQ(Bytes(logged.begin() + 84 + 72, logged.begin() + 84 + 122), Bytes(50, 0));

  auto ended = CHx5mTelegramOfId::Create(127);
  // Set before Build, which adds the name and port of the source but must leave these two words
  // alone.
  ended->SetPayloadU16(0, 5);
  ended->SetPayloadU16(4, 0x11);
  // Name and address differ here, unlike in the telegram above, which shows that the text at +6 is
  // the name. Its leading space is kept.
  ended->SetSourceHeader("192.0.2.1", 3069, 0x11, " 000000000001HOST");
  ASSERT_TRUE(ended->Build());
  EXPECT_EQ(ended->GetPayloadU16(0), 5) << "the sender's values stay";
  EXPECT_EQ(ended->GetPayloadU16(4), 0x11);
  EXPECT_EQ(ended->GetPayloadText(6, 32), " 000000000001HOST");
  EXPECT_EQ(ended->GetPayloadU16(38), 3069);
}

}  // namespace

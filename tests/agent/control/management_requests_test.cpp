// The control of a controller answers a console and a domain monitor on a
// real socket: shutdown-timing series (181), member removals (130), the
// domain monitor's registration and uninstall (175), management-data
// changes (112), access-code changes (197) and cancels (214). The
// sequences it starts toward the managers are stand-ins that record what
// they were started for and hear.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "agent/control/control_messages.h"
#include "agent/routing/telegram_of_id.h"
#include "agent/sequences/member_managers.h"
#include "agent/sequences/seq_base.h"
#include "agent/state/exclusive_use.h"
#include "agent/state/service_state.h"
#include "agent/state/thread_ids.h"
#include "common/records/access_code_text.h"
#include "common/records/config_data.h"
#include "common/records/group_data.h"
#include "common/records/load_object.h"
#include "common/records/record_fields.h"
#include "common/records/segment_data.h"
#include "support/eventually.h"
#include "support/telegram_host.h"
#include "support/telegram_peer.h"
#include "support/temp_root.h"

namespace {

using hx5::fields::ReadU16;
using hx5::fields::WriteU16;
using hx5test::Eventually;
using hx5test::ReceivedDatagram;
using hx5test::TelegramPeer;
using hx5test::TelegramDraft;
using Bytes = std::vector<std::uint8_t>;
using Config = CHx5mConfigData;
namespace msg = hx5m::control;

constexpr std::uint16_t kConsoleKind = 0x12;
constexpr std::uint16_t kMonitorKind = 0x31;
constexpr std::uint16_t kSetupKind = 0x51;
constexpr int kSegmentsInUse = 2;

// What the stand-in sequences were started for and heard.
struct Journal {
  // Guards the four fields below: the sequences' threads write and read them while the test's
  // thread polls, so a direct access takes this lock first.
  std::mutex lock;
  std::vector<ManagementSequence> started;
  // Pushed under the same lock as started, so the payload at an index belongs to the kind at that
  // index.
  std::vector<Bytes> payloads;
  std::vector<std::uint32_t> heard;  // 2147 and 1027 of the sequences
  bool busy = false;

  // Counts starts, not running sequences, so the number does not fall when one ends. An unchanged
  // count after a repeated request therefore shows that nothing more was started.
  std::size_t Started(ManagementSequence kind) {
    std::lock_guard guard(lock);
    std::size_t n = 0;
    for (ManagementSequence k : started) n += k == kind ? 1 : 0;
    return n;
  }
  std::size_t Heard(std::uint32_t message) {
    std::lock_guard guard(lock);
    std::size_t n = 0;
    for (std::uint32_t m : heard) n += m == message ? 1 : 0;
    return n;
  }
};

// Runs until told to quit (the health check), or ends at once and gives
// back slot 1 as the change sequences do when they end.
class StandInSequence : public CHx5mSeqBase {
 public:
  StandInSequence(hx5::ThreadId owner, ManagementSequence kind, Journal& journal)
      : CHx5mSeqBase(owner), kind_(kind), journal_(journal) {}
  // Waits here and not later: the thread's handlers use kind_ and journal_, which are gone once
  // this destructor has finished. A sequence that stays must have been told to quit before, or the
  // wait has no end.
  ~StandInSequence() override { WaitForEnd(); }
  const char* GetClassName() const override { return ManagementSequenceName(kind_); }
  bool IsRouted() const override { return true; }
  // Comes from the journal and not from the sequence's own work, so that a test can switch it
  // while the thread runs. Callers may be on another thread, hence the lock.
  bool IsBusy() const override {
    std::lock_guard guard(journal_.lock);
    return journal_.busy;
  }

 protected:
  // A kind that does not stay still reports a successful start and asks itself to quit, so its end
  // goes through OnExit, where slot 1 is given back.
  bool InitInstance() override {
    RegisterRouting();
    if (!Stays()) PostQuit(0);
    return true;
  }
  void OnExit(int exitCode) override {
    if (!Stays()) hx5m::ReleaseExclusiveUse(1);
    CHx5mSeqBase::OnExit(exitCode);
  }
  // The message is noted before the quit is posted, so a sequence that ends on 2147 has left its
  // trace by then. 1027 is noted but does not end it. The base class gets each message as well.
  void OnThreadMessage(hx5::ThreadMessage& message) override {
    if (message.message == 2147 || message.message == 1027) {
      std::lock_guard guard(journal_.lock);
      journal_.heard.push_back(message.message);
    }
    if (message.message == 2147) PostQuit(0);
    CHx5mSeqBase::OnThreadMessage(message);
  }

 private:
  // These two kinds keep running so that a repeated order meets a sequence that is still there;
  // ending at once, they could not show that a second one is held back.
  bool Stays() const { return kind_ == ManagementSequence::kHealthCheck || kind_ == ManagementSequence::kStartMonitorFirst; }
  const ManagementSequence kind_;
  Journal& journal_;
};

class ManagementRequestsTest : public testing::Test {
 protected:
  // The slots of exclusive use belong to the process and not to the fixture, so a holder left by
  // one test would make the next one's requests be refused.
  void SetUp() override { hx5m::ResetExclusiveUse(); }
  // The host goes first, while the state it works with is still in place; then the walk, the slots
  // and the domain monitor's sync are put back for the next test.
  void TearDown() override {
    host_.reset();
    hx5m::SetMemberManagerWalk(nullptr);
    hx5m::ResetExclusiveUse();
    hx5m::SetDomainMonitorSync(0);
  }

  void StartHost() {
    hx5test::TelegramHostOptions options;
    options.managementSequences = [this](ManagementSequence kind, const Bytes& payload, hx5::ThreadId owner) {
      {
        std::lock_guard guard(journal_.lock);
        journal_.started.push_back(kind);
        journal_.payloads.push_back(payload);
      }
      return std::make_unique<StandInSequence>(owner, kind, journal_);
    };
    host_ = std::make_unique<hx5test::TelegramHost>(temp_, std::move(options));
    // Must come before Start, since the service takes its devices from these files. The wait for a
    // count of 4 below, the controller and three members, keeps a test from sending requests to a
    // table that is not filled yet.
    WriteDataFiles();
    ASSERT_TRUE(host_->Start()) << temp_.DiagLogText();
    ASSERT_TRUE(Eventually([] { return ReadDevices([](const CLoadObject& d) { return d.GetDeviceCount(); }) == 4; }));
  }

  // The service's threads change the device table under the group lock;
  // the test reads it the same way.
  template <typename Read>
  static auto ReadDevices(Read read) -> decltype(read(std::declval<const CLoadObject&>())) {
    CHx5mGroupData* group = hx5m::GetGroupData();
    // While there is no table yet the result is a value-initialised one, 0 for a count or a byte
    // and an empty string for a key, so a caller that polls simply tries again.
    if (group == nullptr || hx5m::GetLoadObject() == nullptr) return {};
    std::lock_guard hold(group->GroupLock());
    // The result has to be a value of its own: the lock ends with this return, and a pointer into
    // the table would outlive it.
    return read(*hx5m::GetLoadObject());
  }

  // The controller and three members: "m1" and "m2" on segment 0, "m3"
  // on segment 1; both segments in use.
  void WriteDataFiles() {
    CLoadObject devices;
    devices.SetDefaults();
    const char* keys[] = {"CONTROLLER-KEY", "m1", "m2", "m3"};
    // Slot 0 is the controller, so the members sit in slots 1 to 3. The tests rely on that when
    // they name device indexes and when they take a found slot above 0 as a member.
    for (int slot = 0; slot < 4; ++slot) {
      std::uint8_t* record = devices.GetDevice(slot);
      const std::uint16_t kind = slot == 0 ? CLoadObject::kNodeKindController : CLoadObject::kNodeKindMember;
      WriteU16(record, CLoadObject::kIndexField, static_cast<std::uint16_t>(slot));
      WriteU16(record, CLoadObject::kInUseField, 1);
      WriteU16(record, CLoadObject::kDeviceTypeField, kind);
      WriteU16(record, CLoadObject::kNodeKindField, kind);
      WriteU16(record, CLoadObject::kSegmentField, slot == 3 ? 1 : 0);
      WriteU16(devices.GetDeviceTiming(slot), CLoadObject::kTimingIndexField, static_cast<std::uint16_t>(slot));
      devices.SetDeviceKey(slot, keys[slot]);
      devices.SetKeyInUse(slot, true);
    }
    ASSERT_TRUE(devices.WriteFile());
    CSegmentData segments;
    segments.SetDefaults();
    for (int s = 0; s < kSegmentsInUse; ++s) {
      std::uint8_t* entry = segments.GetSegment(s);
      WriteU16(entry, CSegmentData::kEntryIndex, static_cast<std::uint16_t>(s));
      WriteU16(entry, CSegmentData::kEntryInUse, 1);
      WriteU16(entry, CSegmentData::kEntryNumber, static_cast<std::uint16_t>(s));
    }
    ASSERT_TRUE(segments.WriteFile());
    CHx5mGroupData group;
    group.SetDefaults();
    WriteU16(group.Data(), CHx5mGroupData::kGroupMarkerField, 0);
    ASSERT_TRUE(group.WriteFile());
  }

  // Sends one request and waits for the reply of the same id; telegrams with other ids are
  // dropped. The wait starts anew after each dropped one, so the total can exceed waitMs. No value
  // means that the send failed or nothing came in time.
  std::optional<ReceivedDatagram> Ask(TelegramPeer& peer, std::uint8_t id, const Bytes& payload,
                                      std::uint16_t senderKind = kConsoleKind, const std::string& sender = "127.0.0.1",
                                      std::uint16_t part = 0, std::uint16_t lastPart = 0, std::uint32_t waitMs = 5000) {
    TelegramDraft draft;
    draft.id = id;
    draft.addressee = host_->address();
    draft.senderKind = senderKind;
    draft.sender = sender;
    draft.payload = payload;
    Bytes datagram = hx5test::BuildDatagram(draft);
    // Part numbers count from 0 and are written into the finished datagram: the first of two parts
    // carries 1 here and 0 at 80, a single part carries 0 in both.
    WriteU16(datagram.data(), 78, lastPart);
    WriteU16(datagram.data(), 80, part);
    if (!peer.Send(host_->address(), host_->port(), datagram)) return std::nullopt;
    while (auto reply = peer.Receive(waitMs)) {
      if (reply->id() == id) return reply;
    }
    return std::nullopt;
  }
  // A missing reply becomes -1, which differs from the results the tests expect (0, 3, 16 and 18),
  // so silence fails the comparison and does not pass as a refusal.
  int Result(TelegramPeer& peer, std::uint8_t id, const Bytes& payload, std::uint16_t senderKind = kConsoleKind,
             const std::string& sender = "127.0.0.1", std::uint16_t part = 0, std::uint16_t lastPart = 0) {
    const auto reply = Ask(peer, id, payload, senderKind, sender, part, lastPart);
    return reply ? reply->result() : -1;
  }
  // The console's two steps, 111 and then 123 with the scrambled access code at byte 54. The tests
  // that send console requests call this first; the removals (130), sent under the setup kind, do
  // without it.
  void SignOn(TelegramPeer& console) {
    ASSERT_EQ(Result(console, 111, Bytes(160, 0)), 0);
    Bytes check(104, 0);
    const auto record = ScrambledAccessCodeRecord("ups");
    std::memcpy(check.data() + 54, record.data(), record.size());
    ASSERT_EQ(Result(console, 123, check), 0);
  }

  // A 181 part: the segment's header and `count` records for device
  // indexes from `firstIndex`, each filled with `fill`.
  static Bytes TimingPart(std::uint16_t segment, std::uint16_t delay, int count, int firstIndex, std::uint8_t fill) {
    // 12 bytes of header and 140 for a record: 28 records make 12 + 3920 = 3932 bytes, and a count
    // of 0 leaves the header alone.
    Bytes payload(12 + 140 * static_cast<std::size_t>(count), 0);
    WriteU16(payload.data(), 0, segment);
    WriteU16(payload.data(), 4, delay);
    WriteU16(payload.data(), 10, static_cast<std::uint16_t>(count));
    for (int i = 0; i < count; ++i) {
      std::uint8_t* record = payload.data() + 12 + 140 * static_cast<std::size_t>(i);
      std::memset(record, fill, 140);
      // Written after the fill, which would overwrite it; bytes 0 and 1 of a record are thus the
      // index and the other 138 are the fill.
      WriteU16(record, 0, static_cast<std::uint16_t>(firstIndex + i));
    }
    return payload;
  }
  // One byte stands for the record: 20 lies behind the two index bytes, where a record made by
  // TimingPart holds its fill.
  static std::uint8_t TimingByte(int slot) {
    return ReadDevices([slot](const CLoadObject& d) { return d.GetDeviceTiming(slot)[20]; });
  }
  static std::uint16_t Delay(int s) { return hx5m::GetSegmentData()->GetPowerFailDelay(s); }

  hx5test::TempRoot temp_;
  Journal journal_;
  // Declared last and so destroyed first: the factory given to the host uses journal_, and the
  // service works on the files in temp_.
  std::unique_ptr<hx5test::TelegramHost> host_;
};

TEST_F(ManagementRequestsTest, ShutdownTimingsApplyOnlyAfterTheLastPartOfTheLastSegment) {
  StartHost();
  TelegramPeer console("127.0.0.1");
  SignOn(console);
  // One request of a series with the result it must get; number and last count the parts within
  // one segment, not within the whole series.
  struct Part {
    Bytes payload;
    std::uint16_t number;
    std::uint16_t last;
    int answer;
  };
  // With segments 0 and 1 in use, a series is complete with the last part of segment 1. In the
  // third case 28 + 28 = 56 records still fit, but 9 more make 65, over the limit of 64, so that
  // part gets 3 and so does the valid one after it. In the last case a part numbered 0 for segment
  // 0 opens a new series, and the 0x77 of the abandoned one must not show up.
  const struct {
    const char* what;
    std::vector<Part> parts;
    bool applied;  // devices 1 and 3 carry the fill 0x44 afterwards
  } cases[] = {
      {"three parts for two segments",
       {{TimingPart(0, 5, 1, 1, 0x44), 0, 1, 0}, {TimingPart(0, 5, 0, 0, 0), 1, 1, 0}, {TimingPart(1, 6, 1, 3, 0x44), 0, 0, 0}},
       true},
      {"segment 64 refuses the series",
       {{TimingPart(0, 5, 1, 1, 0x44), 0, 0, 0}, {TimingPart(64, 6, 1, 3, 0x44), 0, 0, 3}, {TimingPart(1, 6, 1, 3, 0x44), 0, 0, 3}},
       false},
      {"more than 64 records for a segment refuse the series",
       {{TimingPart(0, 5, 28, 1, 0x44), 0, 2, 0}, {TimingPart(0, 5, 28, 1, 0x44), 1, 2, 0}, {TimingPart(0, 5, 9, 1, 0x44), 2, 2, 3},
        {TimingPart(1, 6, 1, 3, 0x44), 0, 0, 3}},
       false},
      {"a series that stops half-way is dropped by the next",
       {{TimingPart(0, 5, 1, 1, 0x77), 0, 1, 0}, {TimingPart(0, 5, 1, 1, 0x44), 0, 0, 0}, {TimingPart(1, 6, 1, 3, 0x44), 0, 0, 0}},
       true},
  };
  std::uint8_t fillBefore = TimingByte(1);
  // Device 2 is in segment 0 but in none of the series that are applied, so its timing must stay
  // as the service loaded it.
  const std::uint8_t unlisted = TimingByte(2);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const Part& part : c.parts) {
      const std::uint8_t device1 = TimingByte(1);
      EXPECT_EQ(Result(console, 181, part.payload, kConsoleKind, "127.0.0.1", part.number, part.last), part.answer);
      // The loop variable is a reference, so its address tells the last part from the others; with
      // a copy the addresses would not match and the last part would be held to the wrong rule.
      if (&part != &c.parts.back()) {
        EXPECT_EQ(TimingByte(1), device1) << "applied before the last part";
      }
    }
    EXPECT_EQ(TimingByte(1), c.applied ? 0x44 : fillBefore);
    EXPECT_EQ(TimingByte(3), c.applied ? 0x44 : fillBefore);
    if (c.applied) {
      // The parts carry delays of 5 and 6, yet 1000 is expected for both segments, as each has
      // devices: m1 and m2 on segment 0, m3 on segment 1.
      EXPECT_EQ(Delay(0), 1000) << "segment 0 has devices";
      EXPECT_EQ(Delay(1), 1000);
      EXPECT_EQ(TimingByte(2), unlisted) << "not listed";
    }
    // Read without polling, so the slot must be free by the time the last answer is here, after a
    // refused series as well as after an applied one.
    EXPECT_EQ(hx5m::GetExclusiveUseHolder(1), 0) << "slot 1 is free again";
    // Back to a known state for the next case.
    ASSERT_EQ(Result(console, 181, TimingPart(0, 5, 1, 1, 0x11), kConsoleKind, "127.0.0.1", 0, 0), 0);
    // This request completes the series. Segment 0 alone would leave it open and 0x11 would not
    // reach the table, so the next refused case would be compared with the wrong value.
    ASSERT_EQ(Result(console, 181, TimingPart(1, 6, 1, 3, 0x11), kConsoleKind, "127.0.0.1", 0, 0), 0);
    fillBefore = 0x11;
  }
  // While another manager changes data the series is refused with its reason.
  hx5m::SetExclusiveUse(1, kMonitorKind, 16);
  // The reason stored with the holder, 16, comes back as the result, and device 1 keeps the 0x11
  // of the last reset.
  EXPECT_EQ(Result(console, 181, TimingPart(0, 5, 1, 1, 0x55), kConsoleKind, "127.0.0.1", 0, 0), 16);
  EXPECT_EQ(TimingByte(1), 0x11);
}

TEST_F(ManagementRequestsTest, AMemberRecordIsRemovedOnlyWhenTheRequestNamesIt) {
  StartHost();
  TelegramPeer tool("127.0.0.1");
  // Made into a string while the lock is held, since the key itself lies in the table.
  const std::string own = ReadDevices([](const CLoadObject& d) { return std::string(d.GetDeviceKey(0)); });
  ASSERT_FALSE(own.empty());
  // The name goes to byte 32 and is cut to 31 bytes, so at least one zero follows it within the 70
  // bytes.
  const auto removal = [](const std::string& key) {
    Bytes payload(70, 0);
    std::memcpy(payload.data() + 32, key.data(), std::min<std::size_t>(key.size(), 31));
    return payload;
  };
  // The rows share one host and one table, so the removal that succeeds comes last; the rows
  // before it count on all three members. A slotHolder of 0 leaves slot 1 free.
  const struct {
    const char* what;
    std::string sender;
    std::string named;
    std::int32_t slotHolder;
    int answer;
    std::vector<std::string> left;
  } cases[] = {
      {"the controller's own record", own, own, 0, 3, {"m1", "m2", "m3"}},
      {"another member's record", "m1", "m2", 0, 3, {"m1", "m2", "m3"}},
      {"an unknown member", "m9", "m9", 0, 3, {"m1", "m2", "m3"}},
      {"while the setup tools change the table", "m1", "m1", kSetupKind, 16, {"m1", "m2", "m3"}},
      {"the member itself", "m2", "m2", 0, 0, {"m1", "m3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Held with 18, but the refused removal is expected to answer 16, so here the result is not
    // the stored reason.
    if (c.slotHolder != 0) hx5m::SetExclusiveUse(1, c.slotHolder, 18);
    EXPECT_EQ(Result(tool, 130, removal(c.named), kSetupKind, c.sender), c.answer);
    if (c.slotHolder != 0) hx5m::ReleaseExclusiveUse(1);
    // The controller's record is not in left, hence the 1 added: after m2 has gone, two members
    // and the controller make 3.
    ASSERT_TRUE(Eventually([&] {
      return ReadDevices([](const CLoadObject& d) { return d.GetDeviceCount(); }) == static_cast<int>(c.left.size()) + 1;
    }));
    for (const std::string& key : c.left) {
      // Slot 0 is the controller's and an unknown name gives a negative slot, so a member that is
      // still there is found above 0.
      EXPECT_GT(ReadDevices([&](const CLoadObject& d) { return d.FindDeviceByName(key); }), 0) << key;
    }
  }
  // The device-table change that followed told the managers and let the slot go.
  EXPECT_TRUE(Eventually([&] { return journal_.Started(ManagementSequence::kDomainMonitorCodeChange) == 1; }));
  EXPECT_TRUE(Eventually([] { return hx5m::GetExclusiveUseHolder(1) == 0; }));
}

// A change given up is undone by rereading the files; the slot stays held
// until the reread is done, so a removal cannot slip in before the reread
// and be read over after it was answered.
TEST_F(ManagementRequestsTest, AGivenUpChangeKeepsSlotOneUntilTheFilesAreReadAgain) {
  StartHost();
  TelegramPeer tool("127.0.0.1");
  Bytes removal(70, 0);
  std::memcpy(removal.data() + 32, "m2", 2);
  hx5m::SetExclusiveUse(1, kMonitorKind, 16);
  // The first try meets the foreign holder and changes nothing; the same request succeeds below
  // once the slot is free, which shows that the holder alone stood in its way.
  EXPECT_EQ(Result(tool, 130, removal, kSetupKind, "m2"), 16);
  ASSERT_TRUE(hx5m::RereadDataThenReleaseManagementSlot(1));
  ASSERT_TRUE(Eventually([] { return hx5m::GetExclusiveUseHolder(1) == 0; }));
  EXPECT_EQ(Result(tool, 130, removal, kSetupKind, "m2"), 0);
  EXPECT_TRUE(Eventually([&] {
    // A new object read from the file, so the check is on what was saved and not on the table in
    // memory. A read that fails counts as not yet, and finding m1 rules out a file that merely
    // lost its records.
    CLoadObject saved;
    return saved.ReadFile() && saved.FindDeviceByName("m2") < 0 && saved.FindDeviceByName("m1") > 0;
  }));
}

TEST_F(ManagementRequestsTest, TheDomainMonitorIsRegisteredWatchedAndUninstalled) {
  StartHost();
  TelegramPeer console("127.0.0.1");
  SignOn(console);
  Config& config = host_->config();
  // The two flags choose the action: reg 1 registers, unreg 1 unregisters, and both 0 ask for the
  // uninstall. Level, address and port matter for a registration; the address needs no end mark of
  // its own, as the payload starts out zeroed.
  const auto registration = [](std::uint16_t reg, std::uint16_t unreg, std::uint16_t level, const std::string& address,
                               std::uint32_t port) {
    Bytes payload(84, 0);
    WriteU16(payload.data(), 4, reg);
    WriteU16(payload.data(), 6, level);
    std::memcpy(payload.data() + 10, address.data(), address.size());
    hx5::fields::WriteU32(payload.data(), 76, port);
    WriteU16(payload.data(), 80, unreg);
    return payload;
  };

  EXPECT_EQ(Result(console, 175, registration(0, 0, 0, "", 0)), 3) << "no domain monitor to uninstall";
  // The port field has 32 bits, so 70000 can be sent although ports end at 65535. The refusal must
  // leave no trace, which the node kind of 0 shows.
  EXPECT_EQ(Result(console, 175, registration(1, 0, 2, "127.0.0.3", 70000)), 3) << "no such port";
  EXPECT_EQ(config.GetU16(Config::kManagerNodeKindField), 0);

  TelegramPeer monitor("127.0.0.3");
  ASSERT_EQ(Result(console, 175, registration(1, 0, 2, "127.0.0.3", monitor.port())), 0);
  EXPECT_EQ(config.GetU16(Config::kManagerNodeKindField), Config::kManagedByDomainMonitor);
  EXPECT_EQ(config.GetManagerAddress(0), "127.0.0.3");
  EXPECT_EQ(config.GetManagerPort(0), monitor.port());
  EXPECT_EQ(config.GetU16(Config::kEventLevelField), 2);
  ASSERT_TRUE(Eventually([&] { return journal_.Started(ManagementSequence::kStartMonitorFirst) == 1; }));
  // Not polled: the health check must have been started by the time the first start of monitoring
  // is counted.
  EXPECT_EQ(journal_.Started(ManagementSequence::kHealthCheck), 1u);

  // One health check and one first start of monitoring however often
  // they are asked for.
  for (std::uint32_t message : {msg::kDomainMonitorHealthCheck, msg::kDomainMonitorHealthCheck, msg::kDomainMonitorStart}) {
    ASSERT_TRUE(host_->control().PostMessageWithRetry(message, 0, 0, 100));
  }

  // Registered again: only the level changes, and nothing more starts.
  // (The answer comes from the control's thread, after the posts above.)
  ASSERT_EQ(Result(console, 175, registration(1, 0, 5, "127.0.0.9", 1)), 0);
  EXPECT_EQ(config.GetManagerAddress(0), "127.0.0.3");
  EXPECT_EQ(config.GetU16(Config::kEventLevelField), 5);
  EXPECT_EQ(journal_.Started(ManagementSequence::kStartMonitorFirst), 1u);
  EXPECT_EQ(journal_.Started(ManagementSequence::kHealthCheck), 1u);

  // In link state 1 the follow-up start of monitoring runs beside the first.
  config.ChangeManagementState(1, true);
  ASSERT_TRUE(host_->control().PostMessageWithRetry(msg::kDomainMonitorStart, 0, 0, 100));
  ASSERT_TRUE(Eventually([&] { return journal_.Started(ManagementSequence::kStartMonitor) == 1; }));
  EXPECT_EQ(journal_.Started(ManagementSequence::kStartMonitorFirst), 1u);

  // Uninstall, from the domain monitor or a console.
  EXPECT_EQ(Result(monitor, 175, registration(0, 0, 0, "", 0), kMonitorKind, "127.0.0.3"), 0);
  // Accepted a second time, because an uninstall leaves the registration in place; without one the
  // same request got 3 at the start of this test.
  EXPECT_EQ(Result(console, 175, registration(0, 0, 0, "", 0)), 0);
  EXPECT_TRUE(Eventually([&] { return journal_.Started(ManagementSequence::kUninstall) == 2; }));

  // Unregistered: the health check hears it and ends.
  ASSERT_EQ(Result(console, 175, registration(0, 1, 0, "", 0)), 0);
  EXPECT_EQ(config.GetU16(Config::kManagerNodeKindField), 0);
  EXPECT_EQ(config.GetManagerAddress(0), "");
  // The two sequences that stay are both told to quit. The journal does not say who heard a
  // message, so the count is a lower bound.
  EXPECT_TRUE(Eventually([&] { return journal_.Heard(2147) >= 2; })) << "health check and first start of monitoring";
  const std::string log = temp_.DiagLogText();
  for (const char* change : {"registered the domain monitor 127.0.0.3", "set the reported event level to 5",
                             "unregistered the domain monitor 127.0.0.3"}) {
    EXPECT_NE(log.find(change), std::string::npos) << change;
  }
}

TEST_F(ManagementRequestsTest, AChangeOfManagementDataHoldsSlotOneUntilTheManagersAreTold) {
  StartHost();
  TelegramPeer console("127.0.0.1");
  SignOn(console);
  Bytes words(12, 0);
  // The bytes run from 1 to 12, all different, so a payload that was shifted or cut on its way to
  // the sequence would not compare equal.
  for (std::size_t i = 0; i < words.size(); ++i) words[i] = static_cast<std::uint8_t>(i + 1);

  hx5m::SetExclusiveUse(1, kMonitorKind, 16);
  EXPECT_EQ(Result(console, 112, words), 16) << "the domain monitor's reason";
  // Set over the former holder without a release between them: the answer has to follow the
  // present one and change from 16 to 18.
  hx5m::SetExclusiveUse(1, kConsoleKind, 18);
  EXPECT_EQ(Result(console, 112, words), 18) << "the console already holds it";
  hx5m::ReleaseExclusiveUse(1);

  EXPECT_EQ(Result(console, 112, words), 0);
  ASSERT_TRUE(Eventually([&] { return journal_.Started(ManagementSequence::kConsoleDataChange) == 1; }));
  {
    // The payload was pushed together with the start seen above, so back() has an element; the
    // lock is still needed for reading it.
    std::lock_guard guard(journal_.lock);
    EXPECT_EQ(journal_.payloads.back(), words);
  }
  EXPECT_TRUE(Eventually([] { return hx5m::GetExclusiveUseHolder(1) == 0; })) << "the sequence ended";
}

TEST_F(ManagementRequestsTest, ANewAccessCodeIsSentOnlyToTheMemberManagers) {
  // A member manager and the measurement log, each a thread of its own.
  Journal managers;
  StartHost();
  // Both threads take kinds that stay, or they would quit before the code is sent. The manager has
  // a journal of its own, so a 1027 it hears can be told from one that reaches the measurement
  // log.
  auto managerThread = std::make_unique<StandInSequence>(0, ManagementSequence::kHealthCheck, managers);
  ASSERT_TRUE(managerThread->CreateThread());
  const hx5::ThreadId managerId = managerThread->GetThreadId();
  // Names one manager, m1, by its thread id. The id is captured by value, so the walk does not
  // depend on the thread object.
  hx5m::SetMemberManagerWalk([managerId](const hx5m::MemberManagerVisit& visit) { visit({managerId, "m1"}); });
  auto logThread = std::make_unique<StandInSequence>(0, ManagementSequence::kStartMonitorFirst, journal_);
  ASSERT_TRUE(logThread->CreateThread());
  hx5m::SetKnownThreadId(hx5m::KnownThread::kLogMeasure, logThread->GetThreadId());

  TelegramPeer console("127.0.0.1");
  SignOn(console);
  EXPECT_EQ(Result(console, 197, Bytes(104, 0)), 0);
  EXPECT_TRUE(Eventually([&] { return managers.Heard(1027) == 1; }));
  EXPECT_TRUE(Eventually([&] { return journal_.Started(ManagementSequence::kConsoleCodeChange) == 1; }));
  EXPECT_EQ(journal_.Heard(1027), 0u) << "the measurement log would stop";

  // The host still runs here, so the id and the walk are withdrawn before the two threads quit;
  // otherwise it could go on addressing threads that have ended.
  hx5m::SetKnownThreadId(hx5m::KnownThread::kLogMeasure, 0);
  hx5m::SetMemberManagerWalk(nullptr);
  // Needed before the pointers go out of scope: the destructors wait for the threads, and these
  // kinds do not end by themselves.
  managerThread->PostQuit(0);
  logThread->PostQuit(0);
}

TEST_F(ManagementRequestsTest, ACancelIsAnsweredOnceNoSequenceIsBusy) {
  // The cancel's own body (it drops a schedule edit) passes it on to the
  // control's hook.
  ASSERT_TRUE(RegisterTelegramBodies(214, {.execute = [](CHx5mTelegramOfId& telegram, CHx5mSeqBase& thread) {
                                        return CallTelegramHook(thread, telegram.Row().requestHook, telegram);
                                      }}));
  // Started after the body is registered, so that the first 214 already finds it.
  StartHost();
  TelegramPeer console("127.0.0.1");
  SignOn(console);
  hx5m::SetExclusiveUse(1, kConsoleKind, 18);
  // Shares journal_ with the host's sequences, so the one busy flag speaks for this thread too;
  // its kind stays, which keeps it running through both cancels.
  auto busy = std::make_unique<StandInSequence>(0, ManagementSequence::kHealthCheck, journal_);
  ASSERT_TRUE(busy->CreateThread());
  {
    std::lock_guard guard(journal_.lock);
    journal_.busy = true;
  }
  // No reply is the expected outcome, so this line takes the full 4000 ms. The slot checked next
  // must still be the console's: a cancel that is not answered has released nothing.
  EXPECT_FALSE(Ask(console, 214, Bytes(10, 0), kConsoleKind, "127.0.0.1", 0, 0, 4000)) << "left unanswered";
  EXPECT_EQ(hx5m::GetExclusiveUseHolder(1), kConsoleKind);
  {
    std::lock_guard guard(journal_.lock);
    journal_.busy = false;
  }
  // The same request again, with the flag as the one thing changed. Now it is answered with 0 and
  // 10 bytes, and the slot the console held is free without further waiting.
  const auto answer = Ask(console, 214, Bytes(10, 0), kConsoleKind, "127.0.0.1", 0, 0, 4000);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->result(), 0);
  EXPECT_EQ(answer->payload().size(), 10u);
  EXPECT_EQ(hx5m::GetExclusiveUseHolder(1), 0);
  // The thread would otherwise stay, and the destructor of busy would wait for it without end.
  busy->PostQuit(0);
}

}  // namespace

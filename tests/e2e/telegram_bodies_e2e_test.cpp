// The service's telegram bodies end to end: hx5agent as a controller
// against the UPS simulator, as a controller without a UPS holding a
// segment of 30 members, and as a member, each a real process with its own
// root, program folder, services file and loopback address, asked by peers
// in the test.
#include <signal.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <thread>  // also the clocks: <chrono> itself does not compile for CP932
#include <vector>

#include <gtest/gtest.h>

#include "common/records/access_code_text.h"
#include "common/records/config_data.h"
#include "common/records/group_data.h"
#include "common/records/load_object.h"
#include "common/records/model_data.h"
#include "common/records/record_fields.h"
#include "common/records/segment_data.h"
#include "common/system_info.h"
#include "platform/registry.h"
#include "support/agent_process.h"
#include "support/child_process.h"
#include "support/eventually.h"
#include "support/iif_log_reader.h"
#include "support/port_lock.h"
#include "support/pty_line.h"
#include "support/telegram_peer.h"
#include "support/temp_root.h"
#include "support/upssim_process.h"

namespace {

namespace fields = hx5::fields;
using Config = CHx5mConfigData;
using hx5test::ReceivedDatagram;
using hx5test::TelegramPeer;
using hx5test::TelegramDraft;

// A payload of n bytes none of which is 0, so that a zeroed byte shows.
std::vector<std::uint8_t> Pattern(std::size_t n, std::uint8_t seed = 1) {
  std::vector<std::uint8_t> bytes(n);
  // The remainder lies in 0 to 249, so a byte is 1 to 250. Seed 1 gives 2, 9, 16 and so on, and
  // the row repeats only after 250 bytes because 7 and 250 share no factor.
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(1 + (seed + i * 7) % 250);
  return bytes;
}

// Works on its own copy of the payload. The copy is not bounds-checked: the caller must leave room
// for the whole record behind `at`.
std::vector<std::uint8_t> WithCode(std::vector<std::uint8_t> payload, std::size_t at, const std::string& code) {
  const auto record = ScrambledAccessCodeRecord(code);
  std::memcpy(payload.data() + at, record.data(), record.size());
  return payload;
}

std::uint32_t Now() { return static_cast<std::uint32_t>(std::time(nullptr)); }

// Polls until ready() holds or seconds have passed.
template <typename Ready>
bool WaitUntil(Ready ready, int seconds) {
  // The steady clock keeps a change of the system time from cutting or stretching the wait. The
  // deadline is looked at only after ready() has failed, so ready() runs at least once, and one
  // that blocks, such as an Ask, can overrun the limit by its own wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

// SetUpHost comes first in each test's use of the helpers, since it sets port_ and address_, which
// the requests are built from and sent to. The config and data files follow, then the simulator if
// there is one, and StartAgent last.
class TelegramBodiesE2eTest : public testing::Test {
 protected:
  static constexpr char kOwnAddress[] = "127.0.0.2";

  void TearDown() override {
    // Runs after a failed assertion too, so the test may have ended before there was an agent.
    if (agent_ && agent_->IsRunning()) {
      agent_->Signal(SIGTERM);
      agent_->WaitForExit(20000);
    }
    // The agent goes before the simulator, and both go while temp_ still holds the files they work
    // with.
    agent_.reset();
    ups_.reset();
  }

  // The root's services file and registry: the telegram port and the
  // PC's fixed address.
  void SetUpHost(std::uint16_t port, const std::string& ownAddress) {
    port_ = port;
    // Kept until the fixture is destroyed, which is after TearDown has ended the agent on this
    // port.
    portLock_ = std::make_unique<hx5test::PortLock>(port);
    address_ = ownAddress;
    temp_.WriteRootFile("etc/services", "hx5um " + std::to_string(port) + "/udp\n");
    hx5::RegistryStore store;
    ASSERT_TRUE(store.SetString(hx5::kProductKey, "My IP", ownAddress));
    ASSERT_TRUE(store.SetDword(hx5::kProductKey, "InstallType", 1));
    // Tests can share one process, so values cached under an earlier root could otherwise hide the
    // ones just set.
    ResetSystemInfoCache();
  }
  void WriteConfig(const Config::InstallerChoices& choices) {
    Config config;
    config.SetInstallerValues(choices);
    ASSERT_TRUE(config.WriteFile());
  }
  // A device table with the controller in slot 0 (segment 0) and `members`
  // members on segment 1; segments 0 and 1 in use; the group record with
  // recognisable meter sets.
  void WriteDataFiles(int members) {
    CLoadObject devices;
    devices.SetDefaults();
    // Slot numbers and names differ by one for the members: with 30 of them, slots 1 to 30 hold
    // member0 to member29.
    AddDevice(devices, 0, CLoadObject::kNodeKindController, 0, "CONTROLLER-PC");
    for (int i = 0; i < members; ++i) {
      AddDevice(devices, 1 + i, CLoadObject::kNodeKindMember, 1, "member" + std::to_string(i));
    }
    ASSERT_TRUE(devices.WriteFile());
    CSegmentData segments;
    segments.SetDefaults();
    for (int s : {0, 1}) {
      std::uint8_t* entry = segments.GetSegment(s);
      fields::WriteU16(entry, CSegmentData::kEntryIndex, static_cast<std::uint16_t>(s));
      fields::WriteU16(entry, CSegmentData::kEntryInUse, 1);
      fields::WriteU16(entry, CSegmentData::kEntryNumber, static_cast<std::uint16_t>(s));
    }
    ASSERT_TRUE(segments.WriteFile());
    CHx5mGroupData group;
    group.SetDefaults();
    // Three sets of 500 bytes, read back by requests 4, 5 and 6. The sets start with 5, 105 and
    // 205 (6505 and 13005 modulo 256), so one set returned in place of another shows.
    for (std::size_t i = 0; i < 1500; ++i) group.Data()[i] = static_cast<std::uint8_t>(i * 13 + 5);
    // A group that has run before: its start keeps the devices' names.
    fields::WriteU16(group.Data(), CHx5mGroupData::kGroupMarkerField, 0);
    ASSERT_TRUE(group.WriteFile());
  }
  static void AddDevice(CLoadObject& devices, int slot, std::uint16_t kind, std::uint16_t segment,
                        const std::string& name) {
    std::uint8_t* record = devices.GetDevice(slot);
    // Clears what SetDefaults put there, so that the record holds nothing but the fields written
    // below.
    std::memset(record, 0, CLoadObject::kRecordSize);
    fields::WriteU16(record, CLoadObject::kIndexField, static_cast<std::uint16_t>(slot));
    fields::WriteU16(record, CLoadObject::kInUseField, 1);
    fields::WriteU16(record, CLoadObject::kDeviceTypeField, kind);
    fields::WriteU16(record, CLoadObject::kNodeKindField, kind);
    fields::WriteU16(record, CLoadObject::kSegmentField, segment);
    fields::WriteText(record, CLoadObject::kNameField, CLoadObject::kNameSize, name);
    std::uint8_t* timing = devices.GetDeviceTiming(slot);
    // Timing bytes that depend on the slot: byte 2 is 2 for slot 0 and 5 for slot 1. The index is
    // written after the fill so that the fill cannot overwrite it.
    for (std::size_t i = 2; i < CLoadObject::kTimingSize; ++i) timing[i] = static_cast<std::uint8_t>(slot * 3 + i);
    fields::WriteU16(timing, CLoadObject::kTimingIndexField, static_cast<std::uint16_t>(slot));
  }

  // The agent is a process of its own and shares only files with the test, so whatever it must
  // find at its start has to be written before this call.
  void StartAgent() {
    agent_ = hx5test::StartAgent(temp_);
    ASSERT_TRUE(agent_->Started());
  }

  // Fields not set here keep the draft's defaults; a request to a member needs its addresseeKind
  // changed afterwards.
  TelegramDraft Request(std::uint8_t id, std::vector<std::uint8_t> payload = {}) const {
    TelegramDraft draft;
    draft.id = id;
    draft.addressee = address_;
    draft.payload = std::move(payload);
    return draft;
  }
  std::optional<ReceivedDatagram> Ask(TelegramPeer& peer, const TelegramDraft& draft, std::uint32_t waitMs = 5000) {
    return peer.Ask(address_, port_, draft, waitMs);
  }
  // The result of the answer; -1 without one.
  int ResultOf(TelegramPeer& peer, const TelegramDraft& draft, std::uint32_t waitMs = 5000) {
    const auto reply = Ask(peer, draft, waitMs);
    // -1 matches none of the results the tests expect, so a missing answer fails the comparison
    // without a check of its own.
    return reply ? reply->result() : -1;
  }
  // Asks until the service answers (it drops requests until it has its
  // first UPS status).
  bool WaitUntilAnswering(TelegramPeer& console, std::uint8_t id, std::size_t size, int seconds) {
    // Each attempt waits up to half a second, so 60 seconds make 120 attempts. Any answer ends the
    // wait, whatever its result.
    for (int attempt = 0; attempt < seconds * 2; ++attempt) {
      if (Ask(console, Request(id, std::vector<std::uint8_t>(size, 0)), 500)) return true;
    }
    return false;
  }
  // Signs this console on: 111 announces it, then 123 carries the access code at byte 54. The
  // tests here leave choices.accessCode alone, so "ups" is the code the configuration has by
  // default.
  void Authenticate(TelegramPeer& console) {
    const auto announced = Ask(console, Request(111, Pattern(160)));
    ASSERT_TRUE(announced);
    ASSERT_EQ(announced->result(), 0);
    const auto checked = Ask(console, Request(123, WithCode(Pattern(104), 54, "ups")));
    ASSERT_TRUE(checked);
    ASSERT_EQ(checked->result(), 0);
  }
  // The datagrams that came back for bytes, up to the answer of a ping
  // (36 from a console on the same socket), which is not among them.
  std::vector<ReceivedDatagram> ExchangeThenPing(TelegramPeer& peer, const TelegramDraft& draft) {
    // The ping marks the end of the exchange, so a test for silence need not sit out a timeout.
    // This relies on the service answering in the order of arrival, and draft must not be a 36
    // itself, or its own answer would end the loop.
    EXPECT_TRUE(peer.Send(address_, port_, draft));
    TelegramDraft ping = Request(36);
    // A member is addressed with another kind than a controller, so the ping has to follow the
    // draft.
    ping.addresseeKind = draft.addresseeKind;
    EXPECT_TRUE(peer.Send(address_, port_, ping));
    std::vector<ReceivedDatagram> before;
    while (auto datagram = peer.Receive(5000)) {
      if (datagram->id() == 36) return before;
      before.push_back(std::move(*datagram));
    }
    ADD_FAILURE() << "no answer to the ping";
    return before;
  }
  std::string Home(const std::string& file) const { return temp_.home() + file; }

  // Declared first and so destroyed last: the lock and both processes are gone before the
  // directory is.
  hx5test::TempRoot temp_;
  std::unique_ptr<hx5test::PortLock> portLock_;
  std::uint16_t port_ = 0;
  std::string address_;
  std::unique_ptr<hx5test::UpssimProcess> ups_;
  std::unique_ptr<hx5test::ChildProcess> agent_;
};

TEST_F(TelegramBodiesE2eTest, UpsDataOfAControllerAgainstTheSimulator) {
  hx5test::PtyLine line(/*inheritable=*/true);
  // COM1 in the choices below is looked up here and leads to the slave end of the line; the
  // simulator gets the master end. Set before SetUpHost, whose cache reset then covers this value
  // too.
  ASSERT_TRUE(hx5::RegistryStore().SetString(hx5::kSerialPortsKey, "COM1", line.slavePath()));
  SetUpHost(3281, kOwnAddress);
  Config::InstallerChoices choices;
  choices.role = Config::kController;
  choices.communicationType = Config::kXcpLink;
  choices.upsPort = "COM1";
  choices.groupName = "TEST";
  WriteConfig(choices);
  WriteDataFiles(2);
  ups_ = std::make_unique<hx5test::UpssimProcess>(temp_.base(), std::vector<std::string>{"--baud", "9600"},
                                                  line.master());
  ASSERT_TRUE(ups_->Started());
  // Set before the agent starts, so that its first reading of the UPS already finds these values.
  for (const char* command : {"model SIM-3000", "meter 57 230.0", "meter 34 54.32", "alarm 57 on"}) {
    ASSERT_EQ(ups_->Control(command), "ok") << command;
  }
  StartAgent();
  TelegramPeer console("127.0.0.1");
  ASSERT_TRUE(WaitUntilAnswering(console, 13, 2, 60)) << temp_.DiagLogText();

  // The model text the link found and stored.
  const auto info = Ask(console, Request(1, Pattern(88)));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->result(), 0);
  const auto infoPayload = info->payload();
  ASSERT_EQ(infoPayload.size(), 88u);
  EXPECT_EQ(infoPayload[0], 1);
  CHx5mModelData model;
  ASSERT_TRUE(model.Read());
  EXPECT_EQ(fields::ReadText(infoPayload.data(), 1, 21), model.GetModelText());
  // Ties both texts to the simulator's setting; the line above would also accept two equal but
  // wrong ones.
  EXPECT_EQ(model.GetModelText(), "SIM-3000");

  // The meter sets of the UPS status record.
  const std::string group = hx5test::ReadFileText(Home("HX5GROUP.DAT"));
  for (const auto& [id, offset] : std::vector<std::pair<std::uint8_t, std::size_t>>{{4, 0}, {5, 500}, {6, 1000}}) {
    // The request is filled with non-zero bytes that differ from the stored set, so a reply that
    // merely echoes it fails.
    const auto meters = Ask(console, Request(id, Pattern(500, id)));
    ASSERT_TRUE(meters) << int(id);
    EXPECT_EQ(meters->result(), 0);
    // Must stop the test when the file is short, because the iterators below would otherwise run
    // past its end.
    ASSERT_GE(group.size(), offset + 500);
    EXPECT_EQ(meters->payload(), std::vector<std::uint8_t>(group.begin() + static_cast<std::ptrdiff_t>(offset),
                                                           group.begin() + static_cast<std::ptrdiff_t>(offset + 500)))
        << int(id);
  }

  const auto name = Ask(console, Request(66, Pattern(49)));
  ASSERT_TRUE(name);
  // The name WriteDataFiles gave slot 0; it outlives the agent's start because the group marker
  // there is 0.
  EXPECT_EQ(fields::ReadText(name->payload().data(), 0, 49), "CONTROLLER-PC");

  // A serial UPS has no contact inputs.
  const auto contacts = Ask(console, Request(149, Pattern(64)));
  ASSERT_TRUE(contacts);
  // The reply is the request with bytes 4 to 23 zeroed; the other 44 bytes come back as they were
  // sent.
  auto expected = Pattern(64);
  std::fill(expected.begin() + 4, expected.begin() + 24, 0);
  EXPECT_EQ(contacts->payload(), expected);

  // The UPS state comes from the link thread: alarm 57 sets flag byte 2.
  auto state = Ask(console, Request(163, Pattern(512)));
  ASSERT_TRUE(state);
  auto statePayload = state->payload();
  ASSERT_EQ(statePayload.size(), 512u);
  EXPECT_EQ(fields::ReadU16(statePayload.data(), 0), 0xFFFF);
  EXPECT_EQ(fields::ReadU16(statePayload.data(), 2), 0xFFFF);
  // The value 5 stands for a lost link, which the end of this test provokes.
  EXPECT_LT(fields::ReadU16(statePayload.data(), 4), 5) << "the link is up";
  // The flag bytes start at 8, so flag n is at 8 + n.
  EXPECT_EQ(statePayload[8 + 0], 0) << "linked";
  EXPECT_EQ(statePayload[8 + 2], 2) << "alarm 57";
  // The last four of the 512 bytes hold the time of the state. EXPECT_NEAR compares doubles, so
  // the unsigned times cannot wrap whichever is later.
  EXPECT_NEAR(fields::ReadU32(statePayload.data(), 508), Now(), 10);

  // Requests for the UPS go through the link: an authenticated console sets
  // the battery-test interval, which 13 then reads.
  EXPECT_EQ(ResultOf(console, Request(14, {30, 0})), 3) << "not authenticated";
  // Comes after the refused request on purpose: once signed on, this console could no longer show
  // the refusal.
  Authenticate(console);
  // The interval is a low-byte-first word, 30. The long wait leaves the link time to pass the
  // request to the UPS and get its outcome.
  const auto interval = Ask(console, Request(14, {30, 0}), 35000);
  ASSERT_TRUE(interval);
  EXPECT_EQ(interval->result(), 0);
  const auto readBack = Ask(console, Request(13, {0, 0}));
  ASSERT_TRUE(readBack);
  // Offsets of U16 count from the start of the datagram, and the payload begins at 84, so this is
  // the payload's first word.
  EXPECT_EQ(readBack->U16(84), 30);
  std::vector<std::uint8_t> held(52, 0);
  held[50] = 1;  // the hold word: nothing is switched off
  const auto block = Ask(console, Request(33, held), 35000);
  ASSERT_TRUE(block);
  EXPECT_EQ(block->result(), 3);
  EXPECT_EQ(ResultOf(console, Request(68, Pattern(257)), 35000), 0);
  EXPECT_EQ(ResultOf(console, Request(71, {0})), 1);

  // The alarm block; a silent UPS adds the communication failure.
  const auto alarms = Ask(console, Request(226, Pattern(1084)));
  ASSERT_TRUE(alarms);
  const auto before = alarms->payload();
  ASSERT_EQ(before.size(), 1084u);
  EXPECT_EQ(before[55] & 0x10, 0);
  // The number of active entries. Their times stand from byte 56 on, four bytes each, which leaves
  // room for 256 of them before this word at 1080.
  const std::uint16_t count = fields::ReadU16(before.data(), 1080);

  ups_->Kill();
  // Kept outside the lambda so that the checks below see the very reply that met the condition.
  std::vector<std::uint8_t> after;
  ASSERT_TRUE(WaitUntil(
      [&] {
        const auto reply = Ask(console, Request(226, Pattern(1084)), 1000);
        if (!reply) return false;
        after = reply->payload();
        // The size is tested first, as a shorter reply may have no byte 55.
        return after.size() == 1084 && (after[55] & 0x10) != 0;
      },
      30))
      << temp_.DiagLogText();
  EXPECT_EQ(fields::ReadU16(after.data(), 1080), count + 1);
  // The new entry is the last one, at index count: with one alarm before, its time is at 56 + 4 =
  // 60. The tolerance covers the wait of up to 30 seconds above.
  EXPECT_NEAR(fields::ReadU32(after.data(), 56 + 4u * count), Now(), 30);
  // The link thread answers between its connect attempts.
  state = Ask(console, Request(163, Pattern(512)), 30000);
  ASSERT_TRUE(state);
  // The same word that was below 5 while the simulator ran.
  EXPECT_EQ(state->U16(84 + 4), 5) << "no UPS communication";
}

// The console reads and sets the measurement log of a controller whose
// log thread reads the simulator: settings with the zone, a change that
// takes a sample at once, and the records with the meters x 100.
TEST_F(TelegramBodiesE2eTest, TheMeasurementLogOfAControllerAgainstTheSimulator) {
  hx5test::PtyLine line(/*inheritable=*/true);
  ASSERT_TRUE(hx5::RegistryStore().SetString(hx5::kSerialPortsKey, "COM1", line.slavePath()));
  SetUpHost(3284, kOwnAddress);
  Config::InstallerChoices choices;
  choices.role = Config::kController;
  choices.communicationType = Config::kXcpLink;
  choices.upsPort = "COM1";
  choices.groupName = "TEST";
  WriteConfig(choices);
  WriteDataFiles(0);
  ups_ = std::make_unique<hx5test::UpssimProcess>(temp_.base(), std::vector<std::string>{"--baud", "9600"},
                                                  line.master());
  ASSERT_TRUE(ups_->Started());
  for (const char* command : {"meter 57 230.0", "meter 34 54.32", "metermap 63 1", "meter 63 -3.5"}) {
    ASSERT_EQ(ups_->Control(command), "ok") << command;
  }
  StartAgent();
  TelegramPeer console("127.0.0.1");
  ASSERT_TRUE(WaitUntilAnswering(console, 13, 2, 60)) << temp_.DiagLogText();

  // Not signed on: the log's settings and files stay as they are.
  const auto settings = [](std::int32_t rate, std::int32_t days) {
    // Rate and days are signed but travel as 32-bit words, so a rate of -1 goes out as 0xFFFFFFFF.
    std::vector<std::uint8_t> payload(96, 0);
    fields::WriteU32(payload.data(), 0, static_cast<std::uint32_t>(rate));
    fields::WriteU32(payload.data(), 4, static_cast<std::uint32_t>(days));
    return payload;
  };
  EXPECT_EQ(ResultOf(console, Request(90, settings(1, 7))), 3);
  EXPECT_EQ(ResultOf(console, Request(91)), 3);

  Authenticate(console);
  // Taken before the change, so that the sample the change causes cannot be older than the start
  // of the search below.
  const std::time_t before = std::time(nullptr);
  ASSERT_EQ(ResultOf(console, Request(90, settings(1, 7))), 0) << temp_.DiagLogText();
  // Each pair departs from the accepted 1 and 7 in one value only, so that value is what gets it
  // refused.
  for (const auto& [rate, days] : std::vector<std::pair<std::int32_t, std::int32_t>>{{60, 7}, {1, 10000}, {-1, 7}}) {
    EXPECT_EQ(ResultOf(console, Request(90, settings(rate, days))), 3) << rate << ", " << days;
  }
  // Also shows that the three refused changes left the accepted settings in place.
  const auto read = Ask(console, Request(89, std::vector<std::uint8_t>(96, 0)));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->result(), 0);
  EXPECT_EQ(fields::ReadU32(read->payload().data(), 0), 1u) << "rate";
  EXPECT_EQ(fields::ReadU32(read->payload().data(), 4), 7u) << "days";
  // The name fills the rest of the payload: 16 + 80 = 96.
  EXPECT_FALSE(fields::ReadText(read->payload().data(), 16, 80).empty()) << "the zone's name";

  // The sample the change took, among the notes it wrote.
  const auto sampleAmong = [](const ReceivedDatagram& reply) -> std::optional<std::array<std::int32_t, 6>> {
    const std::vector<std::uint8_t> payload = reply.payload();  // a copy: keep it while reading
    const std::uint32_t count = fields::ReadU32(payload.data(), 4);
    // A record is 28 bytes behind an 8-byte head, so 20 of them fill 568 bytes. The count in the
    // reply is not relied on alone: record r is read only if its end, 8 + 28 * (r + 1), lies
    // within the payload.
    for (std::uint32_t r = 0; r < count && r < 20 && 8 + 28 * (r + 1) <= payload.size(); ++r) {
      const std::uint8_t* record = payload.data() + 8 + 28 * r;
      std::array<std::int32_t, 6> values{};
      // Six values follow the record's first four bytes: 4 + 6 * 4 = 28.
      for (int v = 0; v < 6; ++v) values[v] = static_cast<std::int32_t>(fields::ReadU32(record, 4 + 4 * v));
      // Meter 57 at 230.0, times 100, tells the sample from the notes.
      if (values[0] == 23000) return values;
    }
    return std::nullopt;
  };
  std::optional<std::array<std::int32_t, 6>> sample;
  // The log thread may write the sample only after the change has been answered, so the records
  // are asked for again until it appears.
  for (int attempt = 0; attempt < 50 && !sample; ++attempt) {
    std::vector<std::uint8_t> from(568, 0);
    fields::WriteU32(from.data(), 0, static_cast<std::uint32_t>(before - 1));
    const auto records = Ask(console, Request(92, from));
    ASSERT_TRUE(records);
    EXPECT_EQ(records->result(), 0);
    sample = sampleAmong(*records);
    if (!sample) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(sample) << temp_.DiagLogText();
  // Meter 34 is 54.32; it is kept to one decimal, 54.3, and then taken times 100.
  EXPECT_EQ((*sample)[2], 5430) << "battery";
  // Meter 63 is -3.5, which becomes -4 and then -400.
  EXPECT_EQ((*sample)[5], -400) << "temperature, rounded to whole degrees";
}

TEST_F(TelegramBodiesE2eTest, AccessCodesAndShutdownTimingsOfAController) {
  SetUpHost(3282, kOwnAddress);
  Config::InstallerChoices choices;
  choices.role = Config::kController;
  choices.communicationType = 0;  // no UPS: requests are taken at once
  choices.groupName = "TEST";
  WriteConfig(choices);
  WriteDataFiles(30);
  StartAgent();
  TelegramPeer console("127.0.0.1");
  ASSERT_TRUE(WaitUntilAnswering(console, 36, 0, 30)) << temp_.DiagLogText();

  // The targeted requests only check the code: the sender names no manager
  // entry, so entry 0's code counts.
  struct Code {
    std::uint8_t id;
    std::size_t size;
    const char* code;
    std::uint8_t result;
  };
  // A wrong code gives 8 and the right one 0, although this console has not signed on yet.
  for (const Code& c : {Code{160, 58, "wrong", 8}, Code{161, 58, "wrong", 8}, Code{162, 56, "wrong", 8},
                        Code{160, 58, "ups", 0}, Code{161, 58, "ups", 0}, Code{162, 56, "ups", 0}}) {
    TelegramDraft draft = Request(c.id, WithCode(Pattern(c.size), 4, c.code));
    draft.sender = "console-nowhere";
    const auto reply = Ask(console, draft);
    ASSERT_TRUE(reply) << int(c.id);
    EXPECT_EQ(reply->result(), c.result) << int(c.id) << " " << c.code;
    // The payload comes back unchanged in both cases; only the result tells them apart.
    EXPECT_EQ(reply->payload(), draft.payload) << int(c.id);
  }
  // Nothing was started, and the log holds no code.
  EXPECT_EQ(temp_.DiagLogText().find("Control: shutdown command"), std::string::npos);
  ResetSystemInfoCache();
  std::size_t checked = 0;
  for (const auto& entry : hx5test::ReadTelegramRecords(0x11)) {
    const std::uint8_t id = hx5test::ImageId(entry);
    // The log also holds the pings sent while the agent was starting.
    if (id < 160 || id > 162) continue;
    const auto payload = hx5test::ImagePayload(entry);
    ASSERT_GE(payload.size(), 54u);
    // Bytes 4 to 53 are where the code was sent. Neither the filler nor a correct reply zeroes
    // them, so the zeros come from the logging.
    EXPECT_TRUE(std::all_of(payload.begin() + 4, payload.begin() + 54, [](std::uint8_t b) { return b == 0; }));
    ++checked;
  }
  // Without this count an empty log would pass the loop above.
  EXPECT_EQ(checked, 12u) << "six requests and their replies";

  // Segment 1 holds 30 members: two parts.
  struct Part {
    std::uint16_t segment;
    std::uint16_t part;
    std::size_t payload;
    std::uint16_t records;
  };
  // A part has 12 bytes ahead of its records of 140 bytes: 12 + 28 * 140 = 3932, and the two
  // members left over make 12 + 2 * 140 = 292. Segment 9 is not set up and gives an empty but
  // successful reply.
  for (const Part& p : {Part{1, 0, 3932, 28}, Part{1, 1, 292, 2}, Part{9, 0, 0, 0}, Part{0xFFFF, 0, 152, 1}}) {
    SCOPED_TRACE(testing::Message() << "segment " << p.segment << ", part " << p.part);
    std::vector<std::uint8_t> request(8, 0);
    fields::WriteU16(request.data(), 0, p.segment);
    // The part number belongs in the header, at 80, so the datagram is built first and then
    // patched.
    const std::vector<std::uint8_t> bytes = [&] {
      auto datagram = hx5test::BuildDatagram(Request(180, request));
      fields::WriteU16(datagram.data(), 80, p.part);
      return datagram;
    }();
    ASSERT_TRUE(console.Send(address_, port_, bytes));
    const auto reply = console.Receive(5000);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->id(), 180);
    EXPECT_EQ(reply->result(), 0);
    EXPECT_EQ(reply->U16(82), p.payload);
    // An empty reply ends before the record count at payload byte 10.
    if (p.payload == 0) continue;
    EXPECT_EQ(reply->U16(84 + 10), p.records);
    if (p.segment == 1 && p.part == 0) {
      // Parts count from 0, so 1 stands for two parts.
      EXPECT_EQ(reply->U16(78), 1) << "the last part's number";
    }
  }

  // The shutdown delay of device 0, set and read back by an authenticated
  // console.
  EXPECT_EQ(ResultOf(console, Request(12, {0x59, 0x01})), 3) << "not authenticated";
  EXPECT_EQ(ResultOf(console, Request(90, std::vector<std::uint8_t>(96, 0))), 3);
  EXPECT_EQ(ResultOf(console, Request(91)), 3);
  // The right codes sent with 160 to 162 did not sign the console on, as the refusals just above
  // show.
  Authenticate(console);
  EXPECT_EQ(ResultOf(console, Request(12, {0x59, 0x01})), 0);
  const auto delay = Ask(console, Request(11, {0, 0}));
  ASSERT_TRUE(delay);
  // The two bytes sent, low byte first. The value needs both of them, so a lost high byte would
  // show.
  EXPECT_EQ(delay->U16(84), 0x159);
}

TEST_F(TelegramBodiesE2eTest, AMemberAnswersOnlyItsControllers) {
  SetUpHost(3283, "127.0.0.4");
  Config::InstallerChoices choices;
  choices.role = Config::kMember;
  choices.controllerAddresses[0] = "127.0.0.3";
  choices.controllerPorts[0] = 3283;
  choices.controllerAddresses[1] = "127.0.0.2";
  choices.controllerPorts[1] = 3283;
  WriteConfig(choices);
  StartAgent();
  TelegramPeer console("127.0.0.1");
  TelegramDraft ping = Request(36);
  ping.addresseeKind = 0x13;
  bool up = false;
  // A loop of its own, because WaitUntilAnswering cannot set the addressee kind a member needs.
  for (int attempt = 0; attempt < 60 && !up; ++attempt) up = Ask(console, ping, 500).has_value();
  ASSERT_TRUE(up) << temp_.DiagLogText();

  // The sender named in the telegram is independent of the socket it leaves from, which lets a
  // peer on another address name a real controller.
  const auto fromController = [&](const std::string& controller, std::uint8_t id, std::vector<std::uint8_t> payload) {
    TelegramDraft draft = Request(id, std::move(payload));
    draft.senderKind = 0x11;
    draft.sender = controller;
    draft.addresseeKind = 0x13;
    return draft;
  };
  const auto codeRequest = [&](const std::string& controller, const std::string& code) {
    return fromController(controller, 140, WithCode(Pattern(100), 50, code));
  };
  const auto storedCodes = [&] {
    Config stored;
    // Read anew on each call, since it is the agent's process that changes the file.
    stored.ReadFile();
    std::vector<std::string> codes;
    for (int i = 0; i < 4; ++i) codes.push_back(AccessCodeText(stored.GetAccessCodeRecord(i).data()));
    return codes;
  };

  // A stranger on another address gets nothing and changes nothing.
  TelegramPeer stranger("127.0.0.9");
  const auto codesBefore = storedCodes();
  // The stranger's ping is answered, so the empty list means that the telegram was dropped and not
  // that the agent was down.
  EXPECT_TRUE(ExchangeThenPing(stranger, fromController("127.0.0.2", 0, Pattern(497))).empty());
  EXPECT_TRUE(ExchangeThenPing(stranger, codeRequest("127.0.0.2", "stolen")).empty());
  EXPECT_EQ(storedCodes(), codesBefore);

  TelegramPeer controller("127.0.0.2");
  // The same telegram as the stranger's, now from the address it names; the source address is the
  // only difference.
  const auto node = controller.Ask(address_, port_, fromController("127.0.0.2", 0, Pattern(497)));
  ASSERT_TRUE(node);
  EXPECT_EQ(node->result(), 0);
  // A header of 84 bytes and the payload of 497.
  ASSERT_EQ(node->bytes.size(), 581u);
  const auto payload = node->payload();
  EXPECT_EQ(payload[0], '*');
  EXPECT_EQ(fields::ReadText(payload.data(), 75, 25), "ZEDude Ver 2.86");
  EXPECT_EQ(payload[101], 2);
  // The first configured controller, although the second one asks. The port follows as text
  // directly behind the 32 bytes of the address.
  EXPECT_EQ(fields::ReadText(payload.data(), 203, 32), "127.0.0.3");
  EXPECT_EQ(fields::ReadText(payload.data(), 235, 5), "3283");
  EXPECT_EQ(payload[496], 4);

  const auto stored = controller.Ask(address_, port_, codeRequest("127.0.0.2", "from-controller"));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->result(), 0);
  // The code goes to the entry of the controller that sent it, number 1. Polled because the file
  // may be written only after the reply.
  ASSERT_TRUE(WaitUntil([&] { return storedCodes()[1] == "from-controller"; }, 10)) << temp_.DiagLogText();
  EXPECT_EQ(storedCodes()[0], codesBefore[0]);
}

}  // namespace

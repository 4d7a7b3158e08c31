// A console manages a running controller service (hx5agent as a process
// of its own, no UPS): after it signs on with the access code it sends the
// shutdown timings of both load segments in parts, removes a member's
// record and registers a domain monitor; the service answers each and
// keeps what it applied in its files. A broken timing series and a removal
// that names another member change nothing.
#include <signal.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/records/access_code_text.h"
#include "common/records/config_data.h"
#include "common/records/group_data.h"
#include "common/records/load_object.h"
#include "common/records/record_fields.h"
#include "common/records/segment_data.h"
#include "common/system_info.h"
#include "platform/registry.h"
#include "support/agent_process.h"
#include "support/child_process.h"
#include "support/eventually.h"
#include "support/port_lock.h"
#include "support/telegram_peer.h"
#include "support/temp_root.h"

namespace {

namespace fields = hx5::fields;
using hx5test::ReceivedDatagram;
using hx5test::TelegramPeer;
using hx5test::TelegramDraft;
using Bytes = std::vector<std::uint8_t>;
using Config = CHx5mConfigData;

constexpr char kOwnAddress[] = "127.0.0.2";
constexpr std::uint16_t kPort = 3295;
constexpr std::uint16_t kConsoleKind = 0x12;
constexpr std::uint16_t kSetupKind = 0x51;

// Waits up to `seconds` for pred.
template <class Pred>
bool Within(int seconds, Pred pred) {
  return hx5test::Eventually(pred, std::chrono::seconds(seconds));
}

class ManagementE2eTest : public testing::Test {
 protected:
  void SetUp() override {
    portLock_ = std::make_unique<hx5test::PortLock>(kPort);
    temp_.WriteRootFile("etc/services", "hx5um " + std::to_string(kPort) + "/udp\n");
    hx5::RegistryStore store;
    ASSERT_TRUE(store.SetString(hx5::kProductKey, "My IP", kOwnAddress));
    ASSERT_TRUE(store.SetDword(hx5::kProductKey, "InstallType", 1));
    ResetSystemInfoCache();
    Config config;
    Config::InstallerChoices choices;
    choices.role = Config::kController;
    choices.communicationType = 0;  // no UPS: requests are taken at once
    choices.groupName = "TEST";
    config.SetInstallerValues(choices);
    ASSERT_TRUE(config.WriteFile());
    WriteDataFiles();
    agent_ = hx5test::StartAgent(temp_);
    ASSERT_TRUE(agent_->Started());
  }
  void TearDown() override {
    if (agent_ && agent_->IsRunning()) {
      agent_->Signal(SIGTERM);
      agent_->WaitForExit(20000);
    }
  }

  // The controller and members "198.51.100.21" and "198.51.100.22" on
  // segment 0; segments 0 and 1 in use.
  void WriteDataFiles() {
    CLoadObject devices;
    devices.SetDefaults();
    const char* keys[] = {"", "198.51.100.21", "198.51.100.22"};
    for (int slot = 0; slot < 3; ++slot) {
      std::uint8_t* record = devices.GetDevice(slot);
      const std::uint16_t kind = slot == 0 ? CLoadObject::kNodeKindController : CLoadObject::kNodeKindMember;
      fields::WriteU16(record, CLoadObject::kIndexField, static_cast<std::uint16_t>(slot));
      fields::WriteU16(record, CLoadObject::kInUseField, 1);
      fields::WriteU16(record, CLoadObject::kDeviceTypeField, kind);
      fields::WriteU16(record, CLoadObject::kNodeKindField, kind);
      fields::WriteU16(record, CLoadObject::kSegmentField, 0);
      fields::WriteU16(devices.GetDeviceTiming(slot), CLoadObject::kTimingIndexField, static_cast<std::uint16_t>(slot));
      if (slot > 0) {
        devices.SetDeviceKey(slot, keys[slot]);
        devices.SetKeyInUse(slot, true);
      }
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
    fields::WriteU16(group.Data(), CHx5mGroupData::kGroupMarkerField, 0);
    ASSERT_TRUE(group.WriteFile());
  }

  std::optional<ReceivedDatagram> Ask(TelegramPeer& peer, std::uint8_t id, const Bytes& payload,
                                      std::uint16_t senderKind = kConsoleKind, const std::string& sender = "127.0.0.1",
                                      std::uint16_t part = 0, std::uint16_t lastPart = 0, std::uint32_t waitMs = 5000) {
    TelegramDraft draft;
    draft.id = id;
    draft.addressee = kOwnAddress;
    draft.senderKind = senderKind;
    draft.sender = sender;
    draft.payload = payload;
    Bytes datagram = hx5test::BuildDatagram(draft);
    fields::WriteU16(datagram.data(), 78, lastPart);
    fields::WriteU16(datagram.data(), 80, part);
    if (!peer.Send(kOwnAddress, kPort, datagram)) return std::nullopt;
    while (auto reply = peer.Receive(waitMs)) {
      if (reply->id() == id) return reply;
    }
    return std::nullopt;
  }
  int Result(TelegramPeer& peer, std::uint8_t id, const Bytes& payload, std::uint16_t part = 0,
             std::uint16_t lastPart = 0) {
    const auto reply = Ask(peer, id, payload, kConsoleKind, "127.0.0.1", part, lastPart);
    return reply ? reply->result() : -1;
  }

  static Bytes TimingPart(std::uint16_t segment, std::uint16_t delay, const std::vector<int>& indexes, std::uint8_t fill) {
    Bytes payload(12 + 140 * indexes.size(), 0);
    fields::WriteU16(payload.data(), 0, segment);
    fields::WriteU16(payload.data(), 4, delay);
    fields::WriteU16(payload.data(), 10, static_cast<std::uint16_t>(indexes.size()));
    for (std::size_t i = 0; i < indexes.size(); ++i) {
      std::uint8_t* record = payload.data() + 12 + 140 * i;
      std::memset(record, fill, 140);
      fields::WriteU16(record, 0, static_cast<std::uint16_t>(indexes[i]));
    }
    return payload;
  }

  // The device table and schedule as the service last saved them.
  static std::unique_ptr<CLoadObject> SavedDevices() {
    auto devices = std::make_unique<CLoadObject>();
    devices->ReadFile();
    return devices;
  }
  static std::unique_ptr<CSegmentData> SavedSegments() {
    auto segments = std::make_unique<CSegmentData>();
    segments->ReadFile();
    return segments;
  }

  hx5test::TempRoot temp_;
  std::unique_ptr<hx5test::PortLock> portLock_;
  std::unique_ptr<hx5test::ChildProcess> agent_;
};

TEST_F(ManagementE2eTest, AConsoleSendsTimingsRemovesAMemberAndRegistersADomainMonitor) {
  TelegramPeer console("127.0.0.1");
  ASSERT_TRUE(Within(30, [&] { return Ask(console, 36, {}, kConsoleKind, "127.0.0.1", 0, 0, 200).has_value(); }))
      << temp_.DiagLogText();

  // Not signed on: refused, nothing changes.
  EXPECT_EQ(Result(console, 181, TimingPart(0, 5, {1}, 0x44)), 3);
  ASSERT_EQ(Result(console, 111, Bytes(160, 0)), 0);
  Bytes check(104, 0);
  const auto wrong = ScrambledAccessCodeRecord("wrong");
  std::memcpy(check.data() + 54, wrong.data(), wrong.size());
  EXPECT_EQ(Result(console, 123, check), 3);
  const auto code = ScrambledAccessCodeRecord("ups");
  std::memcpy(check.data() + 54, code.data(), code.size());
  ASSERT_EQ(Result(console, 123, check), 0);

  // A series broken by a segment that does not exist is not applied, nor
  // are the parts after it.
  EXPECT_EQ(Result(console, 181, TimingPart(0, 5, {1}, 0x77), 0, 0), 0);
  EXPECT_EQ(Result(console, 181, TimingPart(70, 5, {2}, 0x77), 0, 0), 3);
  EXPECT_EQ(Result(console, 181, TimingPart(1, 6, {2}, 0x77), 0, 0), 3);

  // Three parts for two segments: member 2 moves to segment 1.
  EXPECT_EQ(Result(console, 181, TimingPart(0, 5, {1}, 0x44), 0, 1), 0);
  EXPECT_EQ(Result(console, 181, TimingPart(0, 5, {}, 0x44), 1, 1), 0);
  EXPECT_EQ(Result(console, 181, TimingPart(1, 6, {2}, 0x55), 0, 0), 0);
  // Segment 0 keeps devices: its own countdown is never (1000).
  ASSERT_TRUE(Within(5, [&] {
    return SavedDevices()->GetDeviceSegment(2) == 1 && SavedSegments()->GetPowerFailDelay(0) == 1000;
  })) << temp_.DiagLogText();
  const auto devices = SavedDevices();
  EXPECT_EQ(devices->GetDeviceTiming(1)[20], 0x44);
  EXPECT_EQ(devices->GetDeviceTiming(2)[20], 0x55);
  EXPECT_EQ(devices->GetDeviceTiming(0)[20], 0) << "the controller was not listed";

  // A removal is refused unless it names the member that asks.
  TelegramPeer member("127.0.0.1");
  const auto removal = [](const std::string& key) {
    Bytes payload(70, 0);
    std::memcpy(payload.data() + 32, key.data(), key.size());
    return payload;
  };
  auto reply = Ask(member, 130, removal("198.51.100.22"), kSetupKind, "198.51.100.21");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->result(), 3);
  // The notice of the new timings holds the management slot until it is
  // told: meanwhile a removal is answered busy (16) and changes nothing.
  ASSERT_TRUE(Within(90, [&] {
    reply = Ask(member, 130, removal("198.51.100.21"), kSetupKind, "198.51.100.21");
    return reply && reply->result() != 16;
  }));
  EXPECT_EQ(reply->result(), 0);
  // Saved once the notice of the change has run, which a loaded machine
  // may take a while to do.
  ASSERT_TRUE(Within(90, [&] { return SavedDevices()->FindDeviceByName("198.51.100.21") < 0; }))
      << temp_.DiagLogText();
  EXPECT_GT(SavedDevices()->FindDeviceByName("198.51.100.22"), 0);

  // A domain monitor registered by the console.
  Bytes registration(84, 0);
  fields::WriteU16(registration.data(), 4, 1);
  fields::WriteU16(registration.data(), 6, 3);
  std::memcpy(registration.data() + 10, "127.0.0.3", 9);
  fields::WriteU32(registration.data(), 76, 4444);
  ASSERT_EQ(Result(console, 175, registration), 0);
  ASSERT_TRUE(Within(5, [&] {
    Config saved;
    return saved.ReadFile() && saved.GetU16(Config::kManagerNodeKindField) == Config::kManagedByDomainMonitor &&
           saved.GetManagerAddress(0) == "127.0.0.3" && saved.GetManagerPort(0) == 4444;
  })) << temp_.DiagLogText();
  EXPECT_NE(temp_.DiagLogText().find("registered the domain monitor 127.0.0.3 port 4444"), std::string::npos);
}

}  // namespace

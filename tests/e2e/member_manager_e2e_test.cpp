// A controller's side of its members end to end: hx5agent as a controller
// on 127.0.0.2 and a scripted member on 127.0.0.5 that reports (35) and
// answers what the controller's member-management sequence asks. The
// device table is read through the status monitor's IPC (2225).
#include <grp.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>  // also the clocks: <chrono> itself does not compile for CP932
#include <vector>

#include <gtest/gtest.h>

#include "common/records/config_data.h"
#include "common/records/load_object.h"
#include "common/records/record_fields.h"
#include "common/system_info.h"
#include "platform/loopback_udp.h"
#include "platform/registry.h"
#include "support/agent_process.h"
#include "support/child_process.h"
#include "support/fake_status_monitor.h"
#include "support/iif_log_reader.h"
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

constexpr char kController[] = "127.0.0.2";
constexpr char kMember[] = "127.0.0.5";
constexpr char kSetUpId[] = "000000000001HOSTTEST0042";
constexpr std::uint16_t kControllerKind = 0x11;
constexpr std::size_t kUpsRecordSize = 1328;
constexpr std::size_t kLinkStateByte = 1319;
constexpr unsigned char kEventLost = 8;
constexpr unsigned char kEventRestored = 9;

std::uint16_t FreeUdpPort() {
  hx5::LoopbackUdpSocket probe;
  if (probe.Open(0) != 0) return 0;
  return probe.LocalPort();
}

// The member's device in a table image: its slot, -1 when absent.
int SlotOfKey(const std::vector<std::uint8_t>& table, const std::string& key) {
  if (table.size() < CLoadObject::kDataLength) return -1;
  for (int slot = 0; slot < CLoadObject::kMaxDevices; ++slot) {
    const std::uint8_t* record = table.data() + CLoadObject::kRecordSize * slot;
    if (fields::ReadU16(record, CLoadObject::kInUseField) == 0) continue;
    if (fields::ReadText(table.data() + CLoadObject::kKeysOffset + CLoadObject::kKeySize * slot, 0,
                         CLoadObject::kKeySize) == key) {
      return slot;
    }
  }
  return -1;
}

struct Device {
  std::uint16_t kind = 0;
  std::uint16_t state = 0;
  std::string address;
};

class MemberManagerE2eTest : public testing::Test {
 protected:
  MemberManagerE2eTest() {
    ipcPort_ = FreeUdpPort();
    port_ = FreeUdpPort();
    temp_.WriteRootFile("etc/services",
                        "hx5umb " + std::to_string(ipcPort_) + "/udp\nhx5um " + std::to_string(port_) + "/udp\n");
    hx5::RegistryStore store;
    store.SetString(hx5::kProductKey, "My IP", kController);
    store.SetDword(hx5::kProductKey, "InstallType", 1);
    store.SetString(hx5::kProductKey, "SetUpID", kSetUpId);
    if (geteuid() != 0) {
      // The monitor is this user: make it an operator.
      if (const group* own = getgrgid(getegid())) store.SetString(hx5::kProductKey, "OperatorGroup", own->gr_name);
    }
    ResetSystemInfoCache();
  }
  ~MemberManagerE2eTest() override {
    monitor_.reset();
    if (agent_ && agent_->IsRunning()) {
      agent_->Signal(SIGTERM);
      if (!agent_->WaitForExit(20000)) agent_->Signal(SIGKILL);
    }
    agent_.reset();
    ups_.reset();
  }

  // A controller without a UPS answers as soon as it runs; one with the
  // simulator once it has read the UPS.
  void StartController(bool withUps = false) {
    Config::InstallerChoices choices;
    choices.role = Config::kController;
    choices.communicationType = 0;
    choices.groupName = "TEST";
    if (withUps) {
      line_ = std::make_unique<hx5test::PtyLine>(/*inheritable=*/true);
      ASSERT_TRUE(hx5::RegistryStore().SetString(hx5::kSerialPortsKey, "COM1", line_->slavePath()));
      choices.communicationType = Config::kXcpLink;
      choices.upsPort = "COM1";
      ups_ = std::make_unique<hx5test::UpssimProcess>(temp_.base(), std::vector<std::string>{"--baud", "9600"},
                                                      line_->master());
      ASSERT_TRUE(ups_->Started());
    }
    Config config;
    config.SetInstallerValues(choices);
    ASSERT_TRUE(config.WriteFile());
    agent_ = hx5test::StartAgent(temp_);
    ASSERT_TRUE(agent_->Started());
    TelegramPeer console("127.0.0.1");
    TelegramDraft ping;
    ping.id = 36;
    ping.addressee = kController;
    bool answering = false;
    for (int attempt = 0; attempt < 120 && !answering; ++attempt) {
      answering = console.Ask(kController, port_, ping, 500).has_value();
    }
    ASSERT_TRUE(answering) << temp_.DiagLogText();
    monitor_ = std::make_unique<hx5test::FakeStatusMonitor>();
    ASSERT_TRUE(monitor_->IsOpen());
    std::optional<hx5test::FakeStatusMonitor::Record> registered;
    for (int attempt = 0; attempt < 20 && !registered; ++attempt) registered = monitor_->Register(500);
    ASSERT_TRUE(registered) << temp_.DiagLogText();
  }

  // What the member says: its name is its address.
  TelegramDraft FromMember(std::uint8_t id, std::vector<std::uint8_t> payload, std::uint8_t result = 0xFF) const {
    return hx5test::MemberTelegram(kController, kMember, id, std::move(payload), result);
  }
  bool Report(TelegramPeer& member) { return member.Send(kController, port_, FromMember(35, std::vector<std::uint8_t>(70, 0))); }

  // Answers the controller's requests as a member does, with the payload
  // back (the node information with a name), until a UPS record has been
  // answered; the datagrams that came, in order.
  std::vector<ReceivedDatagram> AnswerUntilUpsRecord(TelegramPeer& member, std::uint32_t waitMs) {
    std::vector<ReceivedDatagram> came;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (std::chrono::steady_clock::now() < deadline) {
      auto datagram = member.Receive(500);
      if (!datagram) continue;
      came.push_back(*datagram);
      if (datagram->result() != 0xFF) continue;
      std::vector<std::uint8_t> payload = datagram->payload();
      if (datagram->id() == 0 && payload.size() >= 50) std::strcpy(reinterpret_cast<char*>(payload.data()), "*MEMBER-PC(Linux)");
      member.Send(kController, port_, FromMember(datagram->id(), payload, 0));
      if (datagram->id() == 141) return came;
    }
    return came;
  }

  std::optional<Device> MemberDevice() {
    const auto table = monitor_->Ask(2225, {}, 2028);
    if (!table) return std::nullopt;
    const int slot = SlotOfKey(table->data, kMember);
    if (slot < 0) return std::nullopt;
    const std::uint8_t* record = table->data.data() + CLoadObject::kRecordSize * slot;
    return Device{fields::ReadU16(record, CLoadObject::kNodeKindField), fields::ReadU16(record, CLoadObject::kStateField),
                  fields::ReadText(record, CLoadObject::kAddressField, CLoadObject::kAddressSize)};
  }
  // Waits for the member's device in that state.
  bool WaitForState(std::uint16_t state, int seconds) {
    for (int i = 0; i < seconds * 10; ++i) {
      const auto device = MemberDevice();
      if (device && device->state == state) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  // Communication-event records of the member's state changes.
  int CountLogEvents(unsigned char event) {
    ResetSystemInfoCache();
    int count = 0;
    for (const auto& entry : hx5test::ReadIifLogEntries(kControllerKind)) {
      if (entry.event == event) ++count;
    }
    return count;
  }

  hx5test::TempRoot temp_;
  std::uint16_t ipcPort_ = 0;
  std::uint16_t port_ = 0;
  std::unique_ptr<hx5test::PtyLine> line_;
  std::unique_ptr<hx5test::UpssimProcess> ups_;
  std::unique_ptr<hx5test::ChildProcess> agent_;
  std::unique_ptr<hx5test::FakeStatusMonitor> monitor_;
};

TEST_F(MemberManagerE2eTest, AReportingMemberIsEnteredAndKeptSupplied) {
  StartController();
  TelegramPeer member(kMember);
  ASSERT_TRUE(member.IsOpen());
  ASSERT_TRUE(Report(member));
  const auto came = AnswerUntilUpsRecord(member, 15000);
  std::vector<int> order;
  for (const auto& datagram : came) order.push_back(datagram.id() * 1000 + datagram.result());
  // The answer to the report, then node information, timing, access code
  // and UPS record, each a request.
  const std::vector<int> expected = {35 * 1000, 0 * 1000 + 0xFF, 181 * 1000 + 0xFF, 140 * 1000 + 0xFF,
                                     141 * 1000 + 0xFF};
  ASSERT_EQ(order, expected) << temp_.DiagLogText();
  for (const auto& datagram : came) {
    EXPECT_EQ(datagram.U16(72), kControllerKind);
    EXPECT_EQ(datagram.Text(40), kController) << "named as the member named the controller";
    EXPECT_EQ(datagram.Text(6), kMember);
  }
  const auto upsRecord = came.back().payload();
  ASSERT_EQ(upsRecord.size(), kUpsRecordSize);
  EXPECT_EQ(upsRecord[kLinkStateByte], 0) << "no UPS link";
  EXPECT_EQ(came[2].U16(84 + 10), 1) << "one timing record";

  const auto device = MemberDevice();
  ASSERT_TRUE(device) << temp_.DiagLogText();
  EXPECT_EQ(device->kind, CLoadObject::kNodeKindMember);
  EXPECT_EQ(device->state, CLoadObject::kStateInContact);
  EXPECT_EQ(device->address, kMember);

  // Each later report brings a UPS record; a second report is not a
  // second sequence.
  ASSERT_TRUE(Report(member));
  const auto again = AnswerUntilUpsRecord(member, 5000);
  ASSERT_FALSE(again.empty());
  EXPECT_EQ(again.back().id(), 141);
  for (const auto& datagram : again) EXPECT_NE(datagram.id(), 0) << "the start-up exchange ran again";

  // Someone else on another address with the member's name: no answer, no
  // UPS record goes there, the member stays where it was.
  TelegramPeer other("127.0.0.6");
  ASSERT_TRUE(other.Send(kController, port_, FromMember(141, std::vector<std::uint8_t>(kUpsRecordSize, 0), 0)));
  EXPECT_FALSE(other.Receive(1000));
  EXPECT_EQ(MemberDevice()->address, kMember);

  // Nor does its report in the member's name take the member's place
  // while the member is in contact: refused, and nothing follows.
  TelegramPeer impostor("127.0.0.6", member.port());
  ASSERT_TRUE(impostor.IsOpen());
  const auto refused = impostor.Ask(kController, port_, FromMember(35, std::vector<std::uint8_t>(70, 0)));
  ASSERT_TRUE(refused) << temp_.DiagLogText();
  EXPECT_EQ(refused->result(), 3);
  EXPECT_FALSE(impostor.Receive(1000)) << "a telegram meant for the member went to the impostor";
  EXPECT_EQ(MemberDevice()->address, kMember);

  // The member ends its monitoring for a shutdown: state 20.
  ASSERT_TRUE(member.Send(kController, port_, FromMember(127, {1, 0, 0, 0, 19, 0})));
  ASSERT_TRUE(WaitForState(CLoadObject::kStateMonitoringEnded, 5)) << temp_.DiagLogText();
}

TEST_F(MemberManagerE2eTest, SearchAndQueryAreAnsweredWhereTheyCameFrom) {
  StartController();
  TelegramPeer tool("127.0.0.7");
  ASSERT_TRUE(tool.IsOpen());
  TelegramDraft search;
  search.id = 229;
  search.senderKind = 0x51;
  search.addressee = "";
  search.sender = "192.0.2.99";  // not where the search came from
  const auto found = tool.Ask(kController, port_, search);
  ASSERT_TRUE(found) << temp_.DiagLogText();
  EXPECT_EQ(found->result(), 0);
  const auto record = found->payload();
  ASSERT_EQ(record.size(), 180u);
  EXPECT_EQ(fields::ReadU16(record.data(), 0), 17);
  EXPECT_EQ(fields::ReadU16(record.data(), 6), port_);
  EXPECT_EQ(fields::ReadText(record.data(), 8, 32), std::string(" ") + kSetUpId);

  TelegramDraft query;
  query.id = 230;
  query.senderKind = 0x51;
  query.addressee = "";
  query.sender = "";
  for (const char* expected : {" 000000000001HOSTTEST0001", " 000000000001HOSTTEST0002"}) {
    const auto answer = tool.Ask(kController, port_, query);
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->payload().size(), 64u);
    EXPECT_EQ(fields::ReadText(answer->payload().data(), 0, 32), expected);
    EXPECT_EQ(fields::ReadText(answer->payload().data(), 32, 32), "TEST");
  }
  bool stored = false;
  for (int i = 0; i < 50 && !stored; ++i) {
    Config config;
    stored = config.ReadFile() && config.GetU16(Config::kLastMemberIdField) == 2;
    if (!stored) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(stored) << "the last number given is kept";

  // A query that names its identity gets it back and takes no number; one
  // addressed to another installation gets nothing.
  query.sender = " 000000000001HOSTTEST0777";
  const auto named = tool.Ask(kController, port_, query);
  ASSERT_TRUE(named);
  EXPECT_EQ(fields::ReadText(named->payload().data(), 0, 32), query.sender);
  query.addressee = " 000000000009OTHERPC0042";
  EXPECT_FALSE(tool.Ask(kController, port_, query, 1500));
}

// The member reads the controller's link to its UPS from byte 1319 of
// every UPS record.
TEST_F(MemberManagerE2eTest, TheUpsRecordTellsTheMemberThatTheLinkIsUp) {
  StartController(/*withUps=*/true);
  TelegramPeer member(kMember);
  ASSERT_TRUE(Report(member));
  const auto came = AnswerUntilUpsRecord(member, 15000);
  ASSERT_FALSE(came.empty());
  ASSERT_EQ(came.back().id(), 141) << temp_.DiagLogText();
  const auto record = came.back().payload();
  ASSERT_EQ(record.size(), kUpsRecordSize);
  EXPECT_EQ(record[kLinkStateByte], 1);
}

// About 80 seconds: the silence time-out is 65 s.
TEST_F(MemberManagerE2eTest, ASilentMemberIsLostAndComesBack) {
  StartController();
  TelegramPeer member(kMember);
  ASSERT_TRUE(Report(member));
  ASSERT_FALSE(AnswerUntilUpsRecord(member, 15000).empty());
  ASSERT_TRUE(WaitForState(CLoadObject::kStateInContact, 5));
  const int lostBefore = CountLogEvents(kEventLost);

  // Nothing from the member from now on.
  const auto silentSince = std::chrono::steady_clock::now();
  ASSERT_TRUE(WaitForState(CLoadObject::kStateCommunicationLost, 80)) << temp_.DiagLogText();
  const auto silence = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - silentSince);
  EXPECT_GE(silence.count(), 60);
  EXPECT_EQ(CountLogEvents(kEventLost), lostBefore + 1);

  // It reports again: a new sequence, and back in contact.
  while (member.Receive(10)) {
  }
  ASSERT_TRUE(Report(member));
  ASSERT_FALSE(AnswerUntilUpsRecord(member, 15000).empty());
  ASSERT_TRUE(WaitForState(CLoadObject::kStateInContact, 5)) << temp_.DiagLogText();
  EXPECT_EQ(CountLogEvents(kEventRestored), 1);
}

}  // namespace

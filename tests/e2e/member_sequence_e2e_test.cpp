// A member's service (a real hx5agent) finds its controllers and follows
// them, in a network namespace of the test's own so the controllers'
// standard port is free. The controllers are telegram peers of the test:
// the first answers the member's query and reports and sends it a UPS
// record; the second, also a controller of the member, passes for the
// first and is refused. The member learns the first controller's port and
// its own identity there into Membercnt.cfg, reports every few seconds and
// tells the controller when it stops.
#include <signal.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>  // also the clocks: <chrono> itself does not compile for CP932
#include <vector>

#include <gtest/gtest.h>

#include "common/records/config_data.h"
#include "platform/registry.h"
#include "support/agent_process.h"
#include "support/child_process.h"
#include "support/eventually.h"
#include "support/fake_status_monitor.h"
#include "support/network_namespace.h"
#include "support/telegram_peer.h"
#include "support/temp_root.h"

namespace {

using hx5test::ReceivedDatagram;
using hx5test::TelegramPeer;
using hx5test::TelegramDraft;

constexpr std::uint16_t kMemberPort = 3169;
constexpr std::uint16_t kControllerPort = 3069;  // where a member looks first
constexpr char kFirst[] = "127.0.0.3";
constexpr char kSecond[] = "127.0.0.4";
constexpr char kControllerIdentity[] = " CTL0003";

std::string MemberFile() {
  return std::string("#Configure Controller Setting Mode\r\n# 0:Set completion\r\n# 1:Unsetting\r\n#\r\n") +
         "SetLater=0\r\n"
         "\r\n#Configure Shutdown Control\r\n# 0:Priority Feed\r\n# 1:Priority Shutdown\r\n#\r\n"
         "ShutdownControl=1\r\n"
         "\r\n#\r\n#Configure Multi Controller's IP Address\r\n#\r\n"
         "IPAddress1=" + kFirst + "\r\nIPAddress2=" + kSecond + "\r\nIPAddress3=\r\nIPAddress4=\r\n"
         "\r\n#\r\n#MyID\r\n#\r\nMyID1=\r\nMyID2=\r\nMyID3=\r\nMyID4=\r\n"
         "\r\n#\r\n#ZEROvaduName\r\n#\r\nUGName1=\r\nUGName2=\r\nUGName3=\r\nUGName4=\r\n"
         "\r\n#\r\n#HostName\r\n#\r\nHostName1=\r\nHostName2=\r\nHostName3=\r\nHostName4=\r\n"
         "\r\n#\r\n#Port\r\n#\r\nPort1=\r\nPort2=\r\nPort3=\r\nPort4=\r\n";
}

std::string MemberRecord() {
  CHx5mConfigData record;
  CHx5mConfigData::InstallerChoices choices;
  choices.role = CHx5mConfigData::kMember;
  choices.controllerAddresses[0] = kFirst;
  choices.controllerAddresses[1] = kSecond;
  record.SetInstallerValues(choices);
  const auto bytes = record.Snapshot();
  return std::string(bytes.begin(), bytes.end());
}

// The next datagram of id (others are passed over), within waitMs.
std::optional<ReceivedDatagram> NextOf(TelegramPeer& peer, std::uint8_t id, std::uint32_t waitMs) {
  for (const ReceivedDatagram& d : peer.ReceiveUntil(id, waitMs)) {
    if (d.id() == id) return d;
  }
  return std::nullopt;
}

// What a controller's service sends a member.
TelegramDraft FromController(std::uint8_t id, std::uint8_t result, const std::string& sender, std::size_t size) {
  TelegramDraft draft;
  draft.id = id;
  draft.result = result;
  draft.senderKind = 0x11;
  draft.addresseeKind = 0x13;
  draft.addressee = kControllerIdentity;
  draft.sender = sender;
  draft.payload.assign(size, 0);
  return draft;
}

class MemberSequenceE2eTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ns_.ok()) << ns_.problem();
    temp_.WriteRootFile("etc/services", "hx5umb " + std::to_string(kMemberPort - 1) + "/udp\nhx5um " +
                                            std::to_string(kMemberPort) + "/udp\n");
    ASSERT_TRUE(hx5::RegistryStore().SetString(hx5::kProductKey, "SetUpID", "MEMBER0001"));
    temp_.WriteHomeFile("HX5Status.CFG", MemberRecord());
    temp_.WriteHomeFile("Membercnt.cfg", MemberFile());
  }
  void TearDown() override {
    if (agent_ && agent_->IsRunning()) agent_->Signal(SIGKILL);
  }

  void StartAgent() {
    agent_ = hx5test::StartAgent(temp_);
    ASSERT_TRUE(agent_->Started());
  }

  std::string Settings() const { return hx5test::ReadFileText(temp_.home() + "Membercnt.cfg"); }

  hx5test::ScopedNetworkNamespace ns_;
  hx5test::TempRoot temp_;
  std::unique_ptr<hx5test::ChildProcess> agent_;
};

TEST_F(MemberSequenceE2eTest, TheMemberFindsItsControllerReportsAndTakesUpsRecordsOnlyFromIt) {
  TelegramPeer first(kFirst, kControllerPort);
  TelegramPeer second(kSecond, kControllerPort);
  ASSERT_TRUE(first.IsOpen());
  ASSERT_TRUE(second.IsOpen());
  StartAgent();

  // The member asks its controller who it is.
  const auto query = NextOf(first, 230, 30000);
  ASSERT_TRUE(query) << temp_.DiagLogText();
  EXPECT_EQ(query->U16(38), 0x11);
  EXPECT_EQ(query->Text(6), kFirst);
  EXPECT_EQ(query->U16(72), 0x13);
  TelegramDraft answer = FromController(230, 0, kFirst, 64);
  std::memcpy(answer.payload.data(), kControllerIdentity, std::strlen(kControllerIdentity));
  std::memcpy(answer.payload.data() + 32, "GROUP3", 6);
  answer.addressee = query->Text(40);
  ASSERT_TRUE(first.Send(query->source, query->sourcePort, answer));

  // Then it reports with the identity it was given, every few seconds.
  for (int report = 0; report < 2; ++report) {
    const auto status = NextOf(first, 35, 12000);
    ASSERT_TRUE(status) << "report " << report << "\n" << temp_.DiagLogText();
    EXPECT_EQ(status->Text(40), kControllerIdentity);
    EXPECT_EQ(status->Text(6), kFirst);
    TelegramDraft reply = FromController(35, 0, kFirst, 70);
    ASSERT_TRUE(first.Send(status->source, status->sourcePort, reply));
  }
  ASSERT_TRUE(hx5test::Eventually([&] {
    const std::string settings = Settings();
    return settings.find("\r\nPort1=3069\r\n") != std::string::npos &&
           settings.find("\r\nMyID1=*CTL0003\r\n") != std::string::npos;
  })) << Settings();
  EXPECT_NE(Settings().find("\r\nPort2=\r\n"), std::string::npos) << "the silent controller taught nothing";

  // The status monitor sees the member running, its controllers named by
  // their addresses.
  hx5test::FakeStatusMonitor monitor;
  ASSERT_TRUE(monitor.IsOpen());
  ASSERT_TRUE(monitor.Register());
  monitor.StartPolling(500);
  const auto status = monitor.WaitForStatus(
      [](const hx5test::FakeStatusMonitor::Record& r) {
        return r.U32(0) == 4 && r.Text(1120, 32) == kFirst && r.Text(1120 + 512, 32) == kSecond &&
               r.Text(1120 + 1024, 32) == "-";
      },
      10000);
  EXPECT_TRUE(status) << (monitor.LatestStatus() ? monitor.LatestStatus()->Text(1120, 32) : "no status");
  monitor.StopPolling();

  // A UPS record from the controller is taken and answered ...
  const std::string member = query->source;
  const std::uint16_t memberPort = query->sourcePort;
  ASSERT_TRUE(first.Send(member, memberPort, FromController(141, 0xFF, kFirst, 1328)));
  const auto taken = NextOf(first, 141, 5000);
  ASSERT_TRUE(taken) << temp_.DiagLogText();
  EXPECT_EQ(taken->result(), 0);

  // ... the same from the other controller, passing for the first, is not.
  ASSERT_TRUE(second.Send(member, memberPort, FromController(141, 0xFF, kFirst, 1328)));
  ASSERT_TRUE(hx5test::Eventually([&] {
    return temp_.DiagLogText().find("Member: telegram 141 from 127.0.0.4:3069 names controller 1 (127.0.0.3) "
                                    "but does not come from it; dropped") != std::string::npos;
  })) << temp_.DiagLogText();
  EXPECT_FALSE(NextOf(second, 141, 1000)) << "no answer to the forger";

  // At its stop the member tells the controller it knows, three times.
  agent_->Signal(SIGTERM);
  int ended = 0;
  for (int i = 0; i < 3; ++i) {
    const auto notice = NextOf(first, 127, 10000);
    if (!notice) break;
    ++ended;
    EXPECT_EQ(notice->Text(40), kControllerIdentity);
    EXPECT_EQ(notice->U16(84 + 2), 1);
    EXPECT_EQ(notice->U16(84 + 4), 0x13);
  }
  EXPECT_EQ(ended, 3);
  EXPECT_EQ(agent_->Wait(), 0);
}

}  // namespace

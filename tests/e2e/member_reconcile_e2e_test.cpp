// A member's start-up reconciliation with its controllers, run as the
// start-up will run it (tests/drivers/member_reconcile_driver), against
// controllers that are processes of their own (tools/fake_controller) and a
// spoofer (telegram-peer), in a network namespace of the test's own so the
// controllers' fixed ports are free.
#include <signal.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/records/config_data.h"
#include "platform/registry.h"
#include "support/child_process.h"
#include "support/network_namespace.h"
#include "support/temp_root.h"

namespace {

using hx5test::ChildOptions;
using hx5test::ChildProcess;

constexpr char kMember[] = "127.0.0.1";
constexpr char kMemberPort[] = "3069";  // no services file: the default

// Membercnt.cfg as the installer writes it for a member of two controllers.
std::string MemberFile(const std::string& first, const std::string& firstPort, const std::string& second,
                       const std::string& secondPort) {
  return "#Configure Controller Setting Mode\r\n# 0:Set completion\r\n# 1:Unsetting\r\n#\r\n"
         "SetLater=0\r\n"
         "\r\n#Configure Shutdown Control\r\n# 0:Priority Feed\r\n# 1:Priority Shutdown\r\n#\r\n"
         "ShutdownControl=0\r\n"
         "\r\n#\r\n#Configure Multi Controller's IP Address\r\n#\r\n"
         "IPAddress1=" + first + "\r\nIPAddress2=" + second + "\r\nIPAddress3=\r\nIPAddress4=\r\n"
         "\r\n#\r\n#MyID\r\n#\r\nMyID1=\r\nMyID2=\r\nMyID3=\r\nMyID4=\r\n"
         "\r\n#\r\n#ZEROvaduName\r\n#\r\nUGName1=\r\nUGName2=\r\nUGName3=\r\nUGName4=\r\n"
         "\r\n#\r\n#HostName\r\n#\r\nHostName1=\r\nHostName2=\r\nHostName3=\r\nHostName4=\r\n"
         "\r\n#\r\n#Port\r\n#\r\nPort1=" + firstPort + "\r\nPort2=" + secondPort + "\r\nPort3=\r\nPort4=\r\n";
}

struct Controller {
  std::string address;
  std::uint16_t port = 0;
};

// A member's record as the installer writes it, with its controllers.
std::string MemberRecord(const std::vector<Controller>& controllers) {
  CHx5mConfigData record;
  CHx5mConfigData::InstallerChoices choices;
  choices.role = CHx5mConfigData::kMember;
  for (std::size_t i = 0; i < controllers.size(); ++i) {
    choices.controllerAddresses[i] = controllers[i].address;
    choices.controllerPorts[i] = controllers[i].port;
  }
  record.SetInstallerValues(choices);
  const auto bytes = record.Snapshot();
  return std::string(bytes.begin(), bytes.end());
}

std::string Entry(const std::string& record, int i) {
  const char* field = record.data() + 780 + 32 * i;
  return std::string(field, strnlen(field, 32));
}

std::uint16_t Port(const std::string& record, int i) {
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(record[942 + 2 * i]) |
                                    static_cast<std::uint8_t>(record[943 + 2 * i]) << 8);
}

// The datagrams a fake controller printed, as bytes.
std::vector<std::vector<std::uint8_t>> Received(const std::string& output) {
  std::vector<std::vector<std::uint8_t>> datagrams;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("recv ", 0) != 0) continue;
    const std::string hex = line.substr(line.find("hex=") + 4);
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
      bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    datagrams.push_back(std::move(bytes));
  }
  return datagrams;
}

std::string Text(const std::vector<std::uint8_t>& bytes, std::size_t offset, std::size_t size) {
  const char* field = reinterpret_cast<const char*>(bytes.data() + offset);
  return std::string(field, strnlen(field, size));
}

std::uint16_t U16(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  return static_cast<std::uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
}

class MemberReconcileE2eTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ns_.ok()) << ns_.problem();
    ASSERT_TRUE(hx5::RegistryStore().SetString(hx5::kProductKey, "My IP", kMember));
  }

  // A fake controller on address:port, ready once it printed its binding.
  std::unique_ptr<ChildProcess> StartController(const std::string& where, std::vector<std::string> rules) {
    std::vector<std::string> argv{hx5test::BinDir() + "/fake-controller", "--bind", where};
    argv.insert(argv.end(), rules.begin(), rules.end());
    auto controller = std::make_unique<ChildProcess>(argv, ChildOptions{.stdoutPipe = true});
    EXPECT_TRUE(controller->ReadOutput("bound " + where, 5000)) << controller->output();
    return controller;
  }

  // Ends a controller; everything it printed.
  static std::string Stop(ChildProcess& controller) {
    controller.Signal(SIGTERM);
    controller.ReadOutput("", 5000);
    controller.Wait();
    return controller.output();
  }

  std::unique_ptr<ChildProcess> StartMember() {
    return std::make_unique<ChildProcess>(
        std::vector<std::string>{hx5test::BinDir() + "/member_reconcile_driver"},
        ChildOptions{.stdoutPipe = true});
  }

  // Controller.log's lines without their time stamps.
  std::vector<std::string> LogLines() const {
    std::vector<std::string> lines;
    std::istringstream log(hx5test::ReadFileText(temp_.home() + "CONTROLLER/Controller.log"));
    std::string line;
    while (std::getline(log, line)) {
      EXPECT_TRUE(!line.empty() && line.back() == '\r') << "CR LF line ends";
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line.size() > 20 ? line.substr(20) : line);
    }
    return lines;
  }

  hx5test::ScopedNetworkNamespace ns_;
  hx5test::TempRoot temp_;
};

TEST_F(MemberReconcileE2eTest, DroppedControllersAreToldAndForgedRepliesChangeNothing) {
  const std::string before =
      MemberRecord({{"127.0.0.2", 3169}, {"127.0.0.3", 3269}, {"127.0.0.4", 0}});
  temp_.WriteHomeFile("HX5Status.CFG", before);
  temp_.WriteHomeFile("Membercnt.cfg", MemberFile("127.0.0.3", "3269", "127.0.0.6", "0"));

  // 127.0.0.2 answers the release a second late, so the forged replies
  // come first.
  auto dropped = StartController("127.0.0.2:3169", {"--answer", "129=0", "--answer", "130=0",
                                                    "--delay", "129=1000"});
  auto kept = StartController("127.0.0.3:3269", {"--answer", "129=0", "--answer", "130=0"});
  auto member = StartMember();
  ASSERT_TRUE(dropped->ReadOutput("recv id=129", 5000)) << dropped->output();

  // The same telegram from another address with the controller's port, and
  // from the controller's address with another port.
  const std::string spoof = std::string("to ") + kMember + ":" + kMemberPort +
                            "\nsender 127.0.0.2\nkind 0x11\naddressee " + kMember +
                            "\naddressee-kind 0x51\nsend 130 result=0 size=70\n";
  for (const char* from : {"127.0.0.9:3169", "127.0.0.2:3170"}) {
    hx5test::WriteFileText(temp_.base() + "spoof", std::string("bind ") + from + "\n" + spoof);
    ChildProcess spoofer({hx5test::BinDir() + "/telegram-peer"},
                         ChildOptions{.stdinFile = temp_.base() + "spoof", .stdoutFile = "/dev/null"});
    EXPECT_EQ(spoofer.Wait(), 0) << from;
  }

  ASSERT_TRUE(member->ReadOutput("\n", 20000)) << member->output();
  EXPECT_EQ(member->Wait(), 0);
  EXPECT_EQ(member->output(), "shutdown-control=0 timing-loaded=0 timing=0,0,0,0 flag=0 command=\n");

  const auto toDropped = Received(Stop(*dropped));
  ASSERT_EQ(toDropped.size(), 2u) << "a release, then the removal";
  const auto& release = toDropped[0];
  const auto& removal = toDropped[1];
  ASSERT_EQ(release.size(), 84u);
  EXPECT_EQ(release[2], 129);
  ASSERT_EQ(removal.size(), 84u + 70u) << "the forged replies did not end the exchange";
  EXPECT_EQ(removal[0], 0xD2);
  EXPECT_EQ(removal[1], 0xFF);
  EXPECT_EQ(removal[2], 130);
  EXPECT_EQ(Text(removal, 6, 32), "127.0.0.2");
  EXPECT_EQ(U16(removal, 38), 0x11);
  EXPECT_EQ(Text(removal, 40, 32), kMember);
  EXPECT_EQ(U16(removal, 72), 0x51);
  EXPECT_EQ(U16(removal, 82), 70);
  EXPECT_EQ(std::vector<std::uint8_t>(removal.begin() + 84, removal.begin() + 116),
            std::vector<std::uint8_t>(32, 0));
  EXPECT_EQ(Text(removal, 84 + 32, 32), kMember);
  EXPECT_EQ(Text(removal, 84 + 64, 6), kMemberPort);
  EXPECT_TRUE(Received(Stop(*kept)).empty()) << "a controller still named is not asked";

  EXPECT_EQ(LogLines(), (std::vector<std::string>{
                            "Add Controller (127.0.0.6)",
                            "Delete Controller (127.0.0.4)",
                            "Uninstall Failure (127.0.0.4)",
                            "Delete Controller (127.0.0.2)",
                            "Uninstall Success (127.0.0.2)",
                        }));

  const std::string after = hx5test::ReadFileText(temp_.home() + "HX5Status.CFG");
  ASSERT_EQ(after.size(), before.size());
  EXPECT_EQ(Entry(after, 0), "127.0.0.3");
  EXPECT_EQ(Port(after, 0), 3269);
  EXPECT_EQ(Entry(after, 1), "127.0.0.6");
  EXPECT_EQ(Port(after, 1), 0);
  EXPECT_EQ(Entry(after, 2), "");
  EXPECT_EQ(Entry(after, 3), "");
  // Nothing but the controller table changed.
  std::string expected = before;
  for (std::size_t i = 780; i < 780 + 128; ++i) expected[i] = after[i];
  for (std::size_t i = 942; i < 942 + 8; ++i) expected[i] = after[i];
  EXPECT_EQ(after, expected);

  const std::string diag = temp_.DiagLogText();
  EXPECT_NE(diag.find("naming controller 127.0.0.2 came from 127.0.0.9:3169"), std::string::npos) << diag;
  EXPECT_NE(diag.find("naming controller 127.0.0.2 came from 127.0.0.2:3170"), std::string::npos) << diag;
}

TEST_F(MemberReconcileE2eTest, SilentControllerIsAskedFourTimesThenGivenUp) {
  temp_.WriteHomeFile("HX5Status.CFG", MemberRecord({{"127.0.0.2", 3169}}));
  temp_.WriteHomeFile("Membercnt.cfg", MemberFile("127.0.0.3", "0", "", ""));
  auto silent = StartController("127.0.0.2:3169", {});
  auto member = StartMember();
  ASSERT_TRUE(member->ReadOutput("\n", 30000)) << member->output();
  EXPECT_EQ(member->Wait(), 0);

  const auto received = Received(Stop(*silent));
  ASSERT_EQ(received.size(), 4u);
  for (const auto& datagram : received) EXPECT_EQ(datagram[2], 129);
  EXPECT_EQ(LogLines(), (std::vector<std::string>{
                            "Add Controller (127.0.0.3)",
                            "Delete Controller (127.0.0.2)",
                            "Uninstall Failure (127.0.0.2)",
                        }));
  const std::string after = hx5test::ReadFileText(temp_.home() + "HX5Status.CFG");
  EXPECT_EQ(Entry(after, 0), "127.0.0.3");
  EXPECT_EQ(Port(after, 0), 0);
}

}  // namespace

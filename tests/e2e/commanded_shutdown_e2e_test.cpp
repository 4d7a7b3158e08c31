// A console's shutdown command end to end on four PCs, each a network
// namespace of its own on one bridge: a controller C on the UPS simulator
// (application end 3 s, system down 10 s), two members M1 and M2 of it,
// and a console that signs on to C. A command with a wrong access code
// changes nothing; the right one shuts C's UPS down for good and takes C
// and both members down, once each; a second command finds the shutdown
// under way. A controller on contact signals refuses the command. A host
// in C's member subnets that uses M1's name gets nothing meant for M1 and
// ends nothing, and the console's command still reaches M1.
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>  // also the clocks: <chrono> itself does not compile for CP932
#include <vector>

#include <gtest/gtest.h>

#include "common/records/access_code_text.h"
#include "common/telegram_header.h"
#include "platform/registry.h"
#include "support/bridged_network.h"
#include "support/iif_log_reader.h"
#include "support/shutdown_history_reader.h"
#include "support/simulated_pc.h"
#include "support/telegram_peer.h"
#include "support/three_pc_lan.h"

namespace {

using hx5test::SimulatedPc;
using hx5test::TelegramDraft;

using namespace hx5test::lan;

constexpr char kConsole[] = "198.51.100.20";
constexpr char kImpostor[] = "198.51.100.30";


constexpr std::uint8_t kShutdownId = 31;
constexpr std::size_t kShutdownPayload = 52;


// A UPS frame of this command and data, as the simulator logs frames
// ("AB <length> <command> <data...> <checksum>").
bool IsFrame(const std::string& frame, const std::string& commandAndData) {
  return frame.size() > 6 && frame.compare(6, commandAndData.size(), commandAndData) == 0;
}

std::vector<std::uint8_t> WithCode(std::vector<std::uint8_t> payload, std::size_t at, const char* code) {
  const auto record = ScrambledAccessCodeRecord(code);
  std::memcpy(payload.data() + at, record.data(), record.size());
  return payload;
}

class CommandedShutdownE2eTest : public testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
    ASSERT_TRUE(network_.ok()) << network_.problem();
  }

  SimulatedPc& pc(Pc which) const { return *pcs_[which]; }

  // C in phase 5 with both members in its device table, the members in
  // phase 4, and a console allowed on C.
  void StartPcs() {
    pcs_[kC] = std::make_unique<SimulatedPc>(network_, "C", kController);
    pcs_[kM1] = std::make_unique<SimulatedPc>(network_, "M1", kMember1);
    pcs_[kM2] = std::make_unique<SimulatedPc>(network_, "M2", kMember2);
    ASSERT_TRUE(pc(kC).MakeController({.wink = 5, .countdownMinutes = 0, .appEnd = 3, .systemDown = 10}))
        << pc(kC).problem();
    pc(kC).SetRegistryValue(hx5::kProductKey, "ConsoleAddresses", kConsole);
    for (Pc which : {kM1, kM2}) ASSERT_TRUE(pc(which).MakeMember(kController)) << pc(which).problem();
    for (Pc which : {kC, kM1, kM2}) ASSERT_TRUE(pc(which).Start()) << pc(which).problem();
    ASSERT_EQ(pc(kC).WaitForPhase(5, 60000), 5u) << Describe();
    for (Pc which : {kM1, kM2}) ASSERT_EQ(pc(which).WaitForPhase(4, 60000), 4u) << Describe();
    ASSERT_TRUE(WaitUntil([&] { return MemberRunning(kMember1) && MemberRunning(kMember2); }, 60))
        << "C's device table does not hold both members running\n"
        << Describe();

    ASSERT_NO_FATAL_FAILURE(JoinConsole());
  }

  void JoinConsole() {
    const hx5test::NetworkNamespace* space = network_.Join(kConsole);
    ASSERT_NE(space, nullptr) << network_.problem();
    {
      const hx5test::NetworkNamespace::Inside inside(*space);
      console_ = std::make_unique<hx5test::TelegramPeer>(kConsole, 0);
    }
    ASSERT_TRUE(console_->IsOpen());
  }

  bool MemberRunning(const std::string& address) const { return MemberInContact(pc(kC), address); }

  TelegramDraft ToController(std::uint8_t id, std::vector<std::uint8_t> payload) const {
    return TelegramDraft{.id = id,
                         .senderKind = hx5::telegram::kNodeKindConsole,
                         .addresseeKind = hx5::telegram::kNodeKindControllerService,
                         .addressee = kController,
                         .sender = kConsole,
                         .payload = std::move(payload)};
  }

  // The console's announcement (111) and access-code check (123); the
  // announcement is tried until C's socket answers.
  void SignOn() {
    std::optional<hx5test::ReceivedDatagram> announced;
    for (int attempt = 0; attempt < 30 && !announced; ++attempt) {
      announced = console_->Ask(kController, hx5test::kTelegramPort,
                                ToController(111, std::vector<std::uint8_t>(160, 1)), 2000);
    }
    ASSERT_TRUE(announced) << "no answer to the announcement\n" << Describe();
    ASSERT_EQ(announced->result(), 0);
    const auto checked = console_->Ask(kController, hx5test::kTelegramPort,
                                       ToController(123, WithCode(std::vector<std::uint8_t>(104, 2), 54, "ups")));
    ASSERT_TRUE(checked) << "no answer to the access-code check\n" << Describe();
    ASSERT_EQ(checked->result(), 0);
  }

  // C's answer to a shutdown command with code; -1 without one.
  int Shutdown(const char* code) {
    const auto reply = console_->Ask(kController, hx5test::kTelegramPort,
                                     ToController(kShutdownId, WithCode(std::vector<std::uint8_t>(kShutdownPayload, 0), 0, code)),
                                     10000);
    return reply ? reply->result() : -1;
  }

  // The replies to 31 that C took from a member.
  int ShutdownAnswers(const std::string& member) const {
    int count = 0;
    for (const auto& entry :
         hx5test::ReadTelegramRecords(hx5::telegram::kNodeKindControllerService, pc(kC).folders().home())) {
      if (hx5test::ImageId(entry) == kShutdownId && hx5test::ImageResult(entry) == 0 &&
          hx5test::ImageAddress(entry) == member) {
        ++count;
      }
    }
    return count;
  }

  std::string SettingsLog() const {
    std::string text;
    std::error_code ignored;
    for (const auto& file : std::filesystem::directory_iterator(pc(kC).folders().home() + "SETLOG", ignored)) {
      if (file.path().filename().string().find("SDR.log") != std::string::npos) {
        text += hx5test::ReadFileText(file.path().string());
      }
    }
    return text;
  }

  std::string Describe() const { return DescribeAll(pcs_); }

  hx5test::BridgedNetwork network_;
  std::unique_ptr<SimulatedPc> pcs_[kPcs];
  std::unique_ptr<hx5test::TelegramPeer> console_;
};

TEST_F(CommandedShutdownE2eTest, AConsolesShutdownTakesTheControllerItsUpsAndItsMembersDown) {
  ASSERT_NO_FATAL_FAILURE(StartPcs());
  ASSERT_NO_FATAL_FAILURE(SignOn());

  const std::size_t framesBefore = pc(kC).ups()->LoggedFrames().size();
  EXPECT_EQ(Shutdown("upx"), 8) << "a wrong access code";
  EXPECT_TRUE(pc(kC).ShutdownHistory().empty()) << "the wrong code changed something\n" << Describe();

  ASSERT_EQ(Shutdown("ups"), 0) << Describe();
  EXPECT_EQ(Shutdown("ups"), 3) << "the shutdown is under way";

  ASSERT_TRUE(WaitUntil([&] { return !pc(kC).IsRunning() && !pc(kM1).IsRunning() && !pc(kM2).IsRunning(); }, 60))
      << "not every PC went down\n"
      << Describe();
  const std::string state = Describe();

  for (Pc which : {kC, kM1, kM2}) {
    SCOPED_TRACE(kPcNames[which]);
    const auto history = pc(which).ShutdownHistory();
    ASSERT_EQ(history.size(), 1u) << state;
    const std::string expected = which == kC ? "Shutdown  Shutdown(Shutdown/Reboot) 5, 0, 3, 10"
                                             : "Shutdown 198.51.100.10 Shutdown(Shutdown/Reboot) ";
    EXPECT_EQ(hx5test::WithoutTime(history[0]).rfind(expected, 0), 0u) << history[0];
    EXPECT_EQ(pc(which).PowerOffs().size(), 1u) << "one power-off\n" << state;
  }

  // Once, after the right code: the output goes off for good, no restart
  // (0x91 with 0 minutes) first, then off after a minute (13 s of
  // application end and system down, rounded up).
  const auto frames = pc(kC).ups()->LoggedFrames();
  std::vector<std::string> stopFrames;
  for (std::size_t i = framesBefore; i < frames.size(); ++i) {
    if (IsFrame(frames[i], "91") || IsFrame(frames[i], "93")) stopFrames.push_back(frames[i].substr(3, 11));
  }
  EXPECT_EQ(stopFrames, (std::vector<std::string>{"03 91 00 00", "03 93 01 00"})) << "length, command, minutes";

  for (const char* member : {kMember1, kMember2}) {
    EXPECT_GE(ShutdownAnswers(member), 1) << member << " did not answer its 31\n" << state;
  }
  const std::string entry = SettingsLog();
  EXPECT_NE(entry.find(" PERMSHUTDOWN (STOP   60Sec:OK START    0Sec:OK)\n"), std::string::npos) << entry;
  for (const char* member : {kMember1, kMember2}) {
    EXPECT_NE(entry.find("  " + std::string(member) + "      通知成功\n"), std::string::npos) << entry;
  }
}

TEST_F(CommandedShutdownE2eTest, AnImpostorOfAMemberGetsNothingEndsNothingAndTheShutdownStillReachesTheMember) {
  ASSERT_NO_FATAL_FAILURE(StartPcs());
  const hx5test::NetworkNamespace* space = network_.Join(kImpostor);
  ASSERT_NE(space, nullptr) << network_.problem();
  std::unique_ptr<hx5test::TelegramPeer> impostor;
  {
    const hx5test::NetworkNamespace::Inside inside(*space);
    impostor = std::make_unique<hx5test::TelegramPeer>(kImpostor, hx5test::kTelegramPort);
  }
  ASSERT_TRUE(impostor->IsOpen());
  const auto asMember1 = [](std::uint8_t id, std::vector<std::uint8_t> payload) {
    return TelegramDraft{.id = id,
                         .senderKind = hx5::telegram::kNodeKindMemberService,
                         .addresseeKind = hx5::telegram::kNodeKindControllerService,
                         .addressee = kController,
                         .sender = kMember1,
                         .payload = std::move(payload)};
  };

  // Whatever else comes to the impostor is kept apart from the answers to
  // its reports.
  std::vector<hx5test::ReceivedDatagram> meantForM1;
  const auto reportAsMember1 = [&]() -> int {
    if (!impostor->Send(kController, hx5test::kTelegramPort, asMember1(35, std::vector<std::uint8_t>(70, 0)))) return -1;
    while (auto datagram = impostor->Receive(5000)) {
      if (datagram->id() == 35 && datagram->result() != 0xFF) return datagram->result();
      meantForM1.push_back(std::move(*datagram));
    }
    return -1;
  };

  // M1's report from elsewhere while M1 is in contact: refused.
  EXPECT_EQ(reportAsMember1(), 3) << Describe();
  // M1's end of monitoring from elsewhere ends nothing; M1's sequence
  // takes M1's telegrams in order, so the answer to the next report comes
  // after it.
  ASSERT_TRUE(impostor->Send(kController, hx5test::kTelegramPort, asMember1(127, {1, 0, 0, 0, 19, 0})));
  EXPECT_EQ(reportAsMember1(), 3) << Describe();
  EXPECT_TRUE(MemberRunning(kMember1)) << "M1 is no longer in contact at its address\n" << Describe();

  // A second later the console's shutdown reaches M1.
  ASSERT_NO_FATAL_FAILURE(SignOn());
  ASSERT_EQ(Shutdown("ups"), 0) << Describe();
  ASSERT_TRUE(WaitUntil([&] { return !pc(kC).IsRunning() && !pc(kM1).IsRunning() && !pc(kM2).IsRunning(); }, 60))
      << "not every PC went down\n"
      << Describe();
  EXPECT_GE(ShutdownAnswers(kMember1), 1) << Describe();
  EXPECT_EQ(pc(kM1).PowerOffs().size(), 1u) << Describe();

  while (auto datagram = impostor->Receive(200)) meantForM1.push_back(std::move(*datagram));
  for (const auto& datagram : meantForM1) {
    ADD_FAILURE() << "telegram " << int(datagram.id()) << " (result " << int(datagram.result())
                  << ") went to the impostor";
  }
}

TEST_F(CommandedShutdownE2eTest, AControllerOnContactSignalsRefusesTheCommand) {
  constexpr std::size_t kCommunicationType = 2;
  constexpr std::uint8_t kContactSignals = 10;
  pcs_[kC] = std::make_unique<SimulatedPc>(network_, "C", kController);
  ASSERT_TRUE(pc(kC).MakeController({.wink = 5, .countdownMinutes = 0, .appEnd = 3, .systemDown = 10}))
      << pc(kC).problem();
  pc(kC).SetRegistryValue(hx5::kProductKey, "ConsoleAddresses", kConsole);
  // The same record on contact signals; the byte after the type stays.
  const std::string record = hx5test::ReadFileText(pc(kC).folders().home() + "HX5Status.CFG");
  ASSERT_GT(record.size(), kCommunicationType + 1);
  const auto next = static_cast<std::uint8_t>(record[kCommunicationType + 1]);
  ASSERT_TRUE(pc(kC).SetConfigU16(kCommunicationType, static_cast<std::uint16_t>(kContactSignals | next << 8)));
  ASSERT_TRUE(pc(kC).Start()) << pc(kC).problem();
  ASSERT_NO_FATAL_FAILURE(JoinConsole());
  ASSERT_NO_FATAL_FAILURE(SignOn());

  EXPECT_EQ(Shutdown("ups"), 1) << Describe();
  EXPECT_NE(pc(kC).DiagLog().find("refused with 1: the UPS is not ready"), std::string::npos)
      << "the control's readiness refused it\n"
      << Describe();
  EXPECT_TRUE(pc(kC).ShutdownHistory().empty());
  EXPECT_EQ(pc(kC).Stop(), 0) << Describe();
  EXPECT_TRUE(pc(kC).PowerOffs().empty());
}

}  // namespace

// A member whose address really changes, end to end: a controller C on the
// UPS simulator in a network namespace of its own, and a scripted member
// known by its identity in another, whose address goes from .11 to .31
// while it is silent. Its report from the new address is refused as long
// as C still counts it in contact at the old one, and taken at the first
// report after C has counted it lost; C's device table then holds it at
// the new address, in contact. About 90 seconds: the silence time-out is
// 65 s.
#include <unistd.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>  // also the clocks: <chrono> itself does not compile for CP932
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/telegram_header.h"
#include "platform/registry.h"
#include "support/bridged_network.h"
#include "support/simulated_pc.h"
#include "support/telegram_peer.h"
#include "support/three_pc_lan.h"

namespace {

using hx5test::ReceivedDatagram;
using hx5test::SimulatedPc;
using hx5test::TelegramDraft;
using hx5test::TelegramPeer;

using namespace hx5test::lan;

constexpr char kSetUpId[] = "000000000001HOSTTEST0042";
constexpr char kMemberIdentity[] = " 000000000001HOSTTEST0005";
constexpr char kOldAddress[] = "198.51.100.11";
constexpr char kNewAddress[] = "198.51.100.31";
constexpr std::uint8_t kReportId = 35;
constexpr std::uint8_t kUpsRecordId = 141;
constexpr std::uint8_t kRefused = 3;
// How C's device table writes the address of a member known by identity.
constexpr char kOldEntry[] = "*198.51.100.11";
constexpr char kNewEntry[] = "*198.51.100.31";

class MemberMoveE2eTest : public testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
    ASSERT_TRUE(network_.ok()) << network_.problem();
  }

  TelegramDraft FromMember(std::uint8_t id, std::vector<std::uint8_t> payload, std::uint8_t result = 0xFF) const {
    return hx5test::MemberTelegram(kController, kMemberIdentity, id, std::move(payload), result);
  }

  // The answer to the member's report; -1 without one. Requests that come
  // meanwhile are answered as the member does.
  int Report() {
    if (!member_->Send(kController, hx5test::kTelegramPort, FromMember(kReportId, std::vector<std::uint8_t>(70, 0)))) {
      return -1;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      auto datagram = member_->Receive(500);
      if (!datagram) continue;
      if (datagram->id() == kReportId && datagram->result() != 0xFF) return datagram->result();
      requests_.push_back(std::move(*datagram));
    }
    return -1;
  }

  // Answers C's requests as a member does until a UPS record is answered;
  // the ids of the requests, and the address each came to.
  std::vector<std::pair<int, std::string>> AnswerUntilUpsRecord() {
    std::vector<std::pair<int, std::string>> came;
    const auto answer = [&](const ReceivedDatagram& datagram) {
      came.emplace_back(datagram.id(), datagram.destination);
      std::vector<std::uint8_t> payload = datagram.payload();
      if (datagram.id() == 0 && payload.size() >= 50) std::strcpy(reinterpret_cast<char*>(payload.data()), "*MOVING-PC(Linux)");
      member_->Send(kController, hx5test::kTelegramPort, FromMember(datagram.id(), payload, 0));
      return datagram.id() == kUpsRecordId;
    };
    for (const auto& datagram : std::exchange(requests_, {})) {
      if (datagram.result() == 0xFF && answer(datagram)) return came;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
      const auto datagram = member_->Receive(500);
      if (datagram && datagram->result() == 0xFF && answer(*datagram)) break;
    }
    return came;
  }

  std::string Describe() const { return controller_ ? controller_->Describe() : std::string(); }

  hx5test::BridgedNetwork network_;
  std::unique_ptr<SimulatedPc> controller_;
  const hx5test::NetworkNamespace* memberSpace_ = nullptr;
  std::unique_ptr<TelegramPeer> member_;
  std::vector<ReceivedDatagram> requests_;
};

TEST_F(MemberMoveE2eTest, AMemberAtANewAddressIsTakenOnceItIsCountedLostAtTheOld) {
  controller_ = std::make_unique<SimulatedPc>(network_, "C", kController);
  ASSERT_TRUE(controller_->MakeController({.wink = 5, .countdownMinutes = 0, .appEnd = 3, .systemDown = 10}))
      << controller_->problem();
  controller_->SetRegistryValue(hx5::kProductKey, "SetUpID", kSetUpId);
  ASSERT_TRUE(controller_->Start()) << controller_->problem();
  ASSERT_EQ(controller_->WaitForPhase(5, 60000), 5u) << Describe();

  memberSpace_ = network_.Join(kOldAddress);
  ASSERT_NE(memberSpace_, nullptr) << network_.problem();
  {
    // On every address of its PC: what it sends leaves from the address
    // the PC has.
    const hx5test::NetworkNamespace::Inside inside(*memberSpace_);
    member_ = std::make_unique<TelegramPeer>("0.0.0.0", hx5test::kTelegramPort);
  }
  ASSERT_TRUE(member_->IsOpen());

  ASSERT_EQ(Report(), 0) << Describe();
  const auto registered = AnswerUntilUpsRecord();
  ASSERT_FALSE(registered.empty()) << Describe();
  ASSERT_EQ(registered.back().first, kUpsRecordId) << Describe();
  ASSERT_TRUE(WaitUntil([&] { return MemberInContact(*controller_, kOldEntry); }, 10)) << Describe();

  // The PC gets a new address and says nothing more from the old one.
  ASSERT_TRUE(memberSpace_->Ip({"addr", "del", std::string(kOldAddress) + "/24", "dev", "eth0"}));
  ASSERT_TRUE(memberSpace_->Ip({"addr", "add", std::string(kNewAddress) + "/24", "brd", "+", "dev", "eth0"}));
  const auto silentSince = std::chrono::steady_clock::now();

  // C counts it in contact at the old address still: refused.
  EXPECT_EQ(Report(), kRefused) << Describe();
  EXPECT_TRUE(MemberInContact(*controller_, kOldEntry));

  // Counted lost after its silence time.
  ASSERT_TRUE(WaitUntil(
      [&] {
        const auto seen = MemberInDeviceTable(*controller_, kOldEntry);
        return seen && seen->state == 31;
      },
      80))
      << Describe();
  EXPECT_GE(std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - silentSince).count(), 60);

  // Its next report is taken: the start-up exchange runs at the new
  // address, and C's table holds it there, in contact.
  requests_.clear();
  while (member_->Receive(10)) {
  }
  ASSERT_EQ(Report(), 0) << Describe();
  const auto taken = AnswerUntilUpsRecord();
  ASSERT_FALSE(taken.empty()) << Describe();
  EXPECT_EQ(taken.front().first, 0) << "a new start-up exchange";
  EXPECT_EQ(taken.back().first, kUpsRecordId) << Describe();
  for (const auto& [id, destination] : taken) EXPECT_EQ(destination, kNewAddress) << "telegram " << id;
  EXPECT_TRUE(WaitUntil([&] { return MemberInContact(*controller_, kNewEntry); }, 10)) << Describe();
  EXPECT_FALSE(MemberInDeviceTable(*controller_, kOldEntry)) << "the member's record moved";
}

}  // namespace

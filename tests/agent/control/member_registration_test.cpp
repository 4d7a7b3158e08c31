// Members that report to a controller at nearly the same time, played by
// scripted peers on loopback against the service's control and member
// managers: each member's first exchange runs whole (node information 0,
// timing 181, access code 140, UPS record 141), however the others'
// exchanges end meanwhile.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agent/control/refused_members.h"
#include "common/records/load_object.h"
#include "common/records/record_fields.h"
#include "support/telegram_host.h"
#include "support/telegram_peer.h"
#include "support/temp_root.h"

namespace {

using hx5test::TelegramDraft;
using hx5test::TelegramHost;
using hx5test::TelegramPeer;

constexpr std::uint8_t kReportId = 35;
constexpr std::uint8_t kUpsRecordId = 141;
constexpr int kMembers = 4;
// 127.0.0.11 upward; a controller's table takes 63 members.
constexpr int kFirstMemberOctet = 11;
constexpr int kRoundsPerHost = 15;

// A member PC as the controller sees it: it reports, then answers every
// request of its management sequence until the first UPS record. Its
// answer to the node information can come late (a slow PC): only after
// `holdNodeInformation` is cleared.
class ScriptedMember {
 public:
  ScriptedMember(const std::string& address, const std::string& controller, std::uint16_t port)
      : peer_(address), controller_(controller), port_(port) {}

  bool IsOpen() const { return peer_.IsOpen(); }
  bool Report() { return peer_.Send(controller_, port_, FromMember(kReportId, std::vector<std::uint8_t>(70, 0))); }
  // The controller's answer to a report.
  std::optional<hx5test::ReceivedDatagram> ReportAnswer() {
    if (!Report()) return std::nullopt;
    while (auto datagram = peer_.Receive(5000)) {
      if (datagram->id() == kReportId && datagram->result() != 0xFF) return datagram;
    }
    return std::nullopt;
  }

  // The ids of the requests that came, in order, until the UPS record or
  // the deadline.
  void Answer(std::uint32_t waitMs, const std::atomic<bool>& holdNodeInformation) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (std::chrono::steady_clock::now() < deadline) {
      auto datagram = peer_.Receive(100);
      if (!datagram || datagram->result() != 0xFF) continue;
      requests_.push_back(datagram->id());
      std::vector<std::uint8_t> payload = datagram->payload();
      if (datagram->id() == 0) {
        while (holdNodeInformation && std::chrono::steady_clock::now() < deadline) {
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (payload.size() >= 50) std::strcpy(reinterpret_cast<char*>(payload.data()), "*MEMBER-PC(Linux)");
      }
      peer_.Send(controller_, port_, FromMember(datagram->id(), payload, 0));
      if (datagram->id() == kUpsRecordId) {
        gotUpsRecord_ = true;
        return;
      }
    }
  }

  const std::vector<int>& requests() const { return requests_; }
  bool gotUpsRecord() const { return gotUpsRecord_; }
  const std::string& address() const { return peer_.address(); }

 private:
  // The member's name is its address.
  TelegramDraft FromMember(std::uint8_t id, std::vector<std::uint8_t> payload, std::uint8_t result = 0xFF) const {
    return hx5test::MemberTelegram(controller_, peer_.address(), id, std::move(payload), result);
  }

  TelegramPeer peer_;
  std::string controller_;
  std::uint16_t port_;
  std::vector<int> requests_;
  std::atomic<bool> gotUpsRecord_{false};
};

struct RegistrationCase {
  const char* name;
  int rounds;
  // The last member answers its node information only once the first
  // member has had its UPS record and `lateMs` more have passed: the
  // others' exchanges end (and the controller tells on its changed device
  // table) while its own has not entered it yet.
  int lateMs;
};

class MemberRegistrationTest : public testing::TestWithParam<RegistrationCase> {};

TEST_P(MemberRegistrationTest, EachOfFourMembersReportingTogetherGetsItsWholeFirstExchange) {
  const RegistrationCase& c = GetParam();
  std::unique_ptr<hx5test::TempRoot> temp;
  std::unique_ptr<TelegramHost> host;
  for (int round = 0; round < c.rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round + 1));
    // The earlier rounds' members stay in the device table and their
    // exchanges' ends still run while the next four report; a new
    // controller takes over before its table is full.
    const int slot = round % kRoundsPerHost;
    if (slot == 0) {
      host.reset();
      temp.reset();  // before the next one sets the environment
      temp = std::make_unique<hx5test::TempRoot>();
      host = std::make_unique<TelegramHost>(*temp, hx5test::TelegramHostOptions{});
      ASSERT_TRUE(host->Start()) << temp->DiagLogText();
    }

    std::vector<std::unique_ptr<ScriptedMember>> members;
    for (int m = 0; m < kMembers; ++m) {
      const std::string address = "127.0.0." + std::to_string(kFirstMemberOctet + kMembers * slot + m);
      members.push_back(std::make_unique<ScriptedMember>(address, host->address(), host->port()));
      ASSERT_TRUE(members.back()->IsOpen());
    }
    std::vector<std::unique_ptr<std::atomic<bool>>> holds;
    for (int m = 0; m < kMembers; ++m) {
      holds.push_back(std::make_unique<std::atomic<bool>>(c.lateMs > 0 && m == kMembers - 1));
    }
    // The four reports leave within a few milliseconds.
    const auto reported = std::chrono::steady_clock::now();
    for (auto& member : members) ASSERT_TRUE(member->Report());
    ASSERT_LT(std::chrono::steady_clock::now() - reported, std::chrono::milliseconds(20));

    std::vector<std::thread> answering;
    for (int m = 0; m < kMembers; ++m) {
      answering.emplace_back([&, m] { members[m]->Answer(10000, *holds[m]); });
    }
    if (c.lateMs > 0) {
      const auto firstDone = [&] {
        for (int m = 0; m + 1 < kMembers; ++m) {
          if (members[m]->gotUpsRecord()) return true;
        }
        return false;
      };
      EXPECT_TRUE(hx5test::Eventually(firstDone, std::chrono::seconds(10)));
      std::this_thread::sleep_for(std::chrono::milliseconds(c.lateMs));
      *holds.back() = false;
    }
    for (auto& thread : answering) thread.join();

    const std::vector<int> whole = {0, 181, 140, kUpsRecordId};
    for (const auto& member : members) {
      EXPECT_EQ(member->requests(), whole) << member->address() << "\n" << temp->DiagLogText();
    }
    if (HasFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Rounds, MemberRegistrationTest,
                         testing::Values(RegistrationCase{"AllAnswerAtOnce", 20, 0},
                                         RegistrationCase{"OneAnswersItsNodeInformationLate", 2, 1500}),
                         [](const testing::TestParamInfo<RegistrationCase>& info) { return info.param.name; });

// A full device table (the controller and 63 members): a new member's
// reports are refused with 3 and the reason in the answer; the controller
// logs each refused member once, not at each of its reports.
TEST(MemberRefusalTest, AFullTableRefusesANewMemberSaysWhyAndLogsItOnce) {
  hx5test::TempRoot temp;
  hx5m::ForgetRefusedMembers();
  // The host points the data files at this root.
  TelegramHost host(temp, hx5test::TelegramHostOptions{});
  {
    CLoadObject devices;
    devices.SetDefaults();
    for (int slot = 0; slot < CLoadObject::kMaxDevices; ++slot) {
      std::uint8_t* record = devices.GetDevice(slot);
      const std::uint16_t kind = slot == 0 ? CLoadObject::kNodeKindController : CLoadObject::kNodeKindMember;
      hx5::fields::WriteU16(record, CLoadObject::kIndexField, static_cast<std::uint16_t>(slot));
      hx5::fields::WriteU16(record, CLoadObject::kInUseField, 1);
      hx5::fields::WriteU16(record, CLoadObject::kDeviceTypeField, kind);
      hx5::fields::WriteU16(record, CLoadObject::kNodeKindField, kind);
      hx5::fields::WriteU16(devices.GetDeviceTiming(slot), CLoadObject::kTimingIndexField,
                            static_cast<std::uint16_t>(slot));
      devices.SetDeviceKey(slot, slot == 0 ? std::string("CONTROLLER-KEY") : "m" + std::to_string(slot));
      devices.SetKeyInUse(slot, true);
    }
    ASSERT_TRUE(devices.WriteFile());
  }
  ASSERT_TRUE(host.Start()) << temp.DiagLogText();

  const auto refusalLines = [&temp](const std::string& member) {
    const std::string line = "Member " + member + " (" + member + "): the device table is full";
    const std::string text = temp.DiagLogText();
    int n = 0;
    for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
    return n;
  };
  ScriptedMember first("127.0.0.80", host.address(), host.port());
  ScriptedMember second("127.0.0.81", host.address(), host.port());
  for (int report = 0; report < 3; ++report) {
    for (ScriptedMember* member : {&first, &second}) {
      const auto answer = member->ReportAnswer();
      ASSERT_TRUE(answer) << temp.DiagLogText();
      EXPECT_EQ(answer->result(), 3);
      const auto payload = answer->payload();
      ASSERT_GE(payload.size(), 32u);
      EXPECT_STREQ(reinterpret_cast<const char*>(payload.data()), "device table full");
    }
  }
  EXPECT_EQ(refusalLines("127.0.0.80"), 1) << temp.DiagLogText();
  EXPECT_EQ(refusalLines("127.0.0.81"), 1) << temp.DiagLogText();
  hx5m::ForgetRefusedMembers();
}

}  // namespace

// A controller's member-management sequences against someone who uses a
// member's name from another address: the control with its socket thread
// on 127.0.0.2 (fake clock), scripted members on other loopback
// addresses. While the member answers at its address, a report from
// elsewhere is refused and a 127 or reply from elsewhere counts for
// nothing; once the member is out of contact (lost or ended), its report
// from a new address is taken and what follows goes there.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "agent/members/manager_table.h"
#include "common/records/group_data.h"
#include "common/records/load_object.h"
#include "platform/time_source.h"
#include "support/telegram_host.h"
#include "support/telegram_peer.h"
#include "support/temp_root.h"

namespace {

using hx5test::Eventually;
using hx5test::ReceivedDatagram;
using hx5test::TelegramHost;
using hx5test::TelegramHostOptions;
using hx5test::TelegramPeer;
using hx5test::TelegramDraft;

constexpr char kController[] = "127.0.0.2";
constexpr char kMember[] = "127.0.0.5";
constexpr char kOther[] = "127.0.0.6";  // another registered member
constexpr char kNewAddress[] = "127.0.0.7";
constexpr std::uint16_t kPort = 3187;
constexpr std::uint8_t kReportId = 35;
constexpr std::uint8_t kNodeInformationId = 0;
constexpr std::uint8_t kMonitoringEndedId = 127;
constexpr std::uint8_t kUpsRecordId = 141;
constexpr std::uint8_t kRefused = 3;
constexpr std::size_t kUpsRecordSize = 1328;

struct Device {
  std::uint16_t state = 0;
  std::string address;
};

class MemberTakeoverTest : public testing::Test {
 protected:
  void SetUp() override {
    hx5::SetTimeSource(&clock_);
    TelegramHostOptions options;
    options.ownAddress = kController;
    options.port = kPort;
    options.clock = &clock_;
    host_ = std::make_unique<TelegramHost>(temp_, std::move(options));
    ASSERT_TRUE(host_->Start()) << temp_.DiagLogText();
  }
  void TearDown() override {
    // The threads' ends pause on the clock: it moves on until they are done.
    std::atomic<bool> stopped{false};
    std::thread stop([&] {
      host_.reset();
      stopped = true;
    });
    while (!stopped) {
      clock_.Advance(100);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    stop.join();
    hx5::SetTimeSource(nullptr);
  }

  // A telegram of the member name, from whichever peer sends it.
  static TelegramDraft OfMember(const std::string& name, std::uint8_t id, std::vector<std::uint8_t> payload,
                                std::uint8_t result = 0xFF) {
    return hx5test::MemberTelegram(kController, name, id, std::move(payload), result);
  }
  bool Report(TelegramPeer& peer, const std::string& name) {
    return peer.Send(kController, kPort, OfMember(name, kReportId, std::vector<std::uint8_t>(70, 0)));
  }
  // The answer to a report from peer in the name; -1 without one.
  int ReportAnswer(TelegramPeer& peer, const std::string& name) {
    const auto answer = peer.Ask(kController, kPort, OfMember(name, kReportId, std::vector<std::uint8_t>(70, 0)));
    return answer ? answer->result() : -1;
  }

  // Answers the controller's requests as a member does until a UPS record
  // is answered; the ids of the requests that came.
  std::vector<int> AnswerUntilUpsRecord(TelegramPeer& peer, const std::string& name) {
    std::vector<int> ids;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      auto datagram = peer.Receive(200);
      if (!datagram || datagram->result() != 0xFF) continue;
      ids.push_back(datagram->id());
      std::vector<std::uint8_t> payload = datagram->payload();
      if (datagram->id() == kNodeInformationId && payload.size() >= 50) {
        std::strcpy(reinterpret_cast<char*>(payload.data()), "*MEMBER-PC(Linux)");
      }
      peer.Send(kController, kPort, OfMember(name, datagram->id(), payload, 0));
      if (datagram->id() == kUpsRecordId) break;
    }
    return ids;
  }
  // Whether the next datagrams to peer within waitMs are requests of the
  // controller (what a member is sent); replies to its own reports are not.
  static bool ReceivesARequest(TelegramPeer& peer, std::uint32_t waitMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (std::chrono::steady_clock::now() < deadline) {
      const auto datagram = peer.Receive(50);
      if (datagram && datagram->result() == 0xFF) return true;
    }
    return false;
  }
  // Registers the member name at peer: its report and the whole start-up
  // exchange, until it is in contact.
  void Register(TelegramPeer& peer, const std::string& name) {
    ASSERT_TRUE(Report(peer, name));
    const std::vector<int> ids = AnswerUntilUpsRecord(peer, name);
    ASSERT_FALSE(ids.empty()) << temp_.DiagLogText();
    ASSERT_EQ(ids.back(), kUpsRecordId) << temp_.DiagLogText();
    ASSERT_TRUE(Eventually([&] { return DeviceOf(name).state == CLoadObject::kStateInContact; }))
        << temp_.DiagLogText();
    Drain(peer);
  }
  static void Drain(TelegramPeer& peer) {
    while (peer.Receive(20)) {
    }
  }

  // The member's device record; state 0xFFFF when it is not there.
  static Device DeviceOf(const std::string& name) {
    CLoadObject* devices = hx5m::GetLoadObject();
    CHx5mGroupData* group = hx5m::GetGroupData();
    if (devices == nullptr || group == nullptr) return {0xFFFF, ""};
    std::lock_guard hold(group->GroupLock());
    const int slot = devices->FindDeviceByName(name);
    if (slot < 0) return {0xFFFF, ""};
    return {devices->GetDeviceState(slot), devices->GetAddressText(slot)};
  }

  std::size_t LogCount(const std::string& text) const {
    const std::string log = temp_.DiagLogText();
    std::size_t n = 0;
    for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }

  hx5::FakeTimeSource clock_;
  hx5test::TempRoot temp_;
  std::unique_ptr<TelegramHost> host_;
};

TEST_F(MemberTakeoverTest, WhileTheMemberIsInContactNothingFromElsewhereCounts) {
  TelegramPeer member(kMember);
  TelegramPeer other(kOther);
  TelegramPeer stranger(kNewAddress);
  ASSERT_NO_FATAL_FAILURE(Register(member, kMember));
  // Another registered member passes the telegram core's member check; a
  // stranger in the member subnets passes it for reports.
  ASSERT_NO_FATAL_FAILURE(Register(other, kOther));

  for (TelegramPeer* impostor : {&other, &stranger}) {
    SCOPED_TRACE(impostor->address());
    EXPECT_EQ(ReportAnswer(*impostor, kMember), kRefused);
    EXPECT_EQ(ReportAnswer(*impostor, kMember), kRefused);
    EXPECT_FALSE(ReceivesARequest(*impostor, 500)) << "a telegram meant for the member went elsewhere";
    EXPECT_EQ(LogCount("Member 127.0.0.5: report from " + impostor->address() + " while the member is in contact"), 1u)
        << "one line a minute per source\n"
        << temp_.DiagLogText();
  }
  // The other member's 127 and UPS-record answer in the member's name end
  // and renew nothing.
  ASSERT_TRUE(other.Send(kController, kPort, OfMember(kMember, kMonitoringEndedId, {1, 0, 0, 0, 19, 0})));
  ASSERT_TRUE(other.Send(kController, kPort,
                         OfMember(kMember, kUpsRecordId, std::vector<std::uint8_t>(kUpsRecordSize, 0), 0)));
  EXPECT_FALSE(ReceivesARequest(other, 500));
  EXPECT_TRUE(hx5m::IsMemberManagerRunning(kMember));
  const Device device = DeviceOf(kMember);
  EXPECT_EQ(device.state, CLoadObject::kStateInContact);
  EXPECT_EQ(device.address, kMember);

  // The member itself is still served where it is.
  ASSERT_TRUE(Report(member, kMember));
  const std::vector<int> ids = AnswerUntilUpsRecord(member, kMember);
  ASSERT_FALSE(ids.empty());
  EXPECT_EQ(ids.back(), kUpsRecordId);
  EXPECT_EQ(DeviceOf(kMember).address, kMember);
}

// How the member at its address falls out of contact.
enum class OutOfContact { kSilent, kEnded, kEndedAndReportingAgain };

struct MoveCase {
  const char* name;
  OutOfContact how;
  std::uint16_t stateBeforeTheMove;
};
void PrintTo(const MoveCase& c, std::ostream* os) { *os << c.name; }

class MemberMoveTest : public MemberTakeoverTest, public testing::WithParamInterface<MoveCase> {};

TEST_P(MemberMoveTest, TheMemberIsTakenAtItsNewAddressOnlyOnceOutOfContact) {
  const MoveCase& c = GetParam();
  TelegramPeer member(kMember);
  TelegramPeer moved(kNewAddress, member.port());
  ASSERT_NO_FATAL_FAILURE(Register(member, kMember));
  EXPECT_EQ(ReportAnswer(moved, kMember), kRefused) << "in contact at its old address";

  switch (c.how) {
    case OutOfContact::kSilent:
      // 65 s without an answer to a UPS record.
      for (int second = 0; second < 70 && DeviceOf(kMember).state != CLoadObject::kStateCommunicationLost; ++second) {
        clock_.Advance(1000);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      break;
    case OutOfContact::kEnded:
      ASSERT_TRUE(member.Send(kController, kPort, OfMember(kMember, kMonitoringEndedId, {1, 0, 0, 0, 19, 0})));
      break;
    case OutOfContact::kEndedAndReportingAgain:
      // A new sequence runs at the old address, its member not yet back.
      ASSERT_TRUE(member.Send(kController, kPort, OfMember(kMember, kMonitoringEndedId, {1, 0, 0, 0, 19, 0})));
      ASSERT_TRUE(Eventually([] { return !hx5m::IsMemberManagerRunning(kMember); }));
      ASSERT_TRUE(Report(member, kMember));
      ASSERT_TRUE(Eventually([] { return hx5m::IsMemberManagerRunning(kMember); }));
      ASSERT_TRUE(member.ReceiveUntil(kNodeInformationId, 5000).size() >= 1);
      break;
  }
  ASSERT_TRUE(Eventually([&] { return DeviceOf(kMember).state == c.stateBeforeTheMove; })) << temp_.DiagLogText();
  Drain(member);

  ASSERT_TRUE(Report(moved, kMember));
  const std::vector<int> ids = AnswerUntilUpsRecord(moved, kMember);
  ASSERT_FALSE(ids.empty()) << temp_.DiagLogText();
  EXPECT_EQ(ids.back(), kUpsRecordId);
  ASSERT_TRUE(Eventually([] { return DeviceOf(kMember).state == CLoadObject::kStateInContact; }));
  EXPECT_EQ(DeviceOf(kMember).address, kNewAddress);
  EXPECT_FALSE(ReceivesARequest(member, 300)) << "the old address is served no more";

  // Now the old address is elsewhere.
  EXPECT_EQ(ReportAnswer(member, kMember), kRefused);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MemberMoveTest,
    testing::Values(MoveCase{"SilentAndCountedLost", OutOfContact::kSilent, CLoadObject::kStateCommunicationLost},
                    MoveCase{"EndedWithItsOwn127", OutOfContact::kEnded, CLoadObject::kStateMonitoringEnded},
                    MoveCase{"EndedWhileItsNextSequenceStarts", OutOfContact::kEndedAndReportingAgain,
                             CLoadObject::kStateMonitoringEnded}),
    [](const testing::TestParamInfo<MoveCase>& info) { return std::string(info.param.name); });

}  // namespace

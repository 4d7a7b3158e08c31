// Who may send what: the UDP source against the peer a telegram claims to
// be and the rights that peer has.
#include "agent/telegrams/sender_check.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "agent/state/service_state.h"
#include "agent/telegrams/console_sessions.h"
#include "agent/telegrams/peer_settings.h"
#include "agent/telegrams/telegram.h"
#include "common/records/config_data.h"
#include "common/records/load_object.h"
#include "common/telegram_header.h"
#include "platform/ipv4_subnet.h"
#include "platform/registry.h"
#include "support/temp_root.h"

namespace {

namespace tg = hx5::telegram;
using Verdict = CHx5mSenderCheck::Verdict;

constexpr char kMonitor[] = "192.0.2.50";
constexpr char kMemberDevice[] = "198.51.100.20";

// One telegram and the verdict it must get. Left at their defaults, the last two fields give a
// request with nothing written at payload +32.
struct Case {
  const char* name;
  std::uint8_t id;
  // 0x12 is a console, 0x31 a domain monitor, 0x11 a controller, 0x13 a member and 0x51 a setup
  // tool. The same id can get another verdict for each kind.
  std::uint16_t senderKind;
  const char* source;
  std::uint16_t sourcePort;
  Verdict expected;
  bool reply = false;
  const char* payload32 = nullptr;  // payload +32 (130: the member removed)
};

// The parse result is dereferenced unchecked, so every address in the tables must be a well-formed
// dotted one.
std::uint32_t Ip(const char* text) { return *hx5::ParseDottedIpv4(text); }

// Builds the telegram as it stands after receipt: sender kind and text in the header, and the
// address, port and name it came from as its source.
std::unique_ptr<CHx5mTelegramGeneric> MakeTelegram(const Case& c) {
  auto telegram = std::make_unique<CHx5mTelegramGeneric>(c.id);
  // 84 header bytes and 100 of payload, which leaves room for the address text that the removal
  // cases write at payload +32.
  telegram->SetDataLength(84 + 100);
  // A result of 0 turns the telegram into a reply. Untouched, it stays the request that every new
  // telegram starts as.
  if (c.reply) telegram->Data()[tg::kResultOffset] = 0;
  tg::WriteU16(telegram->Data(), tg::kSenderKindOffset, c.senderKind);
  // The name is the same for all cases, so a differing verdict must come from the id, kind,
  // address, port, result or payload.
  tg::WriteHeaderText(telegram->Data(), tg::kSenderTextOffset, "pc5");
  if (c.payload32) std::memcpy(telegram->Payload(32), c.payload32, std::strlen(c.payload32));
  // Name, port and id make up the source key: "pc5", 3069 and id 60 give "pc5:3069:60", the form
  // in which the reply tests note their requests.
  telegram->SetSource(c.source, c.sourcePort, "pc5");
  telegram->SetSourceId(c.id);
  return telegram;
}

// The checker reads the configuration and the device table through global pointers. The fixture
// lends it its own two records, which start empty until a test calls MakeController or MakeMember.
class SenderCheckTest : public testing::Test {
 protected:
  void SetUp() override {
    hx5m::ClearConsoleSessions();
    hx5m::SetConfigData(&config_);
    hx5m::SetLoadObject(&devices_);
  }
  // The pointers are taken back before config_ and devices_ are destroyed, so nothing is left
  // pointing at dead records.
  void TearDown() override {
    hx5m::SetConfigData(nullptr);
    hx5m::SetLoadObject(nullptr);
    hx5m::ClearConsoleSessions();
  }

  // Gives the controller one peer of each registered sort: a domain monitor as manager 0 and a
  // member as device 1. Every other address in the tables is unknown to it.
  void MakeController() {
    CHx5mConfigData::InstallerChoices choices;
    choices.role = CHx5mConfigData::kController;
    config_.SetInstallerValues(choices);
    config_.SetU16(CHx5mConfigData::kManagerNodeKindField, CHx5mConfigData::kManagedByDomainMonitor);
    config_.SetManagerAddress(0, kMonitor);
    std::uint8_t* device = devices_.GetDevice(1);
    tg::WriteU16(device, CLoadObject::kInUseField, 1);
    tg::WriteU16(device, CLoadObject::kNodeKindField, CLoadObject::kNodeKindMember);
    devices_.SetAddressText(1, kMemberDevice, false);
  }

  void MakeMember() {
    CHx5mConfigData::InstallerChoices choices;
    choices.role = CHx5mConfigData::kMember;
    choices.controllerAddresses[0] = "127.0.0.2";
    config_.SetInstallerValues(choices);
  }

  // The checker is passed by reference, so subnets, settings and noted requests last from case to
  // case. EXPECT rather than ASSERT lets the rest of a table run after a failure.
  void Expect(CHx5mSenderCheck& check, const Case& c) {
    const auto telegram = MakeTelegram(c);
    EXPECT_EQ(check.Check(*telegram, Ip(c.source), c.sourcePort).verdict, c.expected) << c.name;
  }

  hx5test::TempRoot temp_;
  CHx5mConfigData config_;
  CLoadObject devices_;
};

// Two ways of saying no are kept apart. A console at a permitted address that has not
// authenticated is refused, and so is a new member from elsewhere; an unlisted console or an
// unknown domain monitor is dropped.
TEST_F(SenderCheckTest, AControllerTakesEachPeerFromWhereItMayBe) {
  MakeController();
  CHx5mSenderCheck check(tg::kNodeKindControllerService);
  // A session belongs to an address and a port together. Id 29 from port 5000 is accepted, from
  // port 4000 it is refused, and id 181 from port 5001 is refused although the address is the
  // same.
  hx5m::AuthenticateConsole(Ip("127.0.0.1"), 5000);
  const Case cases[] = {
      {"console query", 36, 0x12, "127.0.0.1", 4000, Verdict::kAccept},
      {"remote console not listed", 36, 0x12, "192.0.2.9", 4000, Verdict::kDrop},
      {"console command before authenticating", 29, 0x12, "127.0.0.1", 4000, Verdict::kRefuse},
      {"authenticated console command", 29, 0x12, "127.0.0.1", 5000, Verdict::kAccept},
      {"authenticated address, other port", 181, 0x12, "127.0.0.1", 5001, Verdict::kRefuse},
      {"command from a setup tool", 29, 0x51, "127.0.0.1", 5000, Verdict::kDrop},
      {"registered domain monitor", 36, 0x31, kMonitor, 3069, Verdict::kAccept},
      {"domain monitor management change", 112, 0x31, kMonitor, 3069, Verdict::kAccept},
      {"domain monitor may not shut down", 29, 0x31, kMonitor, 3069, Verdict::kDrop},
      {"another domain monitor", 36, 0x31, "192.0.2.51", 3069, Verdict::kDrop},
      {"another domain monitor registers", 129, 0x31, "192.0.2.51", 3069, Verdict::kAccept},
      {"another domain monitor's node configuration", 210, 0x31, "192.0.2.51", 3069, Verdict::kAccept},
      {"another domain monitor's 175", 175, 0x31, "192.0.2.51", 3069, Verdict::kDrop},
      {"new member on loopback", 35, 0x13, "127.0.0.5", 3069, Verdict::kAccept},
      {"new member on the own subnet", 35, 0x13, "10.20.0.9", 3069, Verdict::kAccept},
      {"new member from elsewhere", 35, 0x13, "203.0.113.7", 3069, Verdict::kRefuse},
      {"identity query from elsewhere", 230, 0x51, "203.0.113.7", 3069, Verdict::kDrop},
      {"member report of a member", 141, 0x13, kMemberDevice, 3069, Verdict::kAccept},
      {"member report of a stranger", 141, 0x13, "198.51.100.21", 3069, Verdict::kDrop},
      {"member reply of a stranger", 29, 0x13, "198.51.100.21", 3069, Verdict::kDrop, true},
      {"removal from loopback", 130, 0x51, "127.0.0.1", 3000, Verdict::kAccept},
      {"removal by the member", 130, 0x51, "198.51.100.30", 3000, Verdict::kAccept, false, "198.51.100.30"},
      {"removal of another", 130, 0x51, "198.51.100.31", 3000, Verdict::kDrop, false, "198.51.100.30"},
  };
  check.SetOwnSubnets({*hx5::ParseIpv4Subnet("10.20.0.0/16")});
  for (const Case& c : cases) Expect(check, c);
}

TEST_F(SenderCheckTest, SettingsWidenWhereConsolesAndMembersMayBe) {
  MakeController();
  CHx5mSenderCheck check(tg::kNodeKindControllerService);
  hx5m::PeerSettings settings;
  settings.consoleAddresses = {Ip("192.0.2.9")};
  // memberSubnets can also be unset, which means the default rule, so a whole vector is assigned
  // rather than filled in place.
  settings.memberSubnets = std::vector<hx5::Ipv4Subnet>{*hx5::ParseIpv4Subnet("203.0.113.0/24")};
  check.SetPeerSettings(settings);
  const Case cases[] = {
      {"listed remote console", 36, 0x12, "192.0.2.9", 4000, Verdict::kAccept},
      {"loopback console", 36, 0x12, "127.0.0.1", 4000, Verdict::kAccept},
      {"member in the set subnet", 35, 0x13, "203.0.113.7", 3069, Verdict::kAccept},
      {"loopback member, not in the set subnets", 35, 0x13, "127.0.0.5", 3069, Verdict::kRefuse},
  };
  for (const Case& c : cases) Expect(check, c);
}

TEST_F(SenderCheckTest, AMemberTakesCommandsOnlyFromItsControllers) {
  MakeMember();
  CHx5mSenderCheck check(tg::kNodeKindMemberService);
  hx5m::AuthenticateConsole(Ip("127.0.0.1"), 5000);
  const Case cases[] = {
      {"state report of its controller", 141, 0x11, "127.0.0.2", 3069, Verdict::kAccept},
      {"state report of another controller", 141, 0x11, "127.0.0.9", 3069, Verdict::kDrop},
      {"shutdown from its controller", 29, 0x11, "127.0.0.2", 3069, Verdict::kAccept},
      {"shutdown from a console", 29, 0x12, "127.0.0.1", 5000, Verdict::kDrop},
      {"reply of another controller", 35, 0x11, "127.0.0.9", 3069, Verdict::kAccept, true},
      {"settings from an unauthenticated console", 10, 0x12, "127.0.0.1", 4000, Verdict::kRefuse},
  };
  for (const Case& c : cases) Expect(check, c);
}

TEST_F(SenderCheckTest, AReplyMustComeFromWhereItsRequestWent) {
  MakeController();
  CHx5mSenderCheck check(tg::kNodeKindControllerService);
  // The key must match what MakeTelegram yields for id 60 on port 3069. With another port or id
  // the note would not apply and the forged reply would pass like the last case.
  check.NoteRequestSent("pc5:3069:60", Ip("127.0.0.5"));
  Case reply{"forged reply", 60, 0x12, "127.0.0.9", 3069, Verdict::kDrop, true};
  Expect(check, reply);
  // Comes after the forged reply on purpose: a dropped reply must not use up the note, or the real
  // one would no longer be matched.
  reply = {"real reply", 60, 0x12, "127.0.0.5", 3069, Verdict::kAccept, true};
  Expect(check, reply);
  reply = {"reply to nothing sent", 36, 0x12, "127.0.0.9", 3069, Verdict::kAccept, true};
  Expect(check, reply);
}

// A member that has just reported answers its management sequence before
// it is in the device table: only from the address the request went to.
TEST_F(SenderCheckTest, ANewMemberAnswersFromWhereItsRequestWent) {
  MakeController();
  CHx5mSenderCheck check(tg::kNodeKindControllerService);
  check.NoteRequestSent("pc5:3069:0", Ip("198.51.100.40"));
  // The note covers one id and replies only. A 141 without a noted request is dropped, unlike the
  // console's unasked reply in the test before, and so is a request (127) from the very same
  // address.
  const Case cases[] = {
      {"node information of the new member", 0, 0x13, "198.51.100.40", 3069, Verdict::kAccept, true},
      {"the same from another address", 0, 0x13, "198.51.100.41", 3069, Verdict::kDrop, true},
      {"an answer to nothing sent", 141, 0x13, "198.51.100.40", 3069, Verdict::kDrop, true},
      {"a request of the new member", 127, 0x13, "198.51.100.40", 3069, Verdict::kDrop},
  };
  for (const Case& c : cases) Expect(check, c);
}

TEST(PeerSettings, MalformedValuesAreRefusedWhole) {
  // Blanks at either end and doubled blanks between the addresses are skipped and make no empty
  // entries.
  EXPECT_EQ(hx5m::ParseConsoleAddresses(" 192.0.2.9  192.0.2.10 "),
            (std::vector<std::uint32_t>{Ip("192.0.2.9"), Ip("192.0.2.10")}));
  // Host names are not resolved, and the valid first address is not kept: one bad entry voids the
  // list.
  EXPECT_FALSE(hx5m::ParseConsoleAddresses("192.0.2.9 console.example"));
  EXPECT_EQ(hx5m::ParseMemberSubnets("10.0.0.0/8 192.168.1.0/24")->size(), 2u);
  EXPECT_FALSE(hx5m::ParseMemberSubnets("10.0.0.0/8 192.168.1.0/40"));
  EXPECT_FALSE(hx5m::ParseMemberSubnets("   ")) << "an empty list would shut every member out";
}

TEST(PeerSettings, ABadValueIsLoggedAndTheDefaultHolds) {
  hx5test::TempRoot temp;
  hx5::RegistryStore store;
  // Each malformed text is logged once per process: a new one each run.
  static int run = 0;
  // The prefix 99 makes the value malformed, and the counter makes its text new when the test is
  // repeated within one process; otherwise the log line expected below would be missing.
  store.SetString(hx5::kProductKey, hx5m::kMemberSubnetsValue, "10.0.0.0/99 run" + std::to_string(++run));
  store.SetString(hx5::kProductKey, hx5m::kConsoleAddressesValue, "192.0.2.9");
  const hx5m::PeerSettings settings = hx5m::ReadPeerSettings();
  // Each value is judged by itself: the bad subnets leave memberSubnets unset, and the console
  // address beside them is still read.
  EXPECT_FALSE(settings.memberSubnets);
  EXPECT_EQ(settings.consoleAddresses, std::vector<std::uint32_t>{Ip("192.0.2.9")});
  EXPECT_NE(temp.DiagLogText().find("MemberSubnets"), std::string::npos);
}

}  // namespace

// What a controller and a member say about themselves and hand each other:
// the node information by role, the member's report, the access code a
// member takes from its controller, and the telegrams the management
// sequence sends.
#include "agent/bodies/member_bodies.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "agent/state/service_state.h"
#include "agent/state/shared_records.h"
#include "common/records/access_code_text.h"
#include "platform/cp932.h"
#include "platform/registry.h"
#include "bodies_fixture.h"

namespace {

using namespace bodiestest;
using Config = CHx5mConfigData;

// The tests switch the node's role through the configuration and execute telegrams on the base
// fixture's thread. Without BecomeMember, the role stays as the base fixture set it.
class MemberBodies : public BodiesTest {
 protected:
  // Makes this node a member of the given controllers. Their order matters: the first gets slot 0
  // and port 3170, the second slot 1 and port 3171. The list must fit the controller arrays of the
  // installer's choices, because the loop does not check its length.
  void BecomeMember(std::vector<std::string> controllers) {
    CHx5mConfigData::InstallerChoices choices;
    choices.role = Config::kMember;
    choices.groupName = "MEMBERGROUP";
    for (std::size_t i = 0; i < controllers.size(); ++i) {
      choices.controllerAddresses[i] = controllers[i];
      choices.controllerPorts[i] = static_cast<std::uint16_t>(3170 + i);
    }
    config_->SetInstallerValues(choices);
  }
  // Sends telegram 0 with the alert type in byte 100 and returns it after execution. That one byte
  // is echoed in the reply and also decides what is posted to the control.
  std::unique_ptr<CHx5mTelegramOfId> NodeInformation(std::uint8_t alertType, bool* result) {
    auto request = Pattern(497);
    request[100] = alertType;
    auto telegram = Receive({.id = 0, .payload = request, .senderKind = 0x11, .addresseeKind = 0x13});
    *result = telegram->Execute(thread_);
    return telegram;
  }
};

TEST_F(MemberBodies, NodeInformationByRole) {
  // The group name fills its field: the node text is cut at 48 bytes.
  const std::string group = std::string(31, 'G');
  struct Case {
    const char* name;
    Config::OperatingMode mode;
  };
  for (const Case& c : {Case{"member", Config::kMember}, Case{"controller", Config::kController}}) {
    SCOPED_TRACE(c.name);
    if (c.mode == Config::kMember) {
      BecomeMember({"192.0.2.7"});
    } else {
      // Only the mode changes here. The controller address and port stored by the member case are
      // still configured, so the zeros expected further down come from the role and not from an
      // empty configuration.
      config_->SetU8(Config::kOperatingModeOffset, Config::kController);
    }
    // This must follow BecomeMember, which stores a group name of its own and would overwrite this
    // one.
    config_->SetText(Config::kGroupNameField, Config::kGroupNameSize, group);
    const auto sent = Pattern(497);
    bool result = false;
    const auto reply = NodeInformation(1, &result);
    EXPECT_TRUE(result);
    const auto payload = PayloadOf(*reply);
    ASSERT_EQ(payload.size(), 497u);

    std::string node = GetLocalHostName() + "(" + GetOsShortName() + ")";
    // A controller's node text ends with its group name, a member's does not. The 31 letters and
    // two brackets leave 15 bytes before the cut at 48, so longer host and system names lose the
    // end of the group.
    if (c.mode == Config::kController) node += group;
    // The star and at most 48 bytes of text make 49, which leaves room for a NUL in the 50-byte
    // field.
    EXPECT_EQ(fields::ReadText(payload.data(), 0, 50), "*" + hx5::cp932::Cut(node, 48));
    EXPECT_EQ(fields::ReadText(payload.data(), 50, 25), hx5::cp932::Cut(GetOsVersionText(), 24));
    EXPECT_EQ(fields::ReadText(payload.data(), 75, 25), "ZEDude Ver 2.86");
    EXPECT_EQ(payload[100], 1) << "as sent";
    EXPECT_EQ(payload[101], c.mode);
    EXPECT_EQ(fields::ReadText(payload.data(), 171, 32), group);
    if (c.mode == Config::kMember) {
      EXPECT_EQ(fields::ReadText(payload.data(), 203, 32), "192.0.2.7");
      // The port goes out as text; 3170 is what BecomeMember gave the first controller.
      EXPECT_EQ(fields::ReadText(payload.data(), 235, 5), "3170");
      EXPECT_EQ(payload[496], 4);
    } else {
      // Bytes 203 to 239 are the 32-byte address and the 5-byte port that a member fills in.
      EXPECT_TRUE(std::all_of(payload.begin() + 203, payload.begin() + 240, [](std::uint8_t b) { return b == 0; }));
      EXPECT_EQ(payload[496], 4) << "no UPS link: the class of an unknown UPS";
    }
    // Byte 240 comes back as sent, while the 255 bytes after it, up to 495, are cleared.
    EXPECT_EQ(payload[240], sent[240]);
    EXPECT_TRUE(std::all_of(payload.begin() + 241, payload.begin() + 496, [](std::uint8_t b) { return b == 0; }));
  }
}

TEST_F(MemberBodies, NodeInformationAsksForTheAlertFilesOfItsType) {
  // Each pair is the type sent and the type posted. Only 3 is passed on as 3; 0, 2 and 0xFF all
  // become 1.
  const std::vector<std::pair<std::uint8_t, std::uint64_t>> cases = {{1, 1}, {3, 3}, {0, 1}, {2, 1}, {0xFF, 1}};
  for (const auto& [sent, posted] : cases) {
    bool result = false;
    NodeInformation(sent, &result);
  }
  // The posts are taken in on the control's side, so the test waits until all have arrived before
  // it indexes them. They keep the order in which they were sent.
  ASSERT_TRUE(hx5test::Eventually([&] { return control_->PostsOf(hx5m::kAlertTypeMessage).size() == cases.size(); }));
  const auto posts = control_->PostsOf(hx5m::kAlertTypeMessage);
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(posts[i].wParam, cases[i].second) << int(cases[i].first);
}

TEST_F(MemberBodies, TheMembersReportCarriesItsAddressAndPort) {
  temp_.WriteRootFile("etc/services", "hx5um 3207/udp\n");
  hx5::RegistryStore store;
  ASSERT_TRUE(store.SetString(hx5::kProductKey, "My IP", "198.51.100.23"));
  ASSERT_TRUE(store.SetDword(hx5::kProductKey, "InstallType", 1));
  // Own address and port are cached, so the cache is dropped once the services file and the
  // registry hold this test's values.
  ResetSystemInfoCache();
  auto report = CHx5mTelegramOfId::Create(35);
  // The filling shows which bytes Build writes: it sets the two fields from 32 on and leaves byte
  // 0 alone.
  std::fill(report->Payload(), report->Payload() + 70, 0x5A);
  ASSERT_TRUE(report->Build());
  EXPECT_EQ(report->GetPayloadText(32, 32), GetOwnAddressText());
  EXPECT_EQ(report->GetPayloadText(64, 6), "3207");
  // "3207" takes bytes 64 to 67, so the text must be ended at 68, where 0x5A stood before.
  EXPECT_EQ(report->Payload()[68], 0);
  EXPECT_EQ(report->Payload()[0], 0x5A) << "the rest as it was";
}

TEST_F(MemberBodies, AMemberStoresTheCodeInTheSlotOfTheControllerThatSentIt) {
  BecomeMember({"192.0.2.1", "192.0.2.2", "192.0.2.3"});
  struct Case {
    const char* sender;
    int slot;
  };
  // The sender's address is looked up among the configured controllers. The second is slot 1 and
  // the third slot 2; an address that matches none falls back to slot 0.
  for (const Case& c : {Case{"192.0.2.2", 1}, Case{"192.0.2.3", 2}, Case{"192.0.2.99", 0}}) {
    SCOPED_TRACE(c.sender);
    const std::string code = std::string("code-") + c.sender;
    const auto record = ScrambledAccessCodeRecord(code);
    auto payload = Pattern(100);
    // The scrambled record sits in the second half of the 100-byte payload, from byte 50.
    std::copy(record.begin(), record.end(), payload.begin() + 50);
    auto telegram = Receive({.id = 140, .payload = payload, .senderKind = 0x11, .sender = c.sender,
                             .addresseeKind = 0x13});
    EXPECT_TRUE(telegram->Execute(thread_));
    // The stored record is turned back into text, so the comparison covers both the slot and the
    // content.
    EXPECT_EQ(AccessCodeText(config_->GetAccessCodeRecord(c.slot).data()), code);
  }
}

TEST_F(MemberBodies, AControllerTakesNoAccessCodeFromAPeer) {
  // The whole configuration is compared afterwards, so a change in any slot or other field would
  // show.
  const auto before = config_->Snapshot();
  const auto record = ScrambledAccessCodeRecord("taken-over");
  auto payload = Pattern(100);
  std::copy(record.begin(), record.end(), payload.begin() + 50);
  // The payload is built just as in the member's test, so the refusal is due to this node's role
  // and not to the record.
  auto telegram = Receive({.id = 140, .payload = payload, .senderKind = 0x11, .sender = "192.0.2.2"});
  EXPECT_FALSE(telegram->Execute(thread_));
  EXPECT_EQ(telegram->GetResult(), 3);
  EXPECT_EQ(config_->Snapshot(), before);
}

TEST_F(MemberBodies, TelegramsOfTheManagementSequence) {
  // The values 1 to 50 are all different, so a shifted or shortened copy of the code would not
  // compare equal.
  for (std::size_t i = 0; i < 50; ++i) group_->Data()[CHx5mGroupData::kAccessCodeField + i] = static_cast<std::uint8_t>(i + 1);
  const auto code = hx5m::MakeAccessCodeTelegram();
  EXPECT_EQ(code->GetId(), 140);
  // The header counts 84 bytes and the payload 100.
  EXPECT_EQ(code->DataLength(), 84u + 100);
  EXPECT_EQ(0, std::memcmp(code->Payload(50), group_->Data() + CHx5mGroupData::kAccessCodeField, 50));

  // The record as it is, but byte 1319 tells the member whether this
  // controller's UPS link is up.
  const auto recordBytes = Pattern(1328, 9);
  for (bool linkUp : {true, false}) {
    SCOPED_TRACE(linkUp);
    // The link state is held outside the telegram and read when it is made, so it is set first.
    hx5m::SetUpsLinkUp(linkUp);
    const auto ups = hx5m::MakeUpsRecordTelegram(recordBytes);
    EXPECT_EQ(ups->GetId(), 141);
    auto expected = recordBytes;
    expected[1319] = linkUp ? 1 : 0;
    EXPECT_EQ(PayloadOf(*ups), expected);
  }
  // The state outlives this test, and the node information test expects no UPS link, so it is put
  // back.
  hx5m::SetUpsLinkUp(false);

  // The older form: counted as 3 + 100 bytes while its marker is 0x14.
  const auto old = hx5m::MakeOldFormHealthCheck();
  EXPECT_EQ(old->Row().id, 3);
  EXPECT_EQ(old->Data()[0], 0x14);
  EXPECT_EQ(old->Data()[1], 0xFF);
  EXPECT_EQ(old->Data()[2], 141);
  // The length is only brought up to date here. It comes to 103, not the 184 that a full header
  // with 100 bytes would give.
  old->UpdateLength();
  EXPECT_EQ(old->DataLength(), 103u);
}

}  // namespace

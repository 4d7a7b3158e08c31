// The console's sign-on: announcement (111), access-code check (123) and
// end (128), and the endpoint authentication they keep.
#include "agent/routing/console_telegrams.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "agent/routing/telegram_of_id.h"
#include "agent/sequences/seq_base.h"
#include "agent/state/service_state.h"
#include "agent/telegrams/access_code_guard.h"
#include "agent/telegrams/console_sessions.h"
#include "common/records/access_code_text.h"
#include "common/records/byte_scrambler.h"
#include "common/records/config_data.h"
#include "common/telegram_header.h"
#include "platform/ipv4_subnet.h"
#include "support/temp_root.h"

namespace {

namespace tg = hx5::telegram;
using Config = CHx5mConfigData;

class ConsoleSignOn : public testing::Test {
 protected:
  void SetUp() override {
    // Sessions and the guard's memory of codes live outside the fixture, so they are cleared
    // before and after each test; otherwise a sign-on or a wrong code would carry over into the
    // next one.
    hx5m::ClearConsoleSessions();
    hx5m::AccessCodeGuard().Clear();
    Config::InstallerChoices choices;
    choices.role = Config::kController;
    choices.accessCode = "secret-1";
    config_.SetInstallerValues(choices);
    // These four values are what the announcement's answer is expected to carry back: 49 at
    // payload offset 124, the address at 126, the port at 158 and the 7 at 122.
    config_.SetU16(Config::kManagerNodeKindField, 49);
    config_.SetManagerAddress(0, "192.0.2.50");
    config_.SetManagerPort(0, 3069);
    config_.SetU16(Config::kHealthCheckValueField, 7);
    hx5m::SetConfigData(&config_);
  }
  void TearDown() override {
    hx5m::SetConfigData(nullptr);
    hx5m::ClearConsoleSessions();
    hx5m::AccessCodeGuard().Clear();
  }

  // A console's request as received from 127.0.0.1:port.
  static std::unique_ptr<CHx5mTelegramOfId> FromConsole(std::uint8_t id, std::uint16_t port) {
    const hx5m::TelegramIdRow* row = hx5m::FindTelegramIdRow(id);
    CHx5mTelegramGeneric received(id);
    received.SetDataLength(84 + row->payloadSize);
    tg::WriteU16(received.Data(), tg::kPayloadLengthOffset, row->payloadSize);
    tg::WriteU16(received.Data(), tg::kAddresseeKindOffset, 0x11);
    tg::WriteU16(received.Data(), tg::kSenderKindOffset, 0x12);
    tg::WriteHeaderText(received.Data(), tg::kSenderTextOffset, "console-pc");
    received.SetSource("127.0.0.1", port, "console-pc");
    received.SetSourceId(id);
    received.SetPeerKind(0x12);
    return CHx5mTelegramOfId::FromReceived(received);
  }

  static bool Authenticated(std::uint16_t port) { return hx5m::IsConsoleAuthenticated(0x7F000001, port); }

  hx5test::TempRoot temp_;
  Config config_;
  // Never started: Execute runs on the test's own thread and merely takes this as its argument.
  CHx5mSeqBase thread_;
};

TEST_F(ConsoleSignOn, TheAnnouncementStoresWhereTheConsoleReallyIs) {
  auto announce = FromConsole(111, 4100);
  std::memcpy(announce->Payload(4), "198.51.100.66", 13);  // what it claims
  ASSERT_TRUE(announce->Execute(thread_));
  // The address comes from the telegram's source and not from the payload. The link field stays 0
  // because announcing alone does not authenticate.
  EXPECT_EQ(config_.GetText(Config::kConsoleAddressField, Config::kConsoleAddressSize), "127.0.0.1");
  EXPECT_EQ(config_.GetU16(Config::kConsolePortField), 4100);
  EXPECT_EQ(config_.GetU8(Config::kConsoleLinkField), 0);
  EXPECT_EQ(announce->GetPayloadU16(124), 49);
  EXPECT_EQ(announce->GetPayloadText(126, 32), "192.0.2.50");
  EXPECT_EQ(announce->GetPayloadU16(158), 3069);
  EXPECT_EQ(announce->GetPayloadU16(122), 7);
}

TEST_F(ConsoleSignOn, ARightCodeAuthenticatesTheEndpointUntilItAnnouncesOrLeaves) {
  // What a console sends is the same scrambled record the configuration
  // keeps, and the scrambler's inverse gives the text back.
  const auto right = ScrambledAccessCodeRecord("secret-1");
  EXPECT_EQ(AccessCodeText(config_.GetAccessCodeRecord(0).data()), "secret-1");

  // A wrong code makes Execute return false and puts 3 in the result, while the link field and the
  // endpoint stay as they were.
  auto wrong = FromConsole(123, 4100);
  const auto wrongCode = ScrambledAccessCodeRecord("secret-2");
  std::memcpy(wrong->Payload(hx5m::kAccessCodeField), wrongCode.data(), wrongCode.size());
  EXPECT_FALSE(wrong->Execute(thread_));
  EXPECT_EQ(wrong->GetResult(), 3);
  EXPECT_EQ(config_.GetU8(Config::kConsoleLinkField), 0);
  EXPECT_FALSE(Authenticated(4100));

  auto check = FromConsole(123, 4100);
  std::memcpy(check->Payload(hx5m::kAccessCodeField), right.data(), right.size());
  EXPECT_TRUE(check->Execute(thread_));
  EXPECT_EQ(config_.GetU8(Config::kConsoleLinkField), 1);
  EXPECT_TRUE(Authenticated(4100));
  EXPECT_FALSE(Authenticated(4101)) << "the endpoint, not the address";

  // Same port as the check that has just succeeded, so this shows that an announcement takes away
  // an authentication that was really there.
  EXPECT_TRUE(FromConsole(111, 4100)->Execute(thread_));
  EXPECT_FALSE(Authenticated(4100)) << "a new announcement ends it";

  // Signs on once more, so that the 128 below has an authentication to end. Leaving also empties
  // the stored address, port and link field.
  auto again = FromConsole(123, 4100);
  std::memcpy(again->Payload(hx5m::kAccessCodeField), right.data(), right.size());
  EXPECT_TRUE(again->Execute(thread_));
  auto leave = FromConsole(128, 4100);
  EXPECT_TRUE(leave->IsNoReply());
  EXPECT_TRUE(leave->Execute(thread_));
  EXPECT_FALSE(Authenticated(4100));
  EXPECT_EQ(config_.GetText(Config::kConsoleAddressField, Config::kConsoleAddressSize), "");
  EXPECT_EQ(config_.GetU16(Config::kConsolePortField), 0);
  EXPECT_EQ(config_.GetU8(Config::kConsoleLinkField), 0);
}

TEST_F(ConsoleSignOn, TheSendersManagerEntryChoosesTheCode) {
  const auto other = ScrambledAccessCodeRecord("entry-2");
  // Entry 2 is named like the sender text FromConsole writes, so its code is the one compared. The
  // code in entry 0 is "secret-1", and a check against that would refuse this telegram.
  config_.SetManagerAddress(2, "console-pc");
  config_.SetAccessCodeRecord(2, other.data());
  auto check = FromConsole(123, 4100);
  std::memcpy(check->Payload(hx5m::kAccessCodeField), other.data(), other.size());
  EXPECT_TRUE(check->Execute(thread_));
}

}  // namespace

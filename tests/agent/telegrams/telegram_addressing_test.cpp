// The header the usual addressees get, from the configuration record and
// the PC's identity.
#include <gtest/gtest.h>

#include "agent/state/control_flags.h"
#include "agent/state/service_state.h"
#include "agent/telegrams/telegram.h"
#include "common/records/config_data.h"
#include "common/system_info.h"
#include "common/telegram_header.h"
#include "platform/registry.h"
#include "support/temp_root.h"

namespace {

namespace tg = hx5::telegram;
using Config = CHx5mConfigData;

// Has no payload, so the tests below see nothing but what the addressing calls write.
class Plain : public CHx5mTelegram {
 public:
  using CHx5mTelegram::CHx5mTelegram;
  int GetPayloadSize() const override { return 0; }
};

class TelegramAddressing : public testing::Test {
 protected:
  // Sets up both places the addressing reads: the registry and services file for the PC's own
  // identity, and the configuration record for the console and the domain monitor.
  void SetUp() override {
    hx5::RegistryStore store;
    store.SetString(hx5::kProductKey, "My IP", "10.0.0.5");
    store.SetDword(hx5::kProductKey, "InstallType", 1);
    // Stored without a leading blank. In a header the same identity appears with one, which marks
    // it as an identity rather than a name or address.
    store.SetString(hx5::kProductKey, "SetUpID", "000000000001ADDRTEST0001");
    // A port other than 3069, which the peers here use, so the source port of 3169 expected below
    // can only have come from this file.
    temp_.WriteRootFile("etc/services", "hx5um 3169/udp\n");
    // Must follow the writes above: values cached by an earlier test would otherwise be used in
    // place of these.
    ResetSystemInfoCache();
    Config::InstallerChoices choices;
    choices.role = Config::kController;
    config_.SetInstallerValues(choices);
    config_.SetText(Config::kConsoleAddressField, Config::kConsoleAddressSize, "192.0.2.7");
    config_.SetU16(Config::kConsolePortField, 4100);
    // 49 is 0x31, the node kind of a domain monitor.
    config_.SetU16(Config::kManagerNodeKindField, 49);
    config_.SetManagerAddress(0, "192.0.2.50");
    config_.SetManagerPort(0, 3069);
    hx5m::SetConfigData(&config_);
  }
  void TearDown() override {
    hx5m::SetConfigData(nullptr);
    // The own node kind is global and a test here sets it, so it is put back for whichever test
    // runs next.
    hx5m::SetOwnNodeKind(tg::kNodeKindControllerService);
    ResetSystemInfoCache();
  }

  hx5test::TempRoot temp_;
  Config config_;
};

// Towards the console the source address is loopback while the sender text still names 10.0.0.5.
// Towards the domain monitor the source address is the PC's own.
TEST_F(TelegramAddressing, TheConsoleAndTheDomainMonitorAreWhereTheRecordSays) {
  Plain notice(45);
  notice.AddressToConsole();
  EXPECT_EQ(notice.GetDestinationAddress(), "192.0.2.7");
  EXPECT_EQ(notice.GetDestinationPort(), 4100u);
  EXPECT_EQ(notice.GetAddresseeKind(), tg::kNodeKindConsole);
  EXPECT_EQ(notice.GetAddresseeText(), "192.0.2.7");
  EXPECT_EQ(notice.GetSourceAddress(), "127.0.0.1");
  EXPECT_EQ(notice.GetSenderText(), "10.0.0.5");
  EXPECT_EQ(notice.GetSenderKind(), tg::kNodeKindControllerService);
  EXPECT_EQ(notice.GetSourcePort(), 3169u);

  Plain start(110);
  start.AddressToDomainMonitor();
  // The key is built from addressee text, port and id.
  EXPECT_EQ(start.GetDestinationKey(), "192.0.2.50:3069:110");
  EXPECT_EQ(start.GetAddresseeKind(), tg::kNodeKindDomainMonitor);
  EXPECT_EQ(start.GetSourceAddress(), "10.0.0.5");
}

// The flag after the addressee text decides how the sender names itself: true gives the PC's
// identity and sender form 1, false gives the text passed last and form 0.
TEST_F(TelegramAddressing, AMemberIsAddressedByAddressOrWithTheIdentity) {
  hx5m::SetOwnNodeKind(tg::kNodeKindControllerService);
  Plain command(29);
  command.AddressToMember("10.0.0.9", 3069, " 000000000002MEMBER000001", true, "controller");
  EXPECT_EQ(command.GetAddresseeKind(), tg::kNodeKindMemberService);
  EXPECT_EQ(command.Data()[tg::kAddresseeFormOffset], tg::kFormIdentity);
  EXPECT_EQ(command.GetSenderText(), " 000000000001ADDRTEST0001");
  EXPECT_EQ(command.Data()[tg::kSenderFormOffset], 1);
  EXPECT_EQ(command.GetDestinationKey(), " 000000000002MEMBER000001:3069:29");

  Plain plain(29);
  plain.AddressToMember("10.0.0.9", 3069, "10.0.0.9", false, "controller");
  EXPECT_EQ(plain.GetSenderText(), "controller");
  EXPECT_EQ(plain.Data()[tg::kSenderFormOffset], 0);
}

// The telegram has no source address set, so the outcome rests on the kind and text in the header
// and on the registered manager.
TEST_F(TelegramAddressing, OnlyTheRegisteredDomainMonitorPassesTheSenderCheck) {
  Plain from(36);
  tg::WriteU16(from.Data(), tg::kSenderKindOffset, tg::kNodeKindDomainMonitor);
  tg::WriteHeaderText(from.Data(), tg::kSenderTextOffset, "192.0.2.50");
  EXPECT_TRUE(from.CheckDomainMonitorSender());
  tg::WriteHeaderText(from.Data(), tg::kSenderTextOffset, "192.0.2.51");
  EXPECT_FALSE(from.CheckDomainMonitorSender());
  config_.SetManagerPort(0, 0);
  EXPECT_TRUE(from.CheckDomainMonitorSender()) << "none registered";
  tg::WriteU16(from.Data(), tg::kSenderKindOffset, tg::kNodeKindConsole);
  // The registration is restored first, so that this pass is owed to the console kind and not to
  // the missing monitor.
  config_.SetManagerPort(0, 3069);
  EXPECT_TRUE(from.CheckDomainMonitorSender()) << "not a domain monitor";
}

}  // namespace

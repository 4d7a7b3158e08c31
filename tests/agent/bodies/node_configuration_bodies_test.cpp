// The node-configuration inquiry relayed and answered, the control's state
// and the console's cancel, and what the search and the query are
// answered with.
#include "agent/bodies/node_configuration_bodies.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "agent/telegrams/telegram_sender.h"
#include "platform/cp932.h"
#include "platform/registry.h"
#include "bodies_fixture.h"

namespace {

using namespace bodiestest;
using Config = CHx5mConfigData;
using Group = CHx5mGroupData;

// Keeps a copy of every telegram handed to it for sending.
class CapturingSender : public CHx5aThread, public IHx5mTelegramSender {
 public:
  // Telegrams meant for this sender are posted to its own thread, so the thread must run before
  // the sender is registered.
  hx5::ThreadId GetSenderThreadId() const override { return GetThreadId(); }
  // Direct and posted sending both end in Keep, so a test need not know which way a telegram took.
  void SendTelegramNow(std::unique_ptr<CHx5mTelegram> telegram, std::int64_t) override { Keep(std::move(telegram)); }

  std::size_t Count() {
    std::lock_guard hold(mutex_);
    return sent_.size();
  }
  // The n-th telegram sent (it stays here).
  CHx5mTelegram& At(std::size_t n) {
    std::lock_guard hold(mutex_);
    // The reference stays good after the lock is released: the vector holds pointers, so its
    // growth does not move a telegram, and none is ever removed. An index past the end throws, so
    // tests wait on Count first.
    return *sent_.at(n);
  }

 protected:
  void OnThreadMessage(hx5::ThreadMessage& message) override {
    // Ownership passes from the message to the list; messages with another number are ignored.
    if (message.message == hx5m::kSendTelegramMessage) Keep(message.object.Take<CHx5mTelegram>());
  }

 private:
  void Keep(std::unique_ptr<CHx5mTelegram> telegram) {
    // An empty pointer is not counted, so Count gives telegrams only.
    if (!telegram) return;
    std::lock_guard hold(mutex_);
    sent_.push_back(std::move(telegram));
  }
  // Guards sent_, which the sender's thread fills while the test's thread reads it.
  std::mutex mutex_;
  std::vector<std::unique_ptr<CHx5mTelegram>> sent_;
};

// Telegrams are executed on the test's side, and what they send is caught by a sender on a thread
// of its own. The tests therefore wait for the count to rise before they look at a telegram.
class NodeConfigurationBodies : public BodiesTest {
 protected:
  void SetUp() override {
    BodiesTest::SetUp();
    temp_.WriteRootFile("etc/services", "hx5um 3250/udp\n");
    hx5::RegistryStore store;
    ASSERT_TRUE(store.SetString(hx5::kProductKey, "My IP", "198.51.100.2"));
    ASSERT_TRUE(store.SetDword(hx5::kProductKey, "InstallType", 1));
    ASSERT_TRUE(store.SetString(hx5::kProductKey, "SetUpID", " 000000000001HOSTTEST0001"));
    // The port, address and set-up identity written above are read through a cache, which has to
    // be emptied after the writes and before any telegram asks for them.
    ResetSystemInfoCache();
    // The thread comes before the registration, because its id is what the sender reports.
    ASSERT_TRUE(sender_.CreateThread());
    hx5m::RegisterTelegramSender(&sender_);
  }
  void TearDown() override {
    // Unregistering comes first so that nothing more is directed to the sender while its thread
    // ends. Waiting for the end then makes sure the thread no longer uses sender_ when the fixture
    // is destroyed.
    hx5m::UnregisterTelegramSender(&sender_);
    sender_.PostQuit(0);
    sender_.WaitForEnd();
    BodiesTest::TearDown();
  }

  // An inquiry names its target in the first 36 bytes: node kind 0x31 at 0, port at 2, address at
  // 4. The remaining bytes up to 178 are zero; a node's answer fills them.
  std::vector<std::uint8_t> Inquiry(const std::string& address, std::uint16_t port) {
    std::vector<std::uint8_t> payload(178, 0);
    fields::WriteU16(payload.data(), 0, 0x31);
    fields::WriteU16(payload.data(), 2, port);
    fields::WriteText(payload.data(), 4, 32, address);
    return payload;
  }

  CapturingSender sender_;
};

TEST_F(NodeConfigurationBodies, AConsolesInquiryGoesOnToTheNodeItNames) {
  // Port 0 is handed on as it is and not replaced by a default.
  for (std::uint16_t port : {3069, 0}) {
    SCOPED_TRACE(port);
    const std::size_t before = sender_.Count();
    auto inquiry = Receive({.id = 210, .payload = Inquiry("192.0.2.80", port)});
    EXPECT_TRUE(inquiry->IsNoReply()) << "the inquiry itself is not answered";
    inquiry->Execute(thread_);
    // The relay crosses to the sender's thread, so it may arrive after Execute has returned.
    ASSERT_TRUE(hx5test::Eventually([&] { return sender_.Count() == before + 1; }));
    CHx5mTelegram& relay = sender_.At(before);
    EXPECT_TRUE(relay.IsRequest());
    EXPECT_EQ(relay.GetId(), 210);
    EXPECT_EQ(relay.GetDestinationAddress(), "192.0.2.80");
    EXPECT_EQ(relay.GetDestinationPort(), port);
    EXPECT_EQ(relay.GetAddresseeKind(), 0x31);
    // The relay bears this node's own identity both as sender and as addressee; the target is
    // given by address, port and kind alone.
    EXPECT_EQ(relay.GetAddresseeText(), GetOwnIdText());
    EXPECT_EQ(relay.GetSenderText(), GetOwnIdText());
    EXPECT_EQ(relay.GetSenderKind(), hx5m::GetOwnNodeKind());
    EXPECT_EQ(PayloadOf(relay), Inquiry("192.0.2.80", port));
    // The relay belongs to the thread that executed the inquiry, and that thread lists it as
    // outstanding under its destination, which is how the later answer finds its way back.
    EXPECT_EQ(relay.GetOwnerThreadId(), thread_.GetThreadId()) << "the answer is awaited";
    EXPECT_TRUE(thread_.IsOutstanding(relay.GetDestinationKey()));
  }
  // Without an address the inquiry would go to every broadcast address:
  // nothing goes before the next inquiry's relay.
  const std::size_t before = sender_.Count();
  Receive({.id = 210, .payload = Inquiry("", 3069)})->Execute(thread_);
  Receive({.id = 210, .payload = Inquiry("192.0.2.81", 3071)})->Execute(thread_);
  ASSERT_TRUE(hx5test::Eventually([&] { return sender_.Count() == before + 1; }));
  // The count alone would not tell which of the two was sent. The address shows that the inquiry
  // without one was dropped.
  EXPECT_EQ(sender_.At(before).GetDestinationAddress(), "192.0.2.81");
}

TEST_F(NodeConfigurationBodies, TheNodesAnswerGoesToTheRegisteredConsole) {
  config_->SetText(Config::kConsoleAddressField, Config::kConsoleAddressSize, "127.0.0.1");
  config_->SetU16(Config::kConsolePortField, 4777);
  auto payload = Pattern(178);
  // A result makes this telegram an answer. It therefore goes through Dispatch, where the
  // inquiries in the other tests go through Execute.
  auto answer = Receive({.id = 210, .payload = payload, .senderKind = 0x31, .sender = "monitor", .result = 0});
  EXPECT_TRUE(answer->Dispatch(thread_));
  ASSERT_TRUE(hx5test::Eventually([&] { return sender_.Count() == 1; }));
  CHx5mTelegram& forward = sender_.At(0);
  // The destination comes from the configuration, not from the telegram; the payload is forwarded
  // unchanged.
  EXPECT_EQ(forward.GetDestinationAddress(), "127.0.0.1");
  EXPECT_EQ(forward.GetDestinationPort(), 4777u);
  EXPECT_EQ(forward.GetAddresseeKind(), 0x12);
  EXPECT_EQ(PayloadOf(forward), payload);

  // Without a registered console it goes nowhere (an empty address would
  // be every broadcast address): the next inquiry's relay is what follows.
  config_->SetText(Config::kConsoleAddressField, Config::kConsoleAddressSize, "");
  Receive({.id = 210, .payload = payload, .senderKind = 0x31, .result = 0})->Dispatch(thread_);
  Receive({.id = 210, .payload = Inquiry("192.0.2.81", 3069)})->Execute(thread_);
  ASSERT_TRUE(hx5test::Eventually([&] { return sender_.Count() == 2; }));
  // An answer that was forwarded after all would have taken place 1, ahead of this relay.
  EXPECT_EQ(sender_.At(1).GetDestinationAddress(), "192.0.2.81");
}

TEST_F(NodeConfigurationBodies, AnotherNodeIsAnsweredWithThisOnesConfiguration) {
  // The segments and slots are chosen with gaps, so a count differs from a highest number: two
  // segments up to number 5, three devices up to slot 7.
  UseSegment(0);
  UseSegment(5);
  AddDevice(0, CLoadObject::kNodeKindController, 0, "c");
  AddDevice(1, CLoadObject::kNodeKindMember, 5, "m");
  AddDevice(7, CLoadObject::kNodeKindMember, 5, "m7");
  fields::WriteText(group_->Data(), Group::kGroupNameField, 32, "GROUP-A");
  // The group record has 50 bytes for the host name but the answer only 32, so the 40 letters must
  // be cut to 31 and a NUL.
  fields::WriteText(group_->Data(), Group::kHostNameField, 50, std::string(40, 'h'));
  fields::WriteText(group_->Data(), Group::kVersionTextField, 25, "ZEDude Ver 2.86");
  // 49 is 0x31, the sender kind of the inquiry below, and the address matches where it comes from:
  // the asking node is the configured manager.
  config_->SetU16(Config::kManagerNodeKindField, 49);
  config_->SetManagerAddress(0, "192.0.2.200");
  const auto sent = Inquiry("192.0.2.80", 3069);
  // This is the same telegram as the console's inquiry, but with sender kind 0x31 and no result.
  // It is answered here and not relayed.
  auto inquiry = Receive({.id = 210, .payload = sent, .senderKind = 0x31, .sender = "monitor",
                          .fromAddress = "192.0.2.200", .fromPort = 3069});
  inquiry->Execute(thread_);
  ASSERT_TRUE(hx5test::Eventually([&] { return sender_.Count() == 1; }));
  CHx5mTelegram& answer = sender_.At(0);
  EXPECT_EQ(answer.GetResult(), 0);
  EXPECT_EQ(answer.GetDestinationAddress(), "192.0.2.200");
  EXPECT_EQ(answer.GetDestinationPort(), 3069u);
  const auto payload = PayloadOf(answer);
  ASSERT_EQ(payload.size(), 178u);
  // Kind, port and address, 2 + 2 + 32 bytes, are repeated from the inquiry.
  EXPECT_EQ(std::vector<std::uint8_t>(payload.begin(), payload.begin() + 36),
            std::vector<std::uint8_t>(sent.begin(), sent.begin() + 36));
  EXPECT_EQ(fields::ReadText(payload.data(), 36, 32), "GROUP-A");
  EXPECT_EQ(fields::ReadText(payload.data(), 68, 32), std::string(31, 'h'));
  EXPECT_EQ(fields::ReadText(payload.data(), 100, 32), "ZEDude Ver 2.86");
  EXPECT_EQ(fields::ReadU16(payload.data(), 132), 1);
  EXPECT_EQ(fields::ReadText(payload.data(), 134, 32), "192.0.2.200");
  EXPECT_EQ(fields::ReadU16(payload.data(), 166), 0);
  EXPECT_EQ(fields::ReadU16(payload.data(), 168), 0);
  EXPECT_EQ(fields::ReadU16(payload.data(), 170), 1);
  // The values at 172 and 174 match the two segments and three devices set up above.
  EXPECT_EQ(fields::ReadU16(payload.data(), 172), 2);
  EXPECT_EQ(fields::ReadU16(payload.data(), 174), 3);
}

TEST_F(NodeConfigurationBodies, ControlStateAndCancel) {
  hx5m::SetDomainOperationState(hx5m::kDomainOperationReplyTimedOut);
  auto state = Receive({.id = 213, .payload = Pattern(4)});
  EXPECT_TRUE(state->Execute(thread_));
  // The state set above is answered as the number 3 at offset 2.
  EXPECT_EQ(state->GetPayloadU16(2), 3);

  // Only flag 1 drops the working copy; 0 and 2 leave it. The dropping case stands last, and each
  // round first makes sure that there is a copy to lose.
  for (const auto& [flag, dropped] : std::vector<std::pair<std::uint16_t, bool>>{{0, false}, {2, false}, {1, true}}) {
    ASSERT_NE(segments_->GetWorkCopy(), nullptr);
    std::vector<std::uint8_t> payload(10, 0);
    // The flag is the last two bytes of the 10-byte payload.
    fields::WriteU16(payload.data(), 8, flag);
    auto cancel = Receive({.id = 214, .payload = payload});
    EXPECT_TRUE(cancel->IsNoReply());
    EXPECT_TRUE(cancel->Execute(thread_)) << "the control's hook answers";
    EXPECT_EQ(segments_->HasWorkCopy(), !dropped) << flag;
  }
}

TEST_F(NodeConfigurationBodies, TheSearchIsAnsweredWithTheNodeRecordToWhereItCameFrom) {
  config_->SetText(Config::kGroupNameField, Config::kGroupNameSize, std::string(31, 'G'));
  fields::WriteText(group_->Data(), Group::kVersionTextField, 25, "ZEDude Ver 2.86");
  fields::WriteText(group_->Data(), Group::kModelTextField, 21, std::string(20, 'M'));
  struct Case {
    const char* addressee;
    std::string sendsAs;
  };
  // The reply signs with the name it was addressed by if that was the set-up identity. An empty
  // addressee or the node's address gets the node's own identity.
  const Case cases[] = {{"", GetOwnIdText()},  // known by its fixed address
                        {" 000000000001HOSTTEST0001", GetSetUpId()},
                        {"198.51.100.2", GetOwnIdText()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.addressee);
    const auto search = Receive({.id = 229, .payload = {}, .senderKind = 0x51, .sender = "setup-pc",
                                 .addressee = c.addressee, .fromAddress = "192.0.2.9", .fromPort = 5123});
    // The reply is made directly from the received search, without the sender; its destination is
    // taken from the search's source address and port.
    const auto reply = hx5m::MakeControllerSearchReply(*search);
    EXPECT_EQ(reply->GetResult(), 0);
    EXPECT_EQ(reply->GetDestinationAddress(), "192.0.2.9");
    EXPECT_EQ(reply->GetDestinationPort(), 5123u);
    EXPECT_EQ(reply->GetAddresseeText(), "setup-pc");
    EXPECT_EQ(reply->GetSenderText(), c.sendsAs);
    // The reply has not been through sending, so its length is counted here before the payload is
    // measured.
    reply->UpdateLength();
    const auto record = PayloadOf(*reply);
    ASSERT_EQ(record.size(), 180u);
    EXPECT_EQ(fields::ReadU16(record.data(), 0), 17);
    EXPECT_EQ(fields::ReadU16(record.data(), 2), 1);
    // 3250 comes from the services entry written in SetUp.
    EXPECT_EQ(fields::ReadU16(record.data(), 6), 3250);
    EXPECT_EQ(fields::ReadText(record.data(), 8, 32), GetSetUpId());
    // A text that fills its field carries no NUL.
    EXPECT_EQ(std::string(record.begin() + 40, record.begin() + 72), std::string(31, 'G') + '\0');
    // This field may be filled to its last byte, so the host name is cut at 32 and not at 31.
    EXPECT_EQ(fields::ReadText(record.data(), 72, 32), hx5::cp932::Cut(GetLocalHostName(), 32));
    EXPECT_EQ(fields::ReadText(record.data(), 129, 25), "ZEDude Ver 2.86");
    EXPECT_EQ(fields::ReadText(record.data(), 156, 21), std::string(20, 'M'));
    // The three bytes are joined by OR, so the result is zero only if each of them is.
    EXPECT_EQ(record[177] | record[178] | record[179], 0);
  }
}

TEST_F(NodeConfigurationBodies, TheQueryIsAnsweredWithTheMemberIdentityAndGroup) {
  config_->SetText(Config::kGroupNameField, Config::kGroupNameSize, "UPS-GROUP-7");
  const auto query = Receive({.id = 230, .payload = {}, .senderKind = 0x13, .sender = "",
                              .addressee = "", .fromAddress = "192.0.2.33", .fromPort = 3069});
  // The identity is supplied by the caller, while the group name is read from the configuration.
  const auto reply = hx5m::MakeControllerQueryReply(*query, " 000000000001HOSTTEST0042");
  EXPECT_EQ(reply->GetResult(), 0);
  // Two text fields of 32 bytes, the identity and then the group. The identity's leading space is
  // part of it and is kept.
  EXPECT_EQ(reply->GetPayloadSize(), 64);
  EXPECT_EQ(reply->GetDestinationAddress(), "192.0.2.33");
  EXPECT_EQ(reply->GetDestinationPort(), 3069u);
  EXPECT_EQ(reply->GetPayloadText(0, 32), " 000000000001HOSTTEST0042");
  EXPECT_EQ(reply->GetPayloadText(32, 32), "UPS-GROUP-7");

  // The member's own query goes with its header only.
  auto own = CHx5mTelegramOfId::Create(230);
  ASSERT_TRUE(own->Build());
  EXPECT_EQ(own->GetPayloadSize(), 0);
  // Only the 84 bytes of the header are counted.
  EXPECT_EQ(own->DataLength(), 84u);
}

}  // namespace

// The part of the telegram class the sequences use: keys, lengths, the
// reply wait and turning a request into its reply.
#include <gtest/gtest.h>

#include <cstring>

#include "agent/telegrams/telegram.h"
#include "common/system_info.h"
#include "common/telegram_header.h"
#include "support/seq_test_support.h"
#include "support/temp_root.h"

namespace {

using seqtest::TestTelegram;
namespace tg = hx5::telegram;

// Byte 0 is the marker, byte 1 the result, where 0xFF stands for a request, and byte 2 the id. The
// length is 512 until UpdateLength or SetDataLength changes it.
TEST(TelegramBase, NewTelegramIsARequestWithItsIdInTheHeader) {
  TestTelegram telegram(29);
  const std::uint8_t* header = telegram.Data();
  EXPECT_EQ(header[0], 0xD2);
  EXPECT_EQ(header[1], 0xFF);
  EXPECT_EQ(header[2], 29);
  EXPECT_EQ(header[3], 1);
  EXPECT_EQ(telegram.DataLength(), 512u);
  EXPECT_EQ(telegram.Code(), 29u);
  EXPECT_EQ(telegram.GetDestinationId(), 29u);
  EXPECT_TRUE(telegram.IsRequest());
  EXPECT_TRUE(telegram.HasNoOwner());
}

TEST(TelegramBase, KeysPairARequestWithItsReply) {
  TestTelegram request(81);
  request.SetDestination("10.0.0.5", 3069, " ID-PC5");
  TestTelegram reply(81);
  reply.SetSource("10.0.0.5", 3069, " ID-PC5");
  reply.SetSourceId(81);
  EXPECT_EQ(request.GetDestinationKey(), " ID-PC5:3069:81");
  EXPECT_EQ(reply.GetSourceKey(), request.GetDestinationKey());
  EXPECT_EQ(request.Data()[4], tg::kFormIdentity) << "a name with a leading blank is an identity";

  TestTelegram broadcast(81);
  broadcast.SetDestination("", 3069, "all");
  EXPECT_EQ(broadcast.GetDestinationAddress(), "255.255.255.255");
  EXPECT_EQ(broadcast.Data()[4], tg::kFormBroadcast);
}

TEST(TelegramBase, UpdateLengthFollowsThePayloadSize) {
  TestTelegram telegram(40, 300);
  // A deliberately wrong length, so that the 384 below (84 header bytes + 300) must come from
  // UpdateLength.
  telegram.SetDataLength(2000);
  telegram.UpdateLength();
  EXPECT_EQ(tg::ReadU16(telegram.Data(), 82), 300);
  EXPECT_EQ(telegram.DataLength(), 384u);

  // The older three-byte header form keeps [82].
  telegram.Data()[0] = 0x55;
  // Planted to show that the field is left alone. With this form the length is 3 + 300 = 303.
  tg::WriteU16(telegram.Data(), 82, 7);
  telegram.UpdateLength();
  EXPECT_EQ(telegram.DataLength(), 303u);
  EXPECT_EQ(tg::ReadU16(telegram.Data(), 82), 7);
}

// The wait depends on the addressee's kind and, for a member, on the id too. Id 81 even looks at
// its first payload word: segment 0 gets 5 ticks, segment 2 gets 41.
TEST(TelegramBase, ReplyWaitDependsOnTheAddressee) {
  struct Case {
    const char* name;
    std::uint16_t kind;
    std::uint8_t id;
    std::uint16_t payload0;
    std::uint32_t waits[4];  // ticks of the first wait and of the three after re-sends
  };
  // The first wait is one tick longer than those after a re-send, as in 21 and then 20 for a
  // console; only the controller's stay equal.
  const Case cases[] = {
      {"console", tg::kNodeKindConsole, 60, 0, {21, 20, 20, 20}},
      {"member command", tg::kNodeKindMemberService, 30, 0, {5, 4, 4, 4}},
      {"member segment 0", tg::kNodeKindMemberService, 81, 0, {5, 4, 4, 4}},
      {"member segment 2", tg::kNodeKindMemberService, 81, 2, {41, 40, 40, 40}},
      {"member other", tg::kNodeKindMemberService, 50, 0, {41, 40, 40, 40}},
      {"domain monitor", tg::kNodeKindDomainMonitor, 143, 0, {41, 40, 40, 40}},
      {"controller", tg::kNodeKindControllerService, 29, 0, {41, 41, 41, 41}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestTelegram telegram(c.id);
    telegram.SetAddresseeKind(c.kind);
    telegram.SetPayloadU16(0, c.payload0);
    for (int wait = 0; wait < 4; ++wait) {
      // Starts at 1 because the call that returns true counts as well: four false answers and then
      // a true one make 5. The limit of 100 ends the loop if a wait never does.
      std::uint32_t ticks = 1;
      while (!telegram.TickTimeout() && ticks < 100) ++ticks;
      EXPECT_EQ(ticks, c.waits[wait]) << "wait " << wait;
      EXPECT_EQ(telegram.CountRetry(), wait == 3) << "the fourth ended wait gives up";
      // Clears the ticks for the next wait but not the retry count, which has to reach four for
      // CountRetry to answer true.
      telegram.ResetTimeoutTicks();
    }
  }
}

TEST(TelegramBase, GenericCopyKeepsEverythingButTheWaitCounters) {
  TestTelegram original(70, 40);
  original.SetDestination("10.0.0.7", 3069, "pc7");
  original.SetSource("10.0.0.1", 3069, "me");
  original.SetOwnerThreadId(1234);
  original.UpdateLength();
  // Payload +16, well inside the 84 + 40 bytes that memcmp compares, so a copy of the header alone
  // would fail.
  original.Data()[100] = 0x5A;
  // Both counters are moved off zero first; otherwise the zeros expected of the copy would prove
  // nothing.
  original.TickTimeout();
  original.CountRetry();

  const std::unique_ptr<CHx5mTelegram> copy = original.CreateGenericCopy();
  EXPECT_EQ(copy->GetDestinationKey(), original.GetDestinationKey());
  EXPECT_EQ(copy->GetSourceKey(), original.GetSourceKey());
  EXPECT_EQ(copy->GetOwnerThreadId(), 1234u);
  EXPECT_EQ(copy->DataLength(), original.DataLength());
  EXPECT_EQ(std::memcmp(copy->Data(), original.Data(), original.DataLength()), 0);
  EXPECT_EQ(copy->RetryCount(), 0u);
  EXPECT_EQ(copy->TickCount(), 0u);
}

// A request as the socket thread receives it: sender and addressee texts
// and kinds in the header, the sender's address as the source.
std::unique_ptr<TestTelegram> Received(std::uint16_t ownKind, const std::string& addressee,
                                       std::uint16_t peerKind, const std::string& sender) {
  auto request = std::make_unique<TestTelegram>(90, 24);
  std::uint8_t* header = request->Data();
  // The text field runs from [6] to [37], which leaves 31 characters and the terminating zero
  // before the kind at [38].
  std::strcpy(reinterpret_cast<char*>(header + 6), addressee.c_str());
  tg::WriteU16(header, 38, ownKind);
  std::strcpy(reinterpret_cast<char*>(header + 40), sender.c_str());
  // Written after the text on purpose: a 32-byte sender, as in the last test, fills [40] to [71]
  // and puts its terminating zero on [72], where the kind then replaces it.
  tg::WriteU16(header, 72, peerKind);
  // The reply takes its destination from here: name, port 4000 and id 90 become the key
  // "peer9:4000:90".
  request->SetSource("10.0.0.9", 4000, sender);
  request->SetSourceId(90);
  request->SetPeerKind(peerKind);
  return request;
}

// PrepareReply turns the request round in place, so the checks read the same object that was
// received.
TEST(TelegramBase, ReplyGoesBackToTheSenderWithTheRightSenderText) {
  hx5test::TempRoot root;
  // Has to come before the table below, whose second case already calls GetOwnIdText while it is
  // being built.
  ResetSystemInfoCache();
  struct Case {
    const char* name;
    std::uint16_t ownKind;
    std::uint16_t peerKind;
    const char* addressee;
    std::string senderText;  // [40] of the reply
  };
  const Case cases[] = {
      {"to a console", tg::kNodeKindControllerService, tg::kNodeKindConsole, "10.0.0.1",
       "127.0.0.1"},
      {"to the domain monitor", tg::kNodeKindControllerService, tg::kNodeKindDomainMonitor,
       "10.0.0.1", GetOwnIdText()},
      {"member to its controller", tg::kNodeKindMemberService, tg::kNodeKindControllerService,
       " ID-MEMBER", " ID-MEMBER"},
      {"controller to a member", tg::kNodeKindControllerService, tg::kNodeKindMemberService,
       "10.0.0.1", "10.0.0.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto request = Received(c.ownKind, c.addressee, c.peerKind, "peer9");
    EXPECT_TRUE(request->PrepareReply(0));
    const std::uint8_t* header = request->Data();
    EXPECT_EQ(header[1], 0);
    EXPECT_EQ(request->GetAddresseeText(), "peer9");
    EXPECT_EQ(request->GetAddresseeKind(), c.peerKind);
    EXPECT_EQ(request->GetSenderKind(), c.ownKind);
    EXPECT_EQ(request->GetSenderText(), c.senderText);
    // The form byte must agree with the text: 1 if it begins with a blank, as " ID-MEMBER" does,
    // otherwise 0. rfind from position 0 is a test for the first character.
    EXPECT_EQ(header[5], c.senderText.rfind(' ', 0) == 0 ? 1 : 0);
    EXPECT_EQ(request->GetDestinationKey(), "peer9:4000:90");
    EXPECT_EQ(request->GetDestinationAddress(), "10.0.0.9");
    EXPECT_EQ(request->DataLength(), 24u + 84u);
  }

  auto refused = Received(tg::kNodeKindControllerService, "10.0.0.1", tg::kNodeKindConsole, "c");
  // The return value tells whether the request is being carried out: 0 gives true, any refusal
  // such as 3 gives false and stays in the header as the result.
  EXPECT_FALSE(refused->PrepareReply(3));
  EXPECT_EQ(refused->GetResult(), 3);
}

TEST(TelegramBase, HeaderTextsAreCutAtACharacterBoundary) {
  // 30 ASCII bytes and then a two-byte character: 32 bytes do not fit 31.
  const std::string text = std::string(30, 'a') + "\x82\xa0";
  auto request = Received(tg::kNodeKindMemberService, "x", tg::kNodeKindControllerService, text);
  // A plain cut at 31 bytes would leave 0x82, the first half of the character, at the end; so both
  // its bytes go and 30 remain.
  request->PrepareReply(0);
  EXPECT_EQ(request->GetAddresseeText(), std::string(30, 'a'));
}

}  // namespace

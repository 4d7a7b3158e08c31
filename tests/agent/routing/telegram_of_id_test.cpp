// A telegram as an object of its id's class: sizes from the class, the
// forms a request is handled in, the hooks and bodies it reaches.
#include "agent/routing/telegram_of_id.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "agent/sequences/seq_base.h"
#include "common/telegram_header.h"

namespace {

namespace tg = hx5::telegram;

// A received request of id with `payload` bytes of 0x5A.
std::unique_ptr<CHx5mTelegramGeneric> Received(std::uint8_t id, std::size_t payload, std::uint8_t result = 0xFF) {
  // Builds a telegram as one that has come in: an 84-byte header, the payload and the sender's
  // details. The result byte sets apart the two kinds used here: requests keep the default 0xFF,
  // replies are made with 0.
  auto telegram = std::make_unique<CHx5mTelegramGeneric>(id);
  telegram->SetDataLength(static_cast<std::uint32_t>(84 + payload));
  std::fill(telegram->Payload(), telegram->Payload() + payload, 0x5A);
  // States what was sent, not what the id's class wants, so a test can see the field rewritten:
  // for id 36, 10 goes in and 0 comes out.
  tg::WriteU16(telegram->Data(), tg::kPayloadLengthOffset, static_cast<std::uint16_t>(payload));
  telegram->Data()[tg::kResultOffset] = result;
  tg::WriteU16(telegram->Data(), tg::kAddresseeKindOffset, 0x11);
  tg::WriteU16(telegram->Data(), tg::kSenderKindOffset, 0x12);
  telegram->SetSource("127.0.0.1", 4000, "127.0.0.1");
  telegram->SetSourceId(id);
  telegram->SetPeerKind(0x12);
  return telegram;
}

// Records the hooks it is called with.
class HookProbe : public CHx5mSeqBase {
 public:
  std::vector<std::string> calls;
  // Returned by each hook; set to false, it shows whether the hook's answer comes back through
  // Execute.
  bool answer = true;

  bool OnRequest113(CHx5mTelegram&) override { return Record("request 113"); }
  bool OnRequest181(CHx5mTelegram&) override { return Record("request 181"); }
  bool OnRequest230(CHx5mTelegram&) override { return Record("request 230"); }
  bool OnReply118(CHx5mTelegram&) override { return Record("reply 118"); }
  bool OnReply000(CHx5mTelegram&) override { return Record("reply 0"); }

 private:
  bool Record(const char* call) {
    calls.push_back(call);
    return answer;
  }
};

// The class of id 36 has no payload, so the 10 bytes sent are dropped and 84 remain. That of id 29
// has 54, so the telegram grows to 84 + 54 = 138 and payload bytes 10 to 53 must be zero.
TEST(TelegramOfId, AReceivedTelegramTakesItsClassesSizeWithZerosPastWhatArrived) {
  auto longer = CHx5mTelegramOfId::FromReceived(*Received(36, 10));
  ASSERT_TRUE(longer);
  EXPECT_EQ(longer->DataLength(), 84u);
  EXPECT_EQ(longer->GetPayloadLengthField(), 0);

  auto shorter = CHx5mTelegramOfId::FromReceived(*Received(29, 10));
  ASSERT_TRUE(shorter);
  EXPECT_EQ(shorter->DataLength(), 84u + 54);
  EXPECT_EQ(shorter->GetPayloadLengthField(), 54);
  EXPECT_EQ(shorter->Payload()[9], 0x5A);
  for (int i = 10; i < 54; ++i) ASSERT_EQ(shorter->Payload()[i], 0) << "payload +" << i;
  EXPECT_EQ(shorter->GetSourceKey(), "127.0.0.1:4000:29");

  EXPECT_FALSE(CHx5mTelegramOfId::FromReceived(*Received(138, 4))) << "138 has no class";
  EXPECT_FALSE(CHx5mTelegramOfId::FromReceived(*Received(255, 0)));
}

// The size follows from the count at payload offset 10: 12 bytes and 140 for each record, so two
// records make 12 + 280 = 292. A count that does not fit still yields a telegram, but one with
// refusal 3. Three announced with 152 bytes sent gives 12 + 420 = 432, the last 280 zero; 29
// announced is cut to 28 records, 3932 bytes.
TEST(TelegramOfId, SegmentTimingsAreSizedByTheirCountWhenItFits) {
  struct Case {
    const char* name;
    std::uint16_t count;
    std::size_t sent;
    int size;
    bool refused;
  };
  const Case cases[] = {
      {"two records", 2, 292, 292, false},
      {"none", 0, 12, 12, false},
      {"28, the most there is room for", 28, 3932, 3932, false},
      {"29", 29, 4012, 3932, true},
      {"three records announced, one sent", 3, 152, 432, true},
      {"count missing", 0, 6, 12, true},
  };
  for (const Case& c : cases) {
    auto received = Received(181, c.sent);
    // With 6 bytes sent, the count's place lies beyond the payload and is left alone; the size is
    // then that of no records, 12.
    if (c.sent >= 12) tg::WriteU16(received->Payload(), 10, c.count);
    auto telegram = CHx5mTelegramOfId::FromReceived(*received);
    ASSERT_TRUE(telegram) << c.name;
    EXPECT_EQ(telegram->GetPayloadSize(), c.size) << c.name;
    EXPECT_EQ(telegram->GetRefusal(), c.refused ? 3 : 0) << c.name;
    for (int i = static_cast<int>(c.sent); i < c.size; ++i) ASSERT_EQ(telegram->Payload()[i], 0) << c.name;
  }
  // A telegram created here has no received count to go by and starts with room for ten records.
  auto fresh = CHx5mTelegramOfId::Create(181);
  EXPECT_EQ(fresh->GetPayloadSize(), 12 + 140 * 10);
  EXPECT_EQ(fresh->GetPayloadLengthField(), 1412);
}

TEST(TelegramOfId, RequestsAreHandledInTheirIdsForm) {
  HookProbe thread;
  struct Case {
    std::uint8_t id;
    std::size_t payload;
    bool executeResult;
    std::uint8_t result;  // header [1] after Execute
  };
  const Case cases[] = {
      {15, 100, true, 0xFF},   // answered: the caller prepares the reply
      {2, 504, false, 0xFF},   // not answered
      {7, 138, false, 1},      // refused, 1
      {38, 390, false, 3},     // refused, 3
      {1, 88, false, 1},       // a body not there yet: not served
      {113, 4, true, 0xFF},    // the thread's hook
  };
  for (const Case& c : cases) {
    auto telegram = CHx5mTelegramOfId::FromReceived(*Received(c.id, c.payload));
    ASSERT_TRUE(telegram);
    // The return value and the result byte are separate answers: id 2 returns false and leaves
    // 0xFF in place, while a refusal returns false and puts its code there.
    EXPECT_EQ(telegram->Execute(thread), c.executeResult) << int(c.id);
    EXPECT_EQ(telegram->GetResult(), c.result) << int(c.id);
    EXPECT_EQ(telegram->GetForwardMessage(), -1) << int(c.id);
  }
  EXPECT_EQ(thread.calls, std::vector<std::string>{"request 113"});

  thread.answer = false;
  auto hooked = CHx5mTelegramOfId::FromReceived(*Received(230, 0));
  EXPECT_FALSE(hooked->Execute(thread)) << "the hook's answer is the result";
  EXPECT_TRUE(hooked->IsNoReply());

  for (const auto& [id, message] : std::vector<std::pair<int, int>>{{29, 2534}, {30, 2535}, {31, 2536}, {112, 2529}, {197, 2530}}) {
    EXPECT_EQ(CHx5mTelegramOfId::Create(static_cast<std::uint8_t>(id))->GetForwardMessage(), message) << id;
  }
  for (int id : {127, 128, 210, 214, 229, 230}) {
    EXPECT_TRUE(CHx5mTelegramOfId::Create(static_cast<std::uint8_t>(id))->IsNoReply()) << id;
  }
  // Id 35 wants a reply by its class, but the flag can switch that off for a single telegram.
  auto memberReport = CHx5mTelegramOfId::Create(35);
  EXPECT_FALSE(memberReport->IsNoReply());
  memberReport->SetNoReplyFlag(true);
  EXPECT_TRUE(memberReport->IsNoReply());
  EXPECT_EQ(CHx5mTelegramOfId::Create(230)->GetPayloadSize(), 64);
  EXPECT_EQ(CHx5mTelegramOfId::FromReceived(*Received(142, 20))->GetPayloadSize(), 0);
  // A controller's answer to a query keeps its identity and group name.
  auto answer = CHx5mTelegramOfId::FromReceived(*Received(230, 64, 0));
  EXPECT_EQ(answer->GetPayloadSize(), 64);
  EXPECT_EQ(answer->GetPayloadText(32, 1), "Z");
}

TEST(TelegramOfId, RepliesReachTheReplyHookOrTheirBody) {
  HookProbe thread;
  auto reply = CHx5mTelegramOfId::FromReceived(*Received(0, 497, 0));
  EXPECT_TRUE(reply->Dispatch(thread));
  auto plain = CHx5mTelegramOfId::FromReceived(*Received(36, 0, 0));
  EXPECT_TRUE(plain->Dispatch(thread));
  EXPECT_EQ(thread.calls, std::vector<std::string>{"reply 0"});

  // 118 applies the reply before its hook; once its body is there, the
  // body decides.
  thread.calls.clear();
  auto group = CHx5mTelegramOfId::FromReceived(*Received(118, 1340, 0));
  EXPECT_TRUE(group->Dispatch(thread));
  EXPECT_EQ(thread.calls, std::vector<std::string>{"reply 118"});
  // A static can be used in the lambda below without a capture. It keeps its value if the test is
  // repeated in one process, so the check compares with the count taken before.
  static int applied = 0;
  const int before = applied;
  // The group telegram already exists when its body is registered, and its next Dispatch must
  // still use it. The body now stands before the hook, so it has to call the hook itself, through
  // the row.
  ASSERT_TRUE(RegisterTelegramBodies(118, {.dispatch = [](CHx5mTelegramOfId& t, CHx5mSeqBase& s) {
                                        ++applied;
                                        return CallTelegramHook(s, t.Row().replyHook, t);
                                      }}));
  EXPECT_TRUE(group->Dispatch(thread));
  EXPECT_EQ(applied, before + 1);
  // One call came from the first Dispatch, the other from the body. Calling the hook again after
  // the body would make three.
  EXPECT_EQ(thread.calls.size(), 2u);

  EXPECT_FALSE(RegisterTelegramBodies(36, {.execute = [](CHx5mTelegramOfId&, CHx5mSeqBase&) { return true; }}))
      << "36 is answered as it is: it has no body";
  EXPECT_FALSE(RegisterTelegramBodies(138, {.build = [](CHx5mTelegramOfId&) { return true; }}));
}

}  // namespace

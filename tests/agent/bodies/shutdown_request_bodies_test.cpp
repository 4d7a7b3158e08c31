// The access-code check of the member shutdown requests and their targeted
// forms, and the controller's side of the members' answers.
#include "agent/bodies/shutdown_request_bodies.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/state/set_log.h"
#include "common/records/access_code_text.h"
#include "bodies_fixture.h"

namespace {

using namespace bodiestest;
using Config = CHx5mConfigData;

class ShutdownRequestBodies : public BodiesTest {
 protected:
  void SetUp() override {
    BodiesTest::SetUp();
    // Entry 0 keeps the installer's code; entry 2 names a console of its own.
    config_->SetManagerAddress(2, "console-2");
    const auto second = ScrambledAccessCodeRecord("second");
    config_->SetAccessCodeRecord(2, second.data());
  }
};

TEST_F(ShutdownRequestBodies, TheCodeOfTheSendersEntryDecides) {
  struct Case {
    std::uint8_t id;
    std::size_t size;
    std::size_t codeAt;
    const char* sender;
    const char* code;
    bool right;
  };
  const Case cases[] = {
      {29, 54, 0, "127.0.0.1", "ups", true},      {30, 54, 0, "127.0.0.1", "UPS", false},
      {31, 52, 0, "console-2", "second", true},   {31, 52, 0, "console-2", "ups", false},
      {160, 58, 4, "127.0.0.1", "ups", true},     {161, 58, 4, "127.0.0.1", "wrong", false},
      {162, 56, 4, "console-2", "second", true},  {160, 58, 0, "127.0.0.1", "ups", false},  // the code at +0
      {162, 56, 4, "nobody", "ups", true},        // none of the entries: entry 0
      {161, 58, 4, "nobody", "second", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.id) << " from " << c.sender << " with " << c.code);
    auto payload = Pattern(c.size);
    const auto record = ScrambledAccessCodeRecord(c.code);
    std::copy(record.begin(), record.end(), payload.begin() + static_cast<std::ptrdiff_t>(c.codeAt));
    auto telegram = Receive({.id = c.id, .payload = payload, .sender = c.sender});
    EXPECT_EQ(telegram->Execute(thread_), c.right);
    EXPECT_EQ(telegram->GetResult(), c.right ? 0xFF : 8);
    EXPECT_EQ(PayloadOf(*telegram), payload) << "the payload goes back as it came";
  }
  // A targeted request starts nothing: nothing reached the control.
  EXPECT_TRUE(control_->Posts().empty());
}

TEST_F(ShutdownRequestBodies, AMembersAnswerIsReportedWithItsDeviceIndex) {
  AddDevice(0, CLoadObject::kNodeKindController, 0, "controller", "192.0.2.1");
  AddDevice(1, CLoadObject::kNodeKindMember, 3, "m1", "192.0.2.11");
  AddDevice(2, CLoadObject::kNodeKindMember, 4, "m2", "192.0.2.12");
  AddDevice(3, 20, 4, "plain device", "192.0.2.13");  // not a member
  struct Case {
    std::uint8_t id;
    const char* from;
    std::uint8_t result;
    std::uint32_t message;  // 0: none
    std::uint64_t wParam;
    std::int64_t state;  // the settings-log state posted
  };
  // The controller is on segment 0: no segment in the countdown's answer.
  // Only an answer of 0 is a notice; a refusal goes with its code.
  const std::int64_t refused8 = CHx5mSetLog::kMemberRefused | 8 << 8;
  const std::int64_t refused3 = CHx5mSetLog::kMemberRefused | 3 << 8;
  const Case cases[] = {
      {29, "192.0.2.11", 0, 2538, 1, 5}, {30, "192.0.2.12", 0, 2539, 2, 5},        {31, "192.0.2.11", 0, 2540, 1, 5},
      {81, "192.0.2.12", 0, 2541, 2, 5}, {29, "192.0.2.13", 0, 0, 0, 0},           {31, "192.0.2.99", 0, 0, 0, 0},
      {31, "192.0.2.12", 8, 2540, 2, refused8}, {29, "192.0.2.11", 3, 2538, 1, refused3},
  };
  std::size_t expected = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.id) << " from " << c.from << " answered " << int(c.result));
    auto reply = Receive({.id = c.id, .payload = Pattern(c.id == 81 ? 2 : 54), .senderKind = 0x13,
                          .sender = c.from, .result = c.result});
    EXPECT_FALSE(reply->Dispatch(thread_));
    if (c.message == 0) continue;
    ++expected;
    ASSERT_TRUE(hx5test::Eventually([&] { return control_->Posts().size() == expected; }));
    const auto post = control_->Posts().back();
    EXPECT_EQ(post.message, c.message);
    EXPECT_EQ(post.wParam, c.wParam);
    EXPECT_EQ(post.lParam, c.state);
  }

  // Without a valid device on segment 0 the countdown's answer names the
  // member's segment.
  fields::WriteU16(devices_->GetDevice(0), CLoadObject::kSegmentField, 1);
  auto reply = Receive({.id = 81, .payload = {0, 0}, .senderKind = 0x13, .sender = "192.0.2.11", .result = 0});
  EXPECT_FALSE(reply->Dispatch(thread_));
  ASSERT_TRUE(hx5test::Eventually([&] { return control_->Posts().size() == expected + 1; }));
  EXPECT_EQ(control_->Posts().back().wParam, (3u << 16) | 1u);
  EXPECT_EQ(control_->Posts().size(), expected + 1) << "answers of non-members changed nothing";
}

}  // namespace

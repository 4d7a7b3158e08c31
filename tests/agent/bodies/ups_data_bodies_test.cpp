// What a peer reads of the UPS: the meter sets by link type, the contact
// inputs, the UPS information, the alarm block with the link's failures,
// the UPS state of the link thread and the requests that need a link.
#include "agent/bodies/ups_data_bodies.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "agent/state/event_record.h"
#include "agent/bodies/body_fields.h"
#include "agent/ups/link_thread.h"
#include "platform/registry.h"
#include "platform/serial_port.h"
#include "support/pty_line.h"
#include "bodies_fixture.h"

namespace {

using namespace bodiestest;
using Config = CHx5mConfigData;
using Group = CHx5mGroupData;

// Sends read requests for UPS data and compares the answers with the group record, the model
// record and the state of a link thread. Run executes a request on the fixture's plain thread, or
// on the link when one is passed, which matters for requests the link fills itself. Tests that
// need a link configure port and type first, start it on a pseudo terminal or a missing port, and
// wait until its flags show the state they set up. TearDown stops that thread before the objects
// it uses go away.
class UpsDataBodies : public BodiesTest {
 protected:
  void SetType(std::uint8_t type) { config_->SetU8(Config::kCommunicationTypeField, type); }

  // Runs the request's Execute on thread: its result and the telegram.
  std::unique_ptr<CHx5mTelegramOfId> Run(std::uint8_t id, std::vector<std::uint8_t> payload, bool* result,
                                         CHx5mSeqBase* thread = nullptr) {
    auto telegram = Receive({.id = id, .payload = std::move(payload)});
    *result = telegram->Execute(thread ? *thread : thread_);
    return telegram;
  }

  // A link on a pty whose modem lines the test sets; contact-signal type.
  void StartContactLink(std::uint32_t lines) {
    // The link finds its device by port name, so COM2 has to lead to the pseudo terminal before
    // StartLink.
    ASSERT_TRUE(hx5::RegistryStore().SetString(hx5::kSerialPortsKey, "COM2", line_.slavePath()));
    config_->SetText(Config::kUpsPortField, Config::kPortTextSize, "COM2");
    SetType(10);  // both lines active low
    config_->SetU8(Config::kLowBatterySignalField, 1);
    // Set before the link starts, so that its first look at the lines already finds the wanted
    // levels.
    hx5::SetModemStatusOverride(line_.slavePath(), lines);
    StartLink();
  }
  void StartLink() {
    hx5::ups::UpsLinkServices services;
    services.config = config_.get();
    services.model = model_.get();
    // The callback captures the fixture and can run while the test reads the counters, hence the
    // atomic members.
    services.postToControl = [this](std::uint32_t message, std::uint64_t, std::int64_t, hx5::AttachedObject object) {
      if (message == CHx5MProtocol::kTakeStatusCopy) ++statusCopies_;
      // Messages without an event record attached leave the last code as it was.
      if (const auto* event = object.Get<CHx5mEventRecord>()) lastEvent_ = event->eventCode;
      return true;
    };
    services.postToSelfTest = [](std::uint32_t, std::uint64_t, std::int64_t, hx5::AttachedObject) { return true; };
    services.broadcast = [](std::uint32_t) {};
    link_ = std::make_unique<CHx5MProtocol>(0, std::move(services));
    ASSERT_TRUE(link_->CreateThread());
  }
  void TearDown() override {
    // The link goes first: its services point to the fixture's config and model and its callback
    // to the fixture itself. In tests that started none the pointer is empty and the reset does
    // nothing.
    link_.reset();
    hx5::ClearModemStatusOverride(line_.slavePath());
    // The link-up state is shared beyond this object, so it is put back for the next test.
    hx5m::SetUpsLinkUp(false);
    BodiesTest::TearDown();
  }

  hx5test::PtyLine line_;
  std::atomic<int> statusCopies_{0};
  std::atomic<int> lastEvent_{-1};
  std::unique_ptr<CHx5MProtocol> link_;
};

TEST_F(UpsDataBodies, MeterSetsComeFromTheStatusRecordOnlyForASerialLink) {
  // The step of 13 runs through all 256 byte values before it repeats (7, 20, 33 and so on), so a
  // block copied from a slightly wrong offset does not match.
  for (std::size_t i = 0; i < 1500; ++i) group_->Data()[i] = static_cast<std::uint8_t>(i * 13 + 7);
  struct Case {
    std::uint8_t type;
    std::uint8_t id;
    std::size_t groupOffset;  // for the serial link
  };
  // Type 5 is the serial link, where each id reads its own block of the group record. The other
  // types have no meters to offer, and their offset of 0 is not used.
  const Case cases[] = {{5, 4, Group::kOutputMetersField}, {5, 5, Group::kInputMetersField},
                        {5, 6, Group::kBatteryMetersField}, {10, 4, 0}, {13, 6, 0}, {0, 5, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << int(c.type) << ", id " << int(c.id));
    SetType(c.type);
    const auto sent = Pattern(500, c.id);
    bool result = false;
    const auto reply = Run(c.id, sent, &result);
    EXPECT_TRUE(result);
    const auto payload = PayloadOf(*reply);
    ASSERT_EQ(payload.size(), 500u);
    if (c.type == 5) {
      EXPECT_EQ(0, std::memcmp(payload.data(), group_->Data() + c.groupOffset, 500));
    } else {
      EXPECT_EQ(payload, [&] {
        auto expected = sent;
        // Only the first 100 of the 500 bytes are cleared; the other 400 go back as they were
        // sent.
        std::fill(expected.begin(), expected.begin() + 100, 0);
        return expected;
      }());
    }
  }
}

TEST_F(UpsDataBodies, TheUpsInformationCarriesTheModelTextWithoutALink) {
  struct Case {
    const char* name;
    std::string model;  // "-": no model record
    std::uint8_t type;
  };
  const Case cases[] = {{"serial link, no link thread", "SIM-1500", 5},
                        {"model text filling its field", std::string(20, 'M'), 10},
                        {"no model record", "-", 5},
                        {"no UPS link type", "SIM-1500", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetType(c.type);
    model_->SetDefaults();
    if (c.model == "-") {
      // The model pointer is shared state and every case sets it again; otherwise the null of this
      // case would still hold in the next.
      hx5m::SetModelData(nullptr);
    } else {
      model_->SetModelText(c.model);
      hx5m::SetModelData(model_.get());
    }
    bool result = false;
    const auto reply = Run(1, Pattern(88), &result);
    EXPECT_TRUE(result);
    const auto payload = PayloadOf(*reply);
    ASSERT_EQ(payload.size(), 88u);
    EXPECT_EQ(payload[0], 1);
    const std::string text = fields::ReadText(payload.data(), 1, 21);
    EXPECT_EQ(text, c.model == "-" ? "" : c.model);
    // The request came with a pattern, so these zeros have been written by the answer.
    EXPECT_TRUE(std::all_of(payload.begin() + 22, payload.end(), [](std::uint8_t b) { return b == 0; }));
  }
}

TEST_F(UpsDataBodies, ContactInputsFollowTheLinksStatusFlags) {
  UseSegment(0);
  fields::WriteU16(group_->Data(), Group::kGroupMarkerField, 0x1234);
  // Without contact signals only +4..+23 are cleared.
  SetType(5);
  const auto sent = Pattern(64);
  bool result = false;
  auto reply = Run(149, sent, &result);
  EXPECT_TRUE(result);
  auto expected = sent;
  std::fill(expected.begin() + 4, expected.begin() + 24, 0);
  EXPECT_EQ(PayloadOf(*reply), expected);

  // Power failure and low battery on the contact lines.
  StartContactLink(0);
  // The link reads its lines on its own thread. Asking before the flag is up could catch the state
  // from before the first reading.
  ASSERT_TRUE(hx5test::Eventually([&] { return link_->GetUpsStatusFlags().flags[3] != 0; }));
  reply = Run(149, sent, &result);
  auto payload = PayloadOf(*reply);
  EXPECT_EQ(fields::ReadU16(payload.data(), 0), 0xFFFF);
  EXPECT_EQ(fields::ReadU16(payload.data(), 2), 0x1234);
  EXPECT_EQ(payload[4], 1);
  EXPECT_EQ(payload[5], 1);
  // +24 and +25 follow the level of the lines, +44 and +45 whether the signal is active. With
  // active-low lines the two pairs are opposites: level 0 gives 0 and 1, level 1 gives 1 and 0.
  EXPECT_EQ(payload[24], 0);
  EXPECT_EQ(payload[25], 0);
  EXPECT_EQ(payload[44], 1);
  EXPECT_EQ(payload[45], 1);
  EXPECT_EQ(payload[63], 0) << "built from zero";

  // Both lines back.
  hx5::SetModemStatusOverride(line_.slavePath(), hx5::kModemCts | hx5::kModemDcd);
  ASSERT_TRUE(hx5test::Eventually([&] { return link_->GetUpsStatusFlags().flags[3] == 0; }));
  reply = Run(149, sent, &result);
  payload = PayloadOf(*reply);
  EXPECT_EQ(payload[24], 1);
  EXPECT_EQ(payload[25], 1);
  EXPECT_EQ(payload[44], 0);
  EXPECT_EQ(payload[45], 0);
}

TEST_F(UpsDataBodies, TheLinkThreadFillsTheUpsStateOthersSayThereIsNoCommunication) {
  bool result = false;
  // Taken by a thread without the link's hook.
  auto reply = Run(163, Pattern(512), &result);
  EXPECT_TRUE(result);
  auto payload = PayloadOf(*reply);
  EXPECT_EQ(fields::ReadU16(payload.data(), 0), 0xFFFF);
  EXPECT_EQ(fields::ReadU16(payload.data(), 2), 0xFFFF);
  EXPECT_EQ(fields::ReadU16(payload.data(), 4), 5);
  EXPECT_TRUE(std::all_of(payload.begin() + 6, payload.begin() + 508, [](std::uint8_t b) { return b == 0; }));
  // The time is taken inside Execute and again here, so a few seconds of difference are allowed.
  EXPECT_NEAR(fields::ReadU32(payload.data(), 508), hx5m::bodies::Now(), 5);

  // The link's hook: its flag block, power state and time.
  StartContactLink(0);
  ASSERT_TRUE(hx5test::Eventually([&] { return link_->GetUpsStatusFlags().flags[3] != 0; }));
  // WantsRequest sorts out what the link handles itself: 163 needs its live state, while 4 is
  // answered from the group record by another thread.
  EXPECT_TRUE(link_->WantsRequest(*reply)) << "the link takes 163";
  EXPECT_FALSE(link_->WantsRequest(*Receive({.id = 4, .payload = Pattern(500)})));
  // Execute is called from the test, but with the link as its thread argument, and that is what
  // selects the link's hook.
  reply = Run(163, Pattern(512), &result, link_.get());
  EXPECT_TRUE(result);
  payload = PayloadOf(*reply);
  EXPECT_EQ(fields::ReadU16(payload.data(), 0), 0xFFFF);
  EXPECT_EQ(fields::ReadU16(payload.data(), 4), link_->GetUpsPowerState());
  const auto flags = link_->GetUpsStatusFlags().ToBytes();
  // The 500 flag bytes fill +8 to +507 and end right before the time.
  EXPECT_EQ(0, std::memcmp(payload.data() + 8, flags.data(), 500));
  EXPECT_NEAR(fields::ReadU32(payload.data(), 508), hx5m::bodies::Now(), 5);
}

TEST_F(UpsDataBodies, AlarmBlockTakesTheLinksFailuresUpToTheArraysEnd) {
  struct Case {
    const char* name;
    hx5m::LinkFailures failures;
    std::uint16_t count;
    std::uint8_t bits;
    std::uint16_t countAfter;
    std::vector<std::uint32_t> appended;
  };
  const Case cases[] = {
      {"no failure", {}, 3, 0, 3, {}},
      {"port failure alone counts not", {false, 0, true, 222}, 3, 0, 3, {}},
      {"communication failure", {true, 111, false, 0}, 3, 0x10, 4, {111}},
      {"both", {true, 111, true, 222}, 3, 0x30, 5, {111, 222}},
      {"one place left", {true, 111, true, 222}, 255, 0x30, 256, {111}},
      {"array full", {true, 111, true, 222}, 256, 0x30, 256, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::array<std::uint8_t, 1084> block{};
    // Bits already set must survive: 0x41 with 0x30 added gives 0x71, not 0x30.
    for (std::size_t i = 24; i < 56; ++i) block[i] = 0x41;
    for (std::uint16_t i = 0; i < c.count; ++i) fields::WriteU32(block.data(), 56 + 4u * i, 1000u + i);
    fields::WriteU16(block.data(), 1080, c.count);
    const auto before = block;
    hx5m::AddLinkFailuresToAlarmBlock(block, c.failures);
    EXPECT_EQ(block[55], 0x41 | c.bits);
    EXPECT_EQ(fields::ReadU16(block.data(), 1080), c.countAfter);
    for (std::size_t i = 0; i < c.appended.size(); ++i) {
      EXPECT_EQ(fields::ReadU32(block.data(), 56 + 4 * (c.count + i)), c.appended[i]);
    }
    // Nothing else moved.
    auto rest = block;
    // Undoes the expected changes on a copy, so that one comparison of the whole block finds any
    // other byte that was touched. The appended places go back to 0 because the block started out
    // zeroed.
    rest[55] = before[55];
    fields::WriteU16(rest.data(), 1080, c.count);
    for (std::size_t i = 0; i < c.appended.size(); ++i) fields::WriteU32(rest.data(), 56 + 4 * (c.count + i), 0);
    EXPECT_EQ(rest, before);
  }
}

TEST_F(UpsDataBodies, AFailedLinkShowsInEveryAlarmBlockButNotInTheStoredOne) {
  for (std::size_t i = 0; i < 1084; ++i) group_->Data()[Group::kAlarmBlockField + i] = 0;
  group_->Data()[Group::kAlarmBlockField + 24] = 0x01;  // alarm 0
  fields::WriteU32(group_->Data(), Group::kAlarmBlockField + 56, 4242);
  fields::WriteU16(group_->Data(), Group::kAlarmBlockField + 1080, 1);
  bool result = false;
  auto reply = Run(226, Pattern(1084), &result);
  EXPECT_TRUE(result);
  EXPECT_EQ(0, std::memcmp(reply->Payload(), group_->Data() + Group::kAlarmBlockField, 1084)) << "no link";

  // A port that cannot be opened: the link fails at once.
  ASSERT_TRUE(hx5::RegistryStore().SetString(hx5::kSerialPortsKey, "COM3", temp_.base() + "no-such-port"));
  config_->SetText(Config::kUpsPortField, Config::kPortTextSize, "COM3");
  SetType(10);
  StartLink();
  // It counts as a failed port too.
  ASSERT_TRUE(hx5test::Eventually([&] { return link_->GetCommFailFlag() != 0 && link_->GetPortFailFlag() != 0; }));
  // Asked twice on purpose: if the failures were added to the stored block and not to the answer,
  // the second count would be 5.
  for (int request = 0; request < 2; ++request) {
    reply = Run(226, Pattern(1084), &result);
    const auto payload = PayloadOf(*reply);
    EXPECT_EQ(payload[55], 0x30);
    EXPECT_EQ(fields::ReadU16(payload.data(), 1080), 3) << "two more, however often it is asked";
    EXPECT_EQ(fields::ReadU32(payload.data(), 56), 4242u);
    // The stored alarm keeps +56; the communication failure follows at +60 and the port failure at
    // +64.
    EXPECT_EQ(fields::ReadU32(payload.data(), 60), link_->GetCommFailTime());
    EXPECT_EQ(fields::ReadU32(payload.data(), 64), link_->GetPortFailTime());
  }
  EXPECT_EQ(fields::ReadU16(group_->Data(), Group::kAlarmBlockField + 1080), 1);
}

TEST_F(UpsDataBodies, RequestsForTheUpsNeedALink) {
  struct Case {
    std::uint8_t id;
    std::size_t size;
  };
  for (const Case& c : {Case{14, 2}, Case{33, 52}, Case{68, 257}}) {
    // Starts as true, so the false below must come from Execute.
    bool result = true;
    const auto reply = Run(c.id, Pattern(c.size), &result);
    EXPECT_FALSE(result) << int(c.id);
    EXPECT_EQ(reply->GetResult(), 1) << int(c.id);
  }
  // The link answers this check with "not served" whatever the UPS.
  bool result = true;
  EXPECT_EQ(Run(71, {1}, &result)->GetResult(), 1);
  EXPECT_FALSE(result);
}

TEST_F(UpsDataBodies, ConfiguredValueAndMachineName) {
  config_->SetU16(Config::kBatteryTestIntervalField, 0xBEEF);
  bool result = false;
  EXPECT_EQ(Run(13, {0, 0}, &result)->GetPayloadU16(0), 0xBEEF);
  EXPECT_TRUE(result);

  // A name of the full 49 bytes the device record holds is cut to 48.
  const std::string name = std::string(47, 'N') + "XY";
  AddDevice(0, CLoadObject::kNodeKindController, 0, name);
  const auto reply = Run(66, Pattern(49), &result);
  EXPECT_TRUE(result);
  const auto payload = PayloadOf(*reply);
  EXPECT_EQ(std::string(payload.begin(), payload.begin() + 48), std::string(47, 'N') + "X");
  EXPECT_EQ(payload[48], 0);
}

}  // namespace

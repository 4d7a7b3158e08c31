// Shutdown timings: the controller's own values (10-12), the count and
// start of a timing change (178, 179), the read in parts (180) and the
// member's copy (181).
#include "agent/bodies/shutdown_timing_bodies.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bodies_fixture.h"

namespace {

using namespace bodiestest;
using Config = CHx5mConfigData;

// Executes the timing telegrams against the fixture's device and segment tables and compares the
// answers at literal offsets. A timing payload is a 12-byte head with the segment's values,
// followed by 140-byte records copied from the device table. FillSegmentOne sets up both tables
// and has to run before Read can find any timings. The tests then change single entries in the
// tables to reach the special cases.
class ShutdownTimingBodies : public BodiesTest {
 protected:
  // The controller in slot 0 on segment 0, then `count` members on segment
  // 1, a device on segment 2 between them.
  void FillSegmentOne(int count) {
    UseSegment(0);
    UseSegment(1);
    UseSegment(2);
    AddDevice(0, CLoadObject::kNodeKindController, 0, "controller");
    int slot = 1;
    for (int i = 0; i < count; ++i, ++slot) {
      // The device on segment 2 appears only when a member is still to be placed at slot 5, so
      // from five members on. With 30, members 0 to 3 get slots 1 to 4 and members 4 to 29 get
      // slots 6 to 31; a reader that takes slots without checking the segment would pick up slot
      // 5.
      if (slot == 5) AddDevice(slot++, CLoadObject::kNodeKindMember, 2, "other");
      AddDevice(slot, CLoadObject::kNodeKindMember, 1, "member" + std::to_string(i));
    }
    // The segment table keeps one array per value, indexed by segment: segment 1 is at +1 in the
    // byte arrays and at +2 in the 16-bit ones.
    segments_->Data()[CSegmentData::kPowerFailModeOffset + 1] = 7;
    fields::WriteU16(segments_->Data(), CSegmentData::kPowerFailDelayOffset + 2, 12);
    segments_->Data()[CSegmentData::kSwitchableOffset + 1] = 3;
    fields::WriteU16(segments_->Data(), CSegmentData::kScheduledStateOffset + 2, 0x0102);
  }
  std::unique_ptr<CHx5mTelegramOfId> Read(std::uint16_t segment, std::uint16_t part, bool* result) {
    std::vector<std::uint8_t> payload(8, 0);
    // The segment travels in the payload, the part number in the telegram itself.
    fields::WriteU16(payload.data(), 0, segment);
    auto telegram = Receive({.id = 180, .payload = payload, .part = part});
    *result = telegram->Execute(thread_);
    return telegram;
  }
  // The slots of segment 1's members in slot order.
  std::vector<int> SegmentOneSlots() {
    std::vector<int> slots;
    for (int slot = 0; slot < 64; ++slot) {
      if (devices_->IsDeviceInUse(slot) && devices_->GetDeviceSegment(slot) == 1) slots.push_back(slot);
    }
    return slots;
  }
};

TEST_F(ShutdownTimingBodies, ASegmentsTimingsComeInPartsOf28) {
  FillSegmentOne(30);
  const auto slots = SegmentOneSlots();
  ASSERT_EQ(slots.size(), 30u);
  struct Case {
    std::uint16_t part;
    std::uint16_t records;
    std::size_t first;  // index into slots
  };
  // Parts 2 and 9 lie behind the last record. They still succeed, with the head and a record count
  // of 0.
  for (const Case& c : {Case{0, 28, 0}, Case{1, 2, 28}, Case{2, 0, 0}, Case{9, 0, 0}}) {
    SCOPED_TRACE(testing::Message() << "part " << c.part);
    bool result = false;
    const auto reply = Read(1, c.part, &result);
    EXPECT_TRUE(result);
    // Part 0 has 12 + 140 * 28 = 3932 bytes, part 1 has 292 and an empty part 12.
    EXPECT_EQ(reply->GetPayloadSize(), 12 + 140 * c.records);
    reply->PrepareReply(0);
    const auto payload = PayloadOf(*reply);
    ASSERT_EQ(payload.size(), 12u + 140u * c.records);
    if (c.part == 0) {
      // 30 records at 28 a part fill parts 0 and 1, so the last number is 1.
      EXPECT_EQ(tg::ReadU16(reply->Data(), tg::kEndOffset), 1) << "the last part's number";
    }
    EXPECT_EQ(fields::ReadU16(payload.data(), 0), 1);
    EXPECT_EQ(payload[2], 1);
    EXPECT_EQ(fields::ReadU16(payload.data(), 4), 12) << "the power-failure delay";
    EXPECT_EQ(payload[6], 3);
    EXPECT_EQ(fields::ReadU16(payload.data(), 8), 0x0102);
    EXPECT_EQ(fields::ReadU16(payload.data(), 10), c.records);
    for (std::size_t i = 0; i < c.records; ++i) {
      // Part 1 has to continue at index 28, which is slot 30 and not 29, because slot 5 belongs to
      // another segment.
      ASSERT_EQ(0, std::memcmp(payload.data() + 12 + 140 * i, devices_->GetDeviceTiming(slots[c.first + i]), 140))
          << "record " << i;
    }
  }
}

TEST_F(ShutdownTimingBodies, SegmentsWithoutTimingsAndTheOwnRecord) {
  FillSegmentOne(2);
  bool result = false;
  // A segment not in use: no payload.
  auto reply = Read(9, 0, &result);
  EXPECT_TRUE(result);
  // Unlike a part behind the end, an unused segment gets not even the head, though the request
  // succeeds.
  EXPECT_EQ(reply->GetPayloadSize(), 0);

  // The controller's own record, with the values of segment 0.
  segments_->Data()[CSegmentData::kPowerFailModeOffset] = 5;
  // 0xFFFF stands for the controller's own record, so it must be recognised before the range check
  // that refuses 64 and above.
  reply = Read(0xFFFF, 0, &result);
  EXPECT_TRUE(result);
  ASSERT_EQ(reply->GetPayloadSize(), 152);
  EXPECT_EQ(fields::ReadU16(reply->Payload(), 0), 0xFFFF);
  EXPECT_EQ(reply->Payload()[2], 5);
  EXPECT_EQ(fields::ReadU16(reply->Payload(), 4), 1);
  EXPECT_EQ(fields::ReadU16(reply->Payload(), 10), 1);
  EXPECT_EQ(0, std::memcmp(reply->Payload(12), devices_->GetDeviceTiming(0), 140));

  // Without the controller's device the record is zero.
  fields::WriteU16(devices_->GetDevice(0), CLoadObject::kNodeKindField, CLoadObject::kNodeKindMember);
  reply = Read(0xFFFF, 0, &result);
  ASSERT_EQ(reply->GetPayloadSize(), 152);
  EXPECT_EQ(fields::ReadU16(reply->Payload(), 10), 1);
  const std::vector<std::uint8_t> zeros(140, 0);
  EXPECT_EQ(0, std::memcmp(reply->Payload(12), zeros.data(), 140));

  // A segment beyond the 64 entries is refused.
  for (std::uint16_t segment : {64, 0x1234, 0xFFFE}) {
    reply = Read(segment, 0, &result);
    EXPECT_FALSE(result) << segment;
    EXPECT_EQ(reply->GetResult(), 8) << segment;
  }
}

TEST_F(ShutdownTimingBodies, AContactSignalUpsHasNoSwitchableSegments) {
  FillSegmentOne(2);
  // Set after the segment got 3 and 0x0102, so the zeros below show that the link type suppresses
  // stored values.
  config_->SetU8(Config::kCommunicationTypeField, 10);
  bool result = false;
  const auto reply = Read(1, 0, &result);
  EXPECT_EQ(reply->Payload()[6], 0);
  EXPECT_EQ(fields::ReadU16(reply->Payload(), 8), 0);
}

TEST_F(ShutdownTimingBodies, CountAndStartOfATimingChange) {
  UseSegment(0);
  UseSegment(4);
  UseSegment(63);
  // Flag 0 counts the segments in use, here 0, 4 and 63. The flags 1 and 7 both give 1, so the
  // value is not taken as a count.
  for (const auto& [flag, count] : std::vector<std::pair<std::uint16_t, std::uint16_t>>{{0, 3}, {1, 1}, {7, 1}}) {
    std::vector<std::uint8_t> payload(8, 0);
    fields::WriteU16(payload.data(), 4, flag);
    auto telegram = Receive({.id = 178, .payload = payload});
    EXPECT_TRUE(telegram->Execute(thread_));
    EXPECT_EQ(telegram->GetPayloadU16(6), count) << flag;
  }

  // The console takes slot 1; a domain monitor is then refused with the
  // console's reason, the console itself is not.
  auto console = Receive({.id = 179, .payload = std::vector<std::uint8_t>(8, 0)});
  EXPECT_TRUE(console->Execute(thread_));
  EXPECT_EQ(hx5m::GetExclusiveUseHolder(1), 0x12);
  auto monitor = Receive({.id = 179, .payload = std::vector<std::uint8_t>(8, 0), .senderKind = 0x31});
  EXPECT_FALSE(monitor->Execute(thread_));
  // 18 is 0x12, the same number the holder query returned for the console.
  EXPECT_EQ(monitor->GetResult(), 18);
  auto again = Receive({.id = 179, .payload = std::vector<std::uint8_t>(8, 0)});
  EXPECT_TRUE(again->Execute(thread_));
}

TEST_F(ShutdownTimingBodies, TheOwnTimingValuesGoToEveryDeviceAndAreSaved) {
  FillSegmentOne(3);
  std::vector<std::uint8_t> delay(2);
  fields::WriteU16(delay.data(), 0, 345);
  // Telegram 12 writes the delay and 11 reads it back; 10 below writes the other two values in one
  // number.
  EXPECT_TRUE(Receive({.id = 12, .payload = delay})->Execute(thread_));
  auto read = Receive({.id = 11, .payload = {0, 0}});
  EXPECT_TRUE(read->Execute(thread_));
  EXPECT_EQ(read->GetPayloadU16(0), 345);

  std::vector<std::uint8_t> values(4);
  // The low word is the wink time and the high word the shutdown time, so the bytes sent are 9, 0,
  // 7, 0.
  fields::WriteU32(values.data(), 0, 0x00070009);  // wink 9 s, shutdown 7 min
  EXPECT_TRUE(Receive({.id = 10, .payload = values})->Execute(thread_));
  for (int slot = 0; slot < 64; ++slot) {
    if (!devices_->IsDeviceInUse(slot)) continue;
    SCOPED_TRACE(slot);
    const std::uint8_t* timing = devices_->GetDeviceTiming(slot);
    EXPECT_EQ(fields::ReadU16(timing, CLoadObject::kWinkTimeField), 9);
    EXPECT_EQ(fields::ReadU16(timing, CLoadObject::kShutdownTimeField), 7);
    EXPECT_EQ(fields::ReadU16(timing, CLoadObject::kShutdownDelayField), 345);
    // The index differs from slot to slot, so copying one whole timing record to all devices would
    // break it.
    EXPECT_EQ(fields::ReadU16(timing, CLoadObject::kTimingIndexField), slot) << "the index stays";
  }
  // One message for each of the two writes, 12 and 10; the read by 11 adds none.
  ASSERT_TRUE(hx5test::Eventually([&] { return control_->PostsOf(hx5m::kSegmentChangedMessage).size() == 2; }));
}

TEST_F(ShutdownTimingBodies, AMembersCopyOfItsTiming) {
  FillSegmentOne(3);
  segments_->Data()[CSegmentData::kPowerFailModeOffset + 2] = 9;
  fields::WriteU16(segments_->Data(), CSegmentData::kPowerFailDelayOffset + 4, 33);
  segments_->Data()[CSegmentData::kSwitchableOffset + 2] = 1;
  fields::WriteU16(segments_->Data(), CSegmentData::kScheduledStateOffset + 4, 4);
  // Slot 2 holds a member of segment 1, yet the head must show the values just set for segment 2:
  // the last argument picks the segment, not the device's own entry.
  const auto telegram = hx5m::MakeMemberTimingTelegram(*devices_, *segments_, 2, 2);
  ASSERT_TRUE(telegram);
  EXPECT_EQ(telegram->GetId(), 181);
  // 84 bytes of telegram header, then the 12-byte head and one record of 140.
  ASSERT_EQ(telegram->DataLength(), 84u + 152);
  EXPECT_EQ(telegram->GetPayloadLengthField(), 152);
  const std::uint8_t* payload = telegram->Payload();
  // The answer to 180 has the segment number here; the member's copy has 0.
  EXPECT_EQ(fields::ReadU16(payload, 0), 0);
  EXPECT_EQ(payload[2], 9);
  EXPECT_EQ(fields::ReadU16(payload, 4), 33);
  EXPECT_EQ(payload[6], 1);
  EXPECT_EQ(fields::ReadU16(payload, 8), 4);
  EXPECT_EQ(fields::ReadU16(payload, 10), 1);
  EXPECT_EQ(0, std::memcmp(payload + 12, devices_->GetDeviceTiming(2), 140));
  EXPECT_EQ(tg::ReadU16(telegram->Data(), tg::kEndOffset), 0);
  EXPECT_EQ(tg::ReadU16(telegram->Data(), tg::kPieceNumberOffset), 0);
  EXPECT_FALSE(hx5m::MakeMemberTimingTelegram(*devices_, *segments_, 40, 2)) << "a free slot";
  // 64 is one past the last slot and has to be caught before the device table is read.
  EXPECT_FALSE(hx5m::MakeMemberTimingTelegram(*devices_, *segments_, 64, 2));
}

}  // namespace

// The payloads the self-test sequence fills: its status layout and the
// history of stored results.
#include "agent/bodies/self_test_payloads.h"

#include <gtest/gtest.h>

#include <vector>

#include "common/records/self_test_data.h"
#include "bodies_fixture.h"

namespace {

using namespace bodiestest;
using Group = CHx5mGroupData;

// Each test receives a telegram filled with a test pattern, lets a fill function overwrite the
// payload and compares the result at literal offsets. The history payload draws on two sources,
// the group record for its head and the result ring for its entries, so both are prepared before
// the fill.
class SelfTestPayloads : public BodiesTest {};

TEST_F(SelfTestPayloads, TheStatusLayout) {
  auto start = Receive({.id = 164, .payload = Pattern(16)});
  hx5m::FillSelfTestStatus(*start, 1, 3, 0x01020304);
  // Numbers go out low byte first: the 3 is at +10 as 3, 0 and 0x01020304 at +12 as 4, 3, 2, 1.
  EXPECT_EQ(PayloadOf(*start), (std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 1, 0, 1, 0, 3, 0, 4, 3, 2, 1}));
}

TEST_F(SelfTestPayloads, TheHistoryOldestFirst) {
  fields::WriteU16(group_->Data(), Group::kGroupMarkerField, 0x0203);
  fields::WriteText(group_->Data(), Group::kGroupNameField, Group::kGroupNameSize, "GROUP-H");
  CHx5mSelfTestData results;
  // More than the ring holds: the oldest two are gone.
  for (std::uint32_t i = 0; i < 102; ++i) {
    // The two remainders drift apart from i = 9 on (0 and 9), so swapped fields would show.
    results.AddEntry({1000 + i, static_cast<std::uint16_t>(i % 9), static_cast<std::uint16_t>(i % 11), 2});
  }
  auto history = Receive({.id = 216, .payload = Pattern(1244)});
  hx5m::FillSelfTestHistory(*history, group_.get(), &results);
  const auto payload = PayloadOf(*history);
  EXPECT_EQ(std::vector<std::uint8_t>(payload.begin(), payload.begin() + 6), std::vector<std::uint8_t>(6, 0));
  EXPECT_EQ(fields::ReadU16(payload.data(), 6), 0x0203);
  EXPECT_EQ(fields::ReadText(payload.data(), 8, 32), "GROUP-H");
  EXPECT_EQ(fields::ReadU16(payload.data(), 40), 100);
  for (std::uint32_t i = 0; i < 100; ++i) {
    // Entries of 12 bytes start at +44; the last, 44 + 12 * 99 = 1232, ends exactly at the
    // payload's 1244 bytes.
    const std::uint8_t* entry = payload.data() + 44 + 12 * i;
    ASSERT_EQ(fields::ReadU32(entry, 0), 1002 + i) << i;
    EXPECT_EQ(fields::ReadU16(entry, 4), (i + 2) % 9);
    EXPECT_EQ(fields::ReadU16(entry, 6), (i + 2) % 11);
    EXPECT_EQ(fields::ReadU16(entry, 8), 2);
    EXPECT_EQ(fields::ReadU16(entry, 10), 0);
  }

  // Without a readable store: no results.
  history = Receive({.id = 216, .payload = Pattern(1244)});
  hx5m::FillSelfTestHistory(*history, group_.get(), nullptr);
  EXPECT_EQ(history->GetPayloadU16(40), 0);
  EXPECT_EQ(history->Payload()[44], 0);
}

}  // namespace

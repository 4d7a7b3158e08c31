/*
 * Checks the outlet table, which is loaded from the outlet list at connect and then kept up to
 * date by refreshes. An answer holds a count, an entry size, and entries of outlet number, state
 * and up to two 16-bit values, low byte first. The load replaces what an earlier UPS left, while a
 * refresh changes just the outlets it lists and the count. Short answers, odd entry sizes and
 * outlet numbers past the table must neither cause a read beyond the answer nor mark an outlet.
 */
#include "agent/ups/outlet_table.h"

#include <cstdint>
#include <set>
#include <span>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_root.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using hx5::xcp::OutletEntry;
using hx5::xcp::UpsOutletTable;

// Asks the given flag method about each slot and also about -1 and kSlots. Those two lie outside
// the table, so a method that accepted them would add them to the set and fail the comparison.
std::set<int> Outlets(const UpsOutletTable& table, bool (UpsOutletTable::*flag)(int) const) {
  std::set<int> outlets;
  for (int outlet = -1; outlet <= UpsOutletTable::kSlots; ++outlet) {
    if ((table.*flag)(outlet)) outlets.insert(outlet);
  }
  return outlets;
}

// Both ends are included.
std::set<int> Range(int first, int last) {
  std::set<int> outlets;
  for (int outlet = first; outlet <= last; ++outlet) outlets.insert(outlet);
  return outlets;
}

// An answer whose bytes are followed by guard bytes that lie outside the
// span handed to the table, so a read past the answer shows.
struct GuardedAnswer {
  // The length is declared before the bytes and so is set first, while the answer still has its
  // size; in the other order it would be taken after the move.
  explicit GuardedAnswer(Bytes answer) : length(answer.size()), bytes(std::move(answer)) {
    bytes.insert(bytes.end(), {0x07, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77});
  }
  // The span points into this object, so the object must outlive its use.
  std::span<const std::uint8_t> Span() const { return {bytes.data(), length}; }

  std::size_t length;
  Bytes bytes;
};

class UpsOutletTableTest : public testing::Test {
 protected:
  hx5test::TempRoot root_;
  UpsOutletTable table_;
};

// Outlet 0 is present in each case, and a count above 1 adds outlets 1 up to the count, whether or
// not entries for them arrived. Switching by schedule needs a complete entry for the outlet as
// well as the flag, so a failed request leaves none switchable.
TEST_F(UpsOutletTableTest, OutletListAtConnect) {
  struct Case {
    const char* what;
    Bytes answer;  // empty: the request failed
    bool switchableBySchedule;
    bool timedPossible;
    int count;
    std::set<int> present;
    std::set<int> switchable;
  };
  // In the capped case the count 255 becomes 63, and the one entry, two bytes long, makes outlet
  // 63 switchable. With entry size 0 there is no entry to step over, so the count alone takes
  // effect.
  const Case cases[] = {
      {"one outlet", {1, 6, 0, 1, 0, 0, 0, 0}, true, true, 1, {0}, {0}},
      {"count 0 counts as one", {0, 6, 0, 1, 0, 0, 0, 0}, true, true, 1, {0}, {0}},
      {"three outlets", {3, 6, 1, 1, 0, 0, 0, 0, 2, 1, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0}, true, false, 3,
       {0, 1, 2, 3}, {1, 2, 3}},
      {"0x97 not usable", {2, 6, 1, 1, 0, 0, 0, 0, 2, 1, 0, 0, 0, 0}, false, true, 2, {0, 1, 2}, {}},
      {"request failed", {}, true, true, 1, {0}, {}},
      {"request failed, no timed switching", {}, true, false, 1, {0}, {}},
      {"outlet number 64 and above ignored", {2, 6, 64, 1, 0, 0, 0, 0, 200, 1, 0, 0, 0, 0}, true, true,
       2, {0, 1, 2}, {}},
      {"count capped at 63", {255, 2, 63, 1}, true, true, 63, Range(0, 63), {63}},
      {"entries beyond the answer", {3, 6, 1, 1, 0, 0, 0, 0, 2, 1}, true, true, 3, {0, 1, 2, 3}, {1}},
      {"entry size 0", {2, 0, 1, 1, 0, 0}, true, true, 2, {0, 1, 2}, {}},
  };
  for (const Case& c : cases) {
    // A table of an earlier UPS is replaced entirely.
    table_.LoadAtConnect(Bytes{4, 6, 4, 1, 0, 0, 0, 0}, true, true);
    // This gives outlet 4 state 1. No case lists that outlet, so the load has to reset its state
    // to 0, even where the count makes it present again.
    table_.Refresh(Bytes{4, 6, 4, 1, 0, 0, 0, 0});

    const GuardedAnswer answer(c.answer);
    table_.LoadAtConnect(answer.Span(), c.switchableBySchedule, c.timedPossible);
    EXPECT_EQ(table_.Count(), c.count) << c.what;
    EXPECT_EQ(Outlets(table_, &UpsOutletTable::IsPresent), c.present) << c.what;
    EXPECT_EQ(Outlets(table_, &UpsOutletTable::IsTimedCapable), c.timedPossible ? c.present : std::set<int>{})
        << c.what;
    EXPECT_EQ(Outlets(table_, &UpsOutletTable::IsSwitchableBySchedule), c.switchable) << c.what;
    EXPECT_EQ(table_.Entry(4).state, 0) << c.what;
  }
}

// The entry size sets the step from one entry to the next and how many fields exist: 2 holds no
// values, 4 just the first, and 8 has two extra bytes to pass over. The bytes 2C 01 read as 300.
TEST_F(UpsOutletTableTest, RefreshDecodesEntriesWithinTheAnswer) {
  struct Case {
    const char* what;
    Bytes answer;
    int count;
    std::vector<std::pair<int, OutletEntry>> entries;
  };
  const Case cases[] = {
      {"two entries",
       {2, 6, 0, 1, 0x10, 0x00, 0x20, 0x00, 1, 3, 0x2C, 0x01, 0x01, 0x00},
       2,
       {{0, {1, 0x10, 0x20}}, {1, {3, 300, 1}}}},
      {"larger entries skip their extra bytes",
       {2, 8, 1, 1, 5, 0, 6, 0, 0xEE, 0xEE, 2, 4, 7, 0, 8, 0, 0xEE, 0xEE},
       2,
       {{1, {1, 5, 6}}, {2, {4, 7, 8}}}},
      {"count 0 counts as one", {0, 6, 5, 1, 9, 0, 9, 0}, 1, {{5, {1, 9, 9}}}},
      {"a cut last entry is not read", {2, 6, 1, 1, 5, 0, 6, 0, 2, 3, 7}, 2, {{1, {1, 5, 6}}, {2, {}}}},
      {"entry size 2: state only", {2, 2, 1, 3, 2, 1}, 2, {{1, {3, 0, 0}}, {2, {1, 0, 0}}}},
      {"entry size 4: one value", {1, 4, 1, 3, 0x34, 0x12}, 1, {{1, {3, 0x1234, 0}}}},
      {"only a count", {2}, 2, {{1, {}}}},
      {"outlet numbers from 64 ignored", {2, 6, 64, 1, 1, 0, 1, 0, 3, 1, 2, 0, 2, 0}, 2,
       {{0, {}}, {3, {1, 2, 2}}}},
  };
  for (const Case& c : cases) {
    // Since a refresh keeps outlets it does not list, the table is emptied here; otherwise the
    // entries of one case would show up in the next.
    table_.Clear();
    const GuardedAnswer answer(c.answer);
    table_.Refresh(answer.Span());
    EXPECT_EQ(table_.Count(), c.count) << c.what;
    for (const auto& [outlet, expected] : c.entries) {
      const OutletEntry entry = table_.Entry(outlet);
      EXPECT_EQ(entry.state, expected.state) << c.what << ", outlet " << outlet;
      EXPECT_EQ(entry.firstValue, expected.firstValue) << c.what << ", outlet " << outlet;
      EXPECT_EQ(entry.secondValue, expected.secondValue) << c.what << ", outlet " << outlet;
    }
  }
}

// The second answer lists outlet 1 alone. Its state drops to 0 and the count follows to 1, but
// outlet 2 keeps state 3 and second value 4.
TEST_F(UpsOutletTableTest, RefreshKeepsOutletsTheAnswerDoesNotList) {
  table_.Refresh(Bytes{2, 6, 1, 1, 0, 0, 0, 0, 2, 3, 0, 0, 4, 0});
  table_.Refresh(Bytes{1, 6, 1, 0, 0, 0, 0, 0});
  EXPECT_EQ(table_.Count(), 1);
  EXPECT_EQ(table_.Entry(1).state, 0);
  EXPECT_EQ(table_.Entry(2).state, 3);
  EXPECT_EQ(table_.Entry(2).secondValue, 4);

  table_.Refresh({});  // nothing to decode: the table stays
  EXPECT_EQ(table_.Count(), 1);
}

TEST_F(UpsOutletTableTest, SuppliesPowerInStatesOneAndThree) {
  // With entry size 2, outlets 0 to 4 each get their own number as state, and outlet 5 gets 0xFF,
  // so outlet number and state can be compared directly.
  table_.Refresh(Bytes{6, 2, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 0xFF});
  const std::set<int> supplying = {1, 3};
  for (int outlet = 0; outlet <= 5; ++outlet) {
    EXPECT_EQ(table_.SuppliesPower(outlet), supplying.count(outlet) == 1) << outlet;
  }
  // Numbers outside the table supply no power.
  EXPECT_FALSE(table_.SuppliesPower(-1));
  EXPECT_FALSE(table_.SuppliesPower(64));
}

TEST_F(UpsOutletTableTest, ContactModeMarksTheWholeUps) {
  table_.MarkPresent(0);
  // The number is past the last slot and is ignored, so outlet 0 remains the one present.
  table_.MarkPresent(64);
  EXPECT_EQ(Outlets(table_, &UpsOutletTable::IsPresent), (std::set<int>{0}));
  table_.Clear();
  EXPECT_TRUE(Outlets(table_, &UpsOutletTable::IsPresent).empty());
}

}  // namespace

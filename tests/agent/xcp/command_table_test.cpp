#include "agent/xcp/command_table.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace {

using hx5::xcp::UpsCommandTable;

// What a fresh link may send before the UPS has listed anything.
TEST(UpsCommandTable, StartFlags) {
  struct Case {
    std::uint8_t command;
    bool usable;
    bool authorisation;
    bool acknowledgement;
  };
  const Case cases[] = {
      {0x31, true, false, false}, {0x33, false, false, false}, {0x40, true, false, false},
      {0x42, true, false, false}, {0x98, true, true, true},    {0xA0, true, true, false},
      {0x88, false, true, true},  {0xCE, false, false, true},  {0xFF, false, true, false},
  };
  const UpsCommandTable table;
  EXPECT_EQ(table.Commands().size(), 42u);
  for (const Case& c : cases) {
    const auto* entry = table.Find(c.command);
    ASSERT_NE(entry, nullptr) << std::hex << int{c.command};
    EXPECT_EQ(table.FindUsable(c.command) != nullptr, c.usable) << std::hex << int{c.command};
    EXPECT_EQ(entry->Has(hx5::xcp::kNeedsAuthorisation), c.authorisation) << std::hex << int{c.command};
    EXPECT_EQ(entry->Has(hx5::xcp::kAnswersWithAcknowledgement), c.acknowledgement)
        << std::hex << int{c.command};
  }
  EXPECT_EQ(table.Find(0xCF), nullptr);  // the authorisation frame itself
  EXPECT_EQ(table.Find(0x00), nullptr);
}

TEST(UpsCommandTable, OnlyListedCommandsBecomeUsable) {
  UpsCommandTable table;
  const std::vector<std::uint8_t> listed = {0x33, 0x36, 0x40, 0xA0, 0x31, 0x12};
  table.MarkUsable(listed);
  for (const auto& entry : table.Commands()) {
    const bool expected = entry.command == 0x33 || entry.command == 0x36 || entry.command == 0x40 ||
                          entry.command == 0xA0 || entry.command == 0x31;
    EXPECT_EQ(table.FindUsable(entry.command) != nullptr, expected) << std::hex << int{entry.command};
  }
  // The other flags are kept.
  EXPECT_TRUE(table.Find(0x98)->Has(hx5::xcp::kNeedsAuthorisation));
  EXPECT_EQ(table.Find(0xA0)->flags, 0x0D);
  EXPECT_EQ(table.Find(0x42)->flags, 0x08);
}

// A UPS swapped for one with a shorter list, then back: each open starts from
// the start flags, so the same UPS always gives the same table.
TEST(UpsCommandTable, ResetRestoresTheStartFlags) {
  const UpsCommandTable fresh;
  UpsCommandTable table;
  table.MarkUsable(std::vector<std::uint8_t>{0x36});
  ASSERT_EQ(table.FindUsable(0x40), nullptr);
  ASSERT_EQ(table.FindUsable(0xA0), nullptr);
  table.Reset();
  for (std::size_t i = 0; i < fresh.Commands().size(); ++i) {
    EXPECT_EQ(table.Commands()[i].command, fresh.Commands()[i].command);
    EXPECT_EQ(table.Commands()[i].flags, fresh.Commands()[i].flags);
  }
}

}  // namespace

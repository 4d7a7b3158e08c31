/*
 * Checks the network listing through its replaceable global backend: the default one lists
 * nothing, and a static one lists a single container whose children are its domains.
 */
#include "platform/netneighbourhood.h"

#include <gtest/gtest.h>

namespace {

TEST(NetNeighbourhoodTest, DefaultBackendHasNothingToList) {
  const auto listing = hx5::CurrentNetNeighbourhood().List(nullptr);
  EXPECT_EQ(listing.openError, 0u);
  EXPECT_TRUE(listing.entries.empty());
  EXPECT_EQ(listing.endError, hx5::NetNeighbourhood::kNoMoreItems);
}

TEST(NetNeighbourhoodTest, StaticBackendListsItsDomainsBelowOneProvider) {
  hx5::StaticNetNeighbourhood fake({"WG1", "SALES"});
  hx5::SetNetNeighbourhoodForTest(&fake);
  const auto root = hx5::CurrentNetNeighbourhood().List(nullptr);
  // The reset comes before the first ASSERT, which can return early and would leave the global
  // pointing at a dead local.
  hx5::SetNetNeighbourhoodForTest(nullptr);
  ASSERT_EQ(root.entries.size(), 1u);
  EXPECT_TRUE(root.entries[0].container);
  const auto domains = fake.List(&root.entries[0]);
  ASSERT_EQ(domains.entries.size(), 2u);
  EXPECT_EQ(domains.entries[1].remoteName, "SALES");
  EXPECT_EQ(domains.entries[1].displayType, hx5::NetNeighbourhood::kDomain);
  EXPECT_TRUE(fake.List(&domains.entries[0]).entries.empty());
  EXPECT_TRUE(hx5::CurrentNetNeighbourhood().List(nullptr).entries.empty());
}

}  // namespace

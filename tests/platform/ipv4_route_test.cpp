/*
 * Gives the loopback device of a separate network namespace two more addresses and checks which
 * one is chosen as source for each destination.
 */
#include "platform/ipv4_route.h"

#include <gtest/gtest.h>

#include "platform/ipv4_subnet.h"
#include "support/network_namespace.h"

namespace {

// The destination must be a valid dotted address, because the parsed result is dereferenced
// without a check.
std::string Source(const char* destination) {
  const auto source = hx5::SourceAddressTowards(*hx5::ParseDottedIpv4(destination), 3069);
  return source ? hx5::DottedIpv4(*source) : "none";
}

TEST(Ipv4Route, TheSourceIsTheAddressOfTheSubnetTowardsTheDestinationAndNoneWithoutARoute) {
  hx5test::ScopedNetworkNamespace ns;
  ASSERT_TRUE(ns.ok()) << ns.problem();
  ASSERT_TRUE(ns.Ip({"addr", "add", "10.1.0.5/24", "dev", "lo"}));
  ASSERT_TRUE(ns.Ip({"addr", "add", "10.2.0.5/16", "dev", "lo"}));

  EXPECT_EQ(Source("127.0.0.1"), "127.0.0.1");
  EXPECT_EQ(Source("10.1.0.9"), "10.1.0.5");
  EXPECT_EQ(Source("10.2.3.4"), "10.2.0.5");
  EXPECT_EQ(Source("10.1.0.5"), "10.1.0.5");
  // This lies in none of the subnets added above, and the test sets up no default route.
  EXPECT_EQ(Source("192.0.2.1"), "none");
}

}  // namespace

/*
 * Checks the conversion between dotted text and 32-bit addresses, and subnets given in CIDR form.
 * Parsing yields an empty optional for text that is not exactly in the expected form, so blanks,
 * missing parts and trailing characters are refused instead of skipped.
 */
#include "platform/ipv4_subnet.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

TEST(Ipv4Subnet, DottedAddressesOnlyInTheirStrictForm) {
  struct Case {
    const char* text;
    std::optional<std::uint32_t> address;
  };
  const Case cases[] = {
      {"127.0.0.1", 0x7F000001},   {"10.2.255.255", 0x0A02FFFF}, {"0.0.0.0", 0},
      {"10.3", std::nullopt},      {"1.2.3.4.5", std::nullopt},  {"256.1.1.1", std::nullopt},
      {"1.2.3.", std::nullopt},    {" 1.2.3.4", std::nullopt},   {"1.2.3.4 ", std::nullopt},
      {"1.2.3.0x4", std::nullopt}, {"", std::nullopt},           {"host.example", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(hx5::ParseDottedIpv4(c.text), c.address) << c.text;
  EXPECT_EQ(hx5::DottedIpv4(0x0A020005), "10.2.0.5");
}

TEST(Ipv4Subnet, CidrTextsGiveTheirSubnet) {
  const auto lan = hx5::ParseIpv4Subnet("192.168.1.77/24");
  ASSERT_TRUE(lan);
  // A /24 keeps the upper 24 bits, so the final 77 becomes 0.
  EXPECT_EQ(lan->network, 0xC0A80100u) << "host bits are cleared";
  EXPECT_TRUE(lan->Contains(*hx5::ParseDottedIpv4("192.168.1.5")));
  EXPECT_FALSE(lan->Contains(*hx5::ParseDottedIpv4("192.168.2.5")));

  // Without a prefix length the subnet is that single address, as with /32.
  const auto one = hx5::ParseIpv4Subnet("10.0.0.9");
  ASSERT_TRUE(one);
  EXPECT_TRUE(one->Contains(*hx5::ParseDottedIpv4("10.0.0.9")));
  EXPECT_FALSE(one->Contains(*hx5::ParseDottedIpv4("10.0.0.8")));

  // A prefix of 0 is an edge case for the mask: shifting a 32-bit value by 32 is undefined in C++.
  const auto all = hx5::ParseIpv4Subnet("0.0.0.0/0");
  ASSERT_TRUE(all);
  EXPECT_TRUE(all->Contains(0xFFFFFFFF));

  for (const char* bad : {"10.0.0.0/33", "10.0.0.0/", "10.0.0.0/-1", "10.0.0/8", "/8", "10.0.0.0/8x"}) {
    EXPECT_FALSE(hx5::ParseIpv4Subnet(bad)) << bad;
  }
}

}  // namespace

// The interface and broadcast lists, in a network namespace of the test's
// own so that the interfaces are known.
#include "common/interface_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/network_namespace.h"

namespace {

// An empty entry marks the end of the used part of the fixed-size list, so reading stops there.
std::vector<std::string> Entries(const InterfaceAddressList& list) {
  std::vector<std::string> entries;
  for (std::size_t i = 0; i < list.size(); ++i) {
    std::string entry = AddressListEntry(list, i);
    if (entry.empty()) break;
    entries.push_back(entry);
  }
  return entries;
}

TEST(InterfaceList, EachSubnetGetsItsDirectedBroadcast) {
  hx5test::ScopedNetworkNamespace ns;
  ASSERT_TRUE(ns.ok()) << ns.problem();
  ASSERT_TRUE(ns.Ip({"addr", "add", "10.1.0.5/24", "dev", "lo"}));
  ASSERT_TRUE(ns.Ip({"addr", "add", "10.2.0.5/16", "dev", "lo"}));
  ASSERT_TRUE(ns.Ip({"link", "add", "br7", "type", "bridge"}));
  ASSERT_TRUE(ns.Ip({"addr", "add", "192.168.1.5/24", "dev", "br7"}));

  InterfaceAddressList addresses{};
  InterfaceAddressList broadcasts{};
  // br7 is down: its address is not listed.
  EXPECT_EQ(GetInterfaceBroadcastList(addresses, broadcasts), 2);
  EXPECT_EQ(Entries(addresses), (std::vector<std::string>{"10.1.0.5", "10.2.0.5"}))
      << "127.0.0.1 is left out";
  EXPECT_EQ(Entries(broadcasts), (std::vector<std::string>{"10.1.0.255", "10.2.255.255"}));

  ASSERT_TRUE(ns.Ip({"link", "set", "br7", "up"}));
  // Both lists are emptied so that what is read next can only come from the second call.
  addresses = {};
  broadcasts = {};
  EXPECT_EQ(GetInterfaceBroadcastList(addresses, broadcasts), 3);
  EXPECT_EQ(Entries(broadcasts).back(), "192.168.1.255");
}

TEST(InterfaceList, WithoutInterfacesBroadcastsGoToTheLimitedAddress) {
  hx5test::ScopedNetworkNamespace ns;
  ASSERT_TRUE(ns.ok()) << ns.problem();
  InterfaceAddressList addresses{};
  InterfaceAddressList broadcasts{};
  // The result counts interface addresses, not broadcast entries: it is 0 although the broadcast
  // list holds one entry, so a sender still has a target.
  EXPECT_EQ(GetInterfaceBroadcastList(addresses, broadcasts), 0);
  EXPECT_TRUE(Entries(addresses).empty());
  EXPECT_EQ(Entries(broadcasts), (std::vector<std::string>{"255.255.255.255"}));
}

TEST(InterfaceList, HostNamesResolveToEveryAddress) {
  HostAddressList out{};
  EXPECT_EQ(ResolveHostAddresses("10.9.8.7", out), 1);
  EXPECT_EQ(AddressListEntry(out, 0), "10.9.8.7");
  out = {};
  // The .invalid domain is reserved and never resolves, so this holds with or without a name
  // server.
  EXPECT_EQ(ResolveHostAddresses("no-such-host.invalid", out), 0);
  EXPECT_EQ(AddressListEntry(out, 0), "");
  out = {};
  // The number of addresses for localhost depends on the machine, so only the first one is
  // checked, and only for its 127. prefix.
  EXPECT_GE(ResolveHostAddresses("localhost", out), 1);
  EXPECT_EQ(AddressListEntry(out, 0).rfind("127.", 0), 0u);
}

}  // namespace

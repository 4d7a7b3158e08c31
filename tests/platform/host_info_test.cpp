#include "platform/host_info.h"

#include <unistd.h>

#include <algorithm>
#include <set>

#include <gtest/gtest.h>

namespace {

bool IsLoopback(const std::string& address) { return address.rfind("127.", 0) == 0; }

TEST(HostInfoTest, HostNameMatchesSystem) {
  char expected[256] = {};
  // Passing one byte less than the array keeps its last zero as terminator, even for a name that
  // fills it.
  ASSERT_EQ(gethostname(expected, sizeof expected - 1), 0);
  EXPECT_EQ(hx5::HostName(), expected);
  EXPECT_FALSE(hx5::HostName().empty());
}

TEST(HostInfoTest, LoopbackAddressesComeLastWithoutDuplicates) {
  const std::vector<std::string> addresses = hx5::Ipv4Addresses();
  if (std::find(addresses.begin(), addresses.end(), "127.0.0.1") == addresses.end()) {
    GTEST_SKIP() << "loopback interface is not up";
  }
  const auto firstLoopback = std::find_if(addresses.begin(), addresses.end(), IsLoopback);
  EXPECT_TRUE(std::all_of(firstLoopback, addresses.end(), IsLoopback));
  EXPECT_EQ(std::set<std::string>(addresses.begin(), addresses.end()).size(), addresses.size());
  for (const std::string& address : addresses) {
    EXPECT_EQ(std::count(address.begin(), address.end(), '.'), 3) << address;
  }
}

}  // namespace

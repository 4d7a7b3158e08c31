/*
 * Walks a made-up network tree and checks which names a refresh gathers and which lines it
 * reports. The fake answers each List call by container name, with entries, an error on opening or
 * an error at the end. The list object starts with no container, goes down as far as its depth
 * allows and sorts what it finds into domains, servers and shares.
 */
#include "agent/alerts/net_computer_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Names = std::vector<std::string>;
using Resource = hx5::NetNeighbourhood::Resource;

// Two providers: one with a workgroup holding a server holding a share,
// one whose level is closed to us; the walk's end reports an error.
class TreeNeighbourhood : public hx5::NetNeighbourhood {
 public:
  Listing List(const Resource* container) override {
    ++calls;
    Listing listing;
    const std::string name = container ? container->remoteName : "";
    if (container == nullptr) {
      listing.entries = {{kGeneric, true, "Net A", "Net A"}, {kGeneric, true, "Net B", "Net B"}};
    } else if (name == "Net A") {
      // WG1 and WG2 can be opened further. Type 7 is not one the walk knows and it is no
      // container, so it is traced as unknown and put in no list.
      listing.entries = {{kDomain, true, "WG1", "Net A"}, {kDomain, true, "WG2", "Net A"}, {7, false, "odd", "Net A"}};
      listing.endError = kExtendedError;
      listing.providerError = 53;
      listing.providerErrorText = "path not found";
      listing.providerName = "Net A";
    } else if (name == "Net B") {
      listing.openError = kAccessDenied;
    } else if (name == "WG1") {
      listing.entries = {{kServer, true, "\\\\PC1", "Net A"}};
    } else if (name == "\\\\PC1") {
      listing.entries = {{kShare, false, "\\\\PC1\\docs", "Net A"}};
    }
    return listing;
  }
  int calls = 0;
};

TEST(NetComputerListTest, DepthOneGathersTheDomainsOnly) {
  TreeNeighbourhood network;
  std::vector<std::string> trace;
  CHx5mNetComputerList list(1, &network, [&](const std::string& line) { trace.push_back(line); });
  list.Refresh();
  EXPECT_EQ(list.Domains(), (Names{"WG1", "WG2"}));
  EXPECT_TRUE(list.Servers().empty());
  EXPECT_TRUE(list.Shares().empty());
  // The root, Net A and Net B. Depth 1 lists WG1 and WG2 but does not open them.
  EXPECT_EQ(network.calls, 3);
  // The type word is cut to six characters, "container" to four.
  EXPECT_EQ(trace, (Names{"generi cont  Net A (Net A)\n",
                          "domain cont    WG1 (Net A)\n",
                          "domain cont    WG2 (Net A)\n",
                          "unknow         odd (Net A)\n",
                          "WNER(): rc = 1208, gle = 1208\n",
                          "Error 53 (\"path not found\") reported by \"Net A\".\n",
                          "generi cont  Net B (Net B)\n",
                          "generi cont    Error 5 -- access denied\n"}));

  // Deeper walks gather the servers and shares; a refresh starts empty.
  CHx5mNetComputerList deep(3, &network);
  // Run twice because names kept from the first walk would show up double.
  deep.Refresh();
  deep.Refresh();
  EXPECT_EQ(deep.Domains(), (Names{"WG1", "WG2"}));
  EXPECT_EQ(deep.Servers(), (Names{"\\\\PC1"}));
  EXPECT_EQ(deep.Shares(), (Names{"\\\\PC1\\docs"}));
  EXPECT_EQ(CopyStringArrayElement(deep.Shares(), 0), "\\\\PC1\\docs");
  // An index outside the list, on either side, gives an empty string.
  EXPECT_EQ(CopyStringArrayElement(deep.Shares(), 1), "");
  EXPECT_EQ(CopyStringArrayElement(deep.Shares(), -1), "");
}

TEST(NetComputerListTest, TheDefaultBackendIsAnEmptyNeighbourhood) {
  std::vector<std::string> trace;
  CHx5mNetComputerList list(1, nullptr, [&](const std::string& line) { trace.push_back(line); });
  list.Refresh();
  EXPECT_TRUE(list.Domains().empty());
  EXPECT_TRUE(trace.empty());

  hx5::StaticNetNeighbourhood fake({"WG1", "WG2"});
  // The list was built before the fake is set and still sees it, so the backend is looked up at
  // refresh. It is set back before the fake goes out of scope.
  hx5::SetNetNeighbourhoodForTest(&fake);
  list.Refresh();
  hx5::SetNetNeighbourhoodForTest(nullptr);
  EXPECT_EQ(list.Domains(), (Names{"WG1", "WG2"}));
}

}  // namespace

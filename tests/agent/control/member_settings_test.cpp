// How a member's start-up reads its member settings: which controllers it
// follows, how it names them and what each member sequence starts with;
// and the keys the member sequences have written back.
#include <array>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/control/member_settings.h"
#include "common/member_config_store.h"
#include "common/records/config_data.h"
#include "support/temp_root.h"

namespace {

// The tests turn the text of a settings file and four configured address and port entries into a
// controller plan, then compare the plan with a table of expected values. Plan() is the common
// path: it writes the file, fills a member's configuration and calls PlanMemberControllers. The
// plan holds arrays with one place per controller and, for a named controller, a connection with
// its starting values. The last test goes the other way, from a message number and a learned text
// to the key and value to be stored.
struct Entry {
  std::string address;
  std::uint16_t port = 0;
};

class MemberSettingsTest : public testing::Test {
 protected:
  hx5m::MemberControllerPlan Plan(const std::string& settings, const std::array<Entry, 4>& entries = {},
                                  std::uint8_t ownFlag = 0) {
    // Empty settings write nothing, so a file from an earlier call in the same test would still be
    // read. The case without a settings file therefore has to be the first of its table.
    if (!settings.empty()) temp_.WriteHomeFile("Membercnt.cfg", settings);
    const CHx5mMemberConfigStore store(temp_.home() + "Membercnt.cfg");
    CHx5mConfigData config;
    CHx5mConfigData::InstallerChoices choices;
    choices.role = CHx5mConfigData::kMember;
    config.SetInstallerValues(choices);
    for (int i = 0; i < 4; ++i) {
      config.SetManagerAddress(i, entries[i].address);
      config.SetManagerPort(i, entries[i].port);
    }
    // A fill byte other than 0 lets a test tell a copied timing block from one left at zero.
    std::array<std::uint8_t, 140> timing{};
    timing.fill(0x5A);
    return hx5m::PlanMemberControllers(store, config, ownFlag, timing);
  }

  hx5test::TempRoot temp_;
};

TEST_F(MemberSettingsTest, EachNamedControllerGetsItsNamingAndConnection) {
  struct Case {
    const char* name;
    std::string settings;
    // Counts from 0 while the keys count from 1: index 1 belongs to IPAddress2.
    int index;
    bool named;
    std::uint8_t naming;
    std::string group;       // without blanks
    std::string rawGroup;    // as the sequence gets it
    std::string host;
    std::string address;     // the sequence's address value
    std::string identity;
  };
  // In stored values an asterisk at the front stands for a blank: *CTL0009 becomes " CTL0009", and
  // *M0001 becomes " M0001". An @ at the front marks a host name: @ctl@1 gives the host name ctl1
  // with each @ dropped, while the address value keeps @ctl@1 as stored. A group name is kept
  // twice, without blanks for the plan and unchanged for the connection.
  const Case cases[] = {
      {"plain address", "IPAddress1=10.0.0.5\r\n", 0, true, hx5m::kNamedByAddress, "", "", "", "10.0.0.5", ""},
      {"an empty key is no controller", "IPAddress1=10.0.0.5\r\nIPAddress2=\r\n", 1, false,
       hx5m::kNamedByAddress, "", "", "", "", ""},
      {"after an empty key", "IPAddress2=\r\nIPAddress3=10.0.0.7\r\n", 2, true, hx5m::kNamedByAddress, "", "", "",
       "10.0.0.7", ""},
      {"group name with blanks", "IPAddress1=10.0.0.5\r\nUGName1=UPS  GROUP 1\r\n", 0, true, hx5m::kNamedByGroup,
       "UPSGROUP1", "UPS  GROUP 1", "", "10.0.0.5", ""},
      {"identity entry", "IPAddress1=*CTL0009\r\n", 0, true, hx5m::kNamedByAddress, "", "", "", " CTL0009", ""},
      {"host name", "IPAddress1=@ctl@1\r\n", 0, true, hx5m::kNamedByHostName, "", "", "ctl1", "@ctl@1", ""},
      {"a stored host name replaces it", "IPAddress1=@ctl\r\nHostName1=ctl.lan\r\n", 0, true,
       hx5m::kNamedByHostName, "", "", "ctl.lan", "@ctl", ""},
      {"identity's first character is its blank", "IPAddress1=10.0.0.5\r\nMyID1=*M0001\r\n", 0, true,
       hx5m::kNamedByAddress, "", "", "", "10.0.0.5", " M0001"},
      {"an empty identity stays empty", "IPAddress1=10.0.0.5\r\nMyID1=\r\n", 0, true, hx5m::kNamedByAddress, "",
       "", "", "10.0.0.5", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const hx5m::MemberControllerPlan plan = Plan(c.settings);
    EXPECT_EQ(plan.named[c.index], c.named);
    EXPECT_EQ(plan.naming[c.index], c.naming);
    EXPECT_EQ(plan.groupNames[c.index], c.group);
    EXPECT_EQ(plan.hostNames[c.index], c.host);
    // For a controller that is not named only the plan's own arrays are checked; its connection is
    // left out of the comparison.
    if (!c.named) continue;
    const hx5m::ControllerConnection& connection = plan.connections[c.index];
    EXPECT_EQ(connection.index, c.index);
    EXPECT_EQ(connection.addressValue, c.address);
    EXPECT_EQ(connection.identity, c.identity);
    EXPECT_EQ(connection.groupName, c.rawGroup);
    EXPECT_EQ(connection.naming, c.naming);
    EXPECT_EQ(connection.hostName, c.host);
  }
}

TEST_F(MemberSettingsTest, CountsAndPortsComeFromTheSettingsAndTheRecord) {
  struct Case {
    const char* name;
    std::string settings;
    std::array<Entry, 4> entries;
    int named;
    int preferred;
    std::array<std::uint16_t, 4> ports;
    std::array<bool, 4> clearPort;
  };
  // The preferred count is never below 1 in these cases: with both ports known, or no controller
  // named, it is still 1, and two entries without a port make it 2. A host name counts as
  // preferred even when its entry has a port: 3069 is not passed on, the connection starts with
  // port 0 and clearPort is set. The last case sets clearPort though both ports are 0 already.
  const Case cases[] = {
      {"no settings file", "", {}, 0, 1, {}, {}},
      {"ports known: none preferred", "IPAddress1=10.0.0.5\r\nIPAddress2=10.0.0.6\r\n",
       {Entry{"10.0.0.5", 3069}, Entry{"10.0.0.6", 3169}}, 2, 1, {3069, 3169, 0, 0}, {}},
      {"entries without port are preferred", "IPAddress1=10.0.0.5\r\nIPAddress2=10.0.0.6\r\n",
       {Entry{"10.0.0.5", 0}, Entry{"10.0.0.6", 0}}, 2, 2, {0, 0, 0, 0}, {}},
      {"a host name with a port: preferred, its port cleared", "IPAddress1=@ctl\r\n",
       {Entry{"ctl", 3069}}, 1, 1, {0, 0, 0, 0}, {true, false, false, false}},
      {"a host name without an entry", "IPAddress1=@ctl\r\nIPAddress2=@other\r\n",
       {Entry{"", 0}, Entry{"other", 0}}, 2, 2, {0, 0, 0, 0}, {true, true, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const hx5m::MemberControllerPlan plan = Plan(c.settings, c.entries);
    EXPECT_EQ(plan.namedCount, c.named);
    EXPECT_EQ(plan.preferredCount, c.preferred);
    for (int i = 0; i < 4; ++i) {
      // Checked for all four places, so a flag set for a controller that is not named would show;
      // the connection values follow only for named ones.
      EXPECT_EQ(plan.clearPort[i], c.clearPort[i]) << i;
      if (!plan.named[i]) continue;
      EXPECT_EQ(plan.connections[i].port, c.ports[i]) << i;
      EXPECT_EQ(plan.connections[i].configuredEntry, c.entries[i].address) << i;
      // Each named connection carries the total for the whole plan, not a mark of its own.
      EXPECT_EQ(plan.connections[i].preferredCount, c.preferred) << i;
    }
  }
}

TEST_F(MemberSettingsTest, SetLaterAndOwnTimingReachThePlan) {
  const hx5m::MemberControllerPlan later = Plan("SetLater=1\r\nIPAddress1=10.0.0.5\r\n", {}, 1);
  EXPECT_TRUE(later.setLater);
  EXPECT_EQ(later.connections[0].ownTimingFlag, 1);
  EXPECT_EQ(later.connections[0].ownTiming[0], 0x5A);
  // The key is present but 0, so the flag has to follow the value and not the mere presence of the
  // key.
  EXPECT_FALSE(Plan("SetLater=0\r\n").setLater);
}

TEST(MemberSettingsKeys, KeysAndValuesOfTheLearnedSettings) {
  struct Case {
    std::uint32_t message;
    int index;
    std::string text;
    std::string key;
    std::string value;
  };
  // The message picks the key's name and the index plus 1 its number: 2358 with index 3 gives
  // IPAddress4. An index outside 0 to 3, or a message without a key such as 2362, gives an empty
  // key while the value still comes back. Blanks become asterisks for addresses and identities, so
  // " CTL 9" is stored as *CTL*9; a group name keeps its blanks.
  const Case cases[] = {
      {2357, 0, "3069", "Port1", "3069"},
      {2358, 3, " CTL 9", "IPAddress4", "*CTL*9"},
      {2359, 1, " M0001", "MyID2", "*M0001"},
      {2360, 2, "UPS GROUP", "UGName3", "UPS GROUP"},
      {2361, 0, "ctl.lan", "HostName1", "ctl.lan"},
      {2357, 4, "3069", "", "3069"},   // no fifth controller
      {2357, -1, "3069", "", "3069"},
      {2362, 0, "x", "", "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.message) + "/" + std::to_string(c.index));
    EXPECT_EQ(hx5m::MemberSettingsKey(c.message, c.index), c.key);
    EXPECT_EQ(hx5m::MemberSettingsValue(c.message, c.text), c.value);
  }
}

}  // namespace

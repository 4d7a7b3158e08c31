/*
 * Checks where the program gets its identity, ports, names and system texts, and what it returns
 * when a source is missing. Tests put Membercnt.cfg, registry values or files under etc in place
 * and then call the getters. Values once read can stay cached for the process, so the fixture
 * clears the cache around a test, and a test that changes a source midway either clears it again
 * or expects the old value. For the identity, the member file goes before the registry.
 */
#include "common/system_info.h"

#include <string>

#include <gtest/gtest.h>

#include "platform/registry.h"
#include "support/temp_root.h"

namespace {

class SystemInfoTest : public testing::Test {
 protected:
  // Runs after temp_ is constructed, as TearDown runs before it is destroyed, so the cache is
  // cleared while this test's root is in place.
  void SetUp() override { ResetSystemInfoCache(); }
  void TearDown() override { ResetSystemInfoCache(); }

  hx5::RegistryStore Registry() { return hx5::RegistryStore(); }

  hx5test::TempRoot temp_;
};

struct IdentityCase {
  const char* name;
  const char* memberFile;  // contents of Membercnt.cfg, or null for none
  const char* myIp;        // registry "My IP", or null
  const char* setUpId;     // registry "SetUpID", or null
  int installType;         // registry "InstallType", or -1 for none
  bool identifiedByIp;
  // Can be filled although identifiedByIp is false: with InstallType 0 the registry address is
  // still reported but does not serve as the identity.
  const char* configuredIp;
  const char* ownId;
};

// A star in the member file becomes a leading space, so *XYZ is returned as " XYZ"; an identity
// from the registry gets the space too, while the quoted ABC has none. Quotes, outer spaces and
// the carriage return are stripped. A fixed address from the member file counts even with
// InstallType 0; one from the registry counts with 1 but not with 0.
const IdentityCase kIdentityCases[] = {
    {"StarredAddressMeansIdentity", "IPAddress=*192.168.0.5\r\n", nullptr, "REGID", -1, false, "",
     " REGID"},
    {"FixedAddressFromMemberFile", "IPAddress = 198.51.100.7 \r\n", "198.51.100.99", "REGID", 0, true,
     "198.51.100.7", "198.51.100.7"},
    {"FixedAddressFromRegistry", nullptr, "198.51.100.9", "REGID", 1, true, "198.51.100.9",
     "198.51.100.9"},
    {"InstallTypeZeroUsesIdentity", nullptr, "198.51.100.9", "REGID", 0, false, "198.51.100.9",
     " REGID"},
    {"StarredMemberIdentity", "# comment\nSetUpID=*XYZ\n", nullptr, "REGID", -1, false, "", " XYZ"},
    {"QuotedMemberIdentity", "SetUpID=\"ABC\"\n", nullptr, nullptr, -1, false, "", "ABC"},
    {"NothingConfigured", nullptr, nullptr, nullptr, -1, false, "", " 000000000000XXXXXXXX0000"},
    {"CommentedKeyIsIgnored", "#IPAddress=198.51.100.1\n", nullptr, nullptr, -1, false, "",
     " 000000000000XXXXXXXX0000"},
};

TEST_F(SystemInfoTest, IdentityFollowsMemberFileThenRegistry) {
  for (const IdentityCase& c : kIdentityCases) {
    SCOPED_TRACE(c.name);
    // The cache, the file and the three registry values of the previous case all have to go, or a
    // null field would not mean absent.
    ResetSystemInfoCache();
    std::remove((temp_.home() + "Membercnt.cfg").c_str());
    if (c.memberFile) temp_.WriteHomeFile("Membercnt.cfg", c.memberFile);
    auto reg = Registry();
    reg.DeleteValue(hx5::kProductKey, "My IP");
    reg.DeleteValue(hx5::kProductKey, "SetUpID");
    reg.DeleteValue(hx5::kProductKey, "InstallType");
    if (c.myIp) {
      ASSERT_TRUE(reg.SetString(hx5::kProductKey, "My IP", c.myIp));
    }
    if (c.setUpId) {
      ASSERT_TRUE(reg.SetString(hx5::kProductKey, "SetUpID", c.setUpId));
    }
    // With -1 nothing is written, which keeps a missing value apart from a stored 0.
    if (c.installType >= 0) {
      ASSERT_TRUE(reg.SetDword(hx5::kProductKey, "InstallType", c.installType));
    }

    EXPECT_EQ(IsIdentifiedByIpAddress(), c.identifiedByIp);
    EXPECT_EQ(GetConfiguredIpAddress(), c.configuredIp);
    EXPECT_EQ(GetOwnIdText(), c.ownId);
    if (!c.identifiedByIp) {
      // Kept as a statement of its own: the order in which the arguments of a comparison are
      // evaluated is not fixed, and GetLocalAddress needs the list first.
      const std::string ownAddress = GetOwnAddressText();  // builds the address list
      EXPECT_EQ(ownAddress, "*" + GetLocalAddress(0));
    }
  }
}

// A default is not stored, so the getters look in the registry again until they find a value. From
// then on a change such as SECOND goes unnoticed until the cache is cleared.
TEST_F(SystemInfoTest, RegistryFallbacksAreRetriedButReadValuesAreKept) {
  EXPECT_EQ(GetSetUpId(), " 000000000000XXXXXXXX0000");
  EXPECT_EQ(GetUsingPort(), 0xFFFFu);
  EXPECT_EQ(GetServiceDisplayName(), "HX5UC");

  auto reg = Registry();
  ASSERT_TRUE(reg.SetString(hx5::kProductKey, "SetUpID", "FIRST"));
  ASSERT_TRUE(reg.SetDword(hx5::kProductKey, "Using Port", 3075));
  ASSERT_TRUE(reg.SetString(hx5::kServiceKey, "DisplayName", "UPS Service"));
  EXPECT_EQ(GetSetUpId(), " FIRST");
  EXPECT_EQ(GetUsingPort(), 3075u);
  EXPECT_EQ(GetServiceDisplayName(), "UPS Service");

  ASSERT_TRUE(reg.SetString(hx5::kProductKey, "SetUpID", "SECOND"));
  ASSERT_TRUE(reg.SetDword(hx5::kProductKey, "Using Port", 3080));
  EXPECT_EQ(GetSetUpId(), " FIRST");
  EXPECT_EQ(GetUsingPort(), 3075u);
}

TEST_F(SystemInfoTest, LongRegistryTextsAreCutAtACharacterBoundary) {
  // 30 ASCII bytes and a two-byte character would end at byte 32.
  const std::string id = std::string(30, 'A') + "表";
  ASSERT_TRUE(Registry().SetString(hx5::kProductKey, "SetUpID", id));
  // The last character is dropped whole, never in part, which leaves the leading space and the 30
  // letters.
  EXPECT_EQ(GetSetUpId(), " " + std::string(30, 'A'));
}

TEST_F(SystemInfoTest, TelegramPortComesFromTheServicesFileWithoutCase) {
  EXPECT_EQ(GetMemberUdpPort(), 3069);  // no services file
  ResetSystemInfoCache();
  // hx5um stands before hx5umb, so 3070 for HX5UMB shows that the whole name is compared and not
  // just its start.
  temp_.WriteRootFile("etc/services", "ssh 22/tcp\nhx5um 3071/udp\nhx5umb 3070/udp\n");
  EXPECT_EQ(GetMemberUdpPort(), 3071);
  EXPECT_EQ(CHx5mUdpServicePort("HX5UMB", 0), 3070);
  EXPECT_EQ(CHx5mUdpServicePort("hx5um", 0), 3071);
  // An unlisted name gives back the caller's default.
  EXPECT_EQ(CHx5mUdpServicePort("nothing", 7), 7);
}

TEST_F(SystemInfoTest, GarbledServicesEntryFallsBackToTheDefaultAndIsLogged) {
  // 99999 does not fit a 16-bit port number, so the entry gives way to the default 3069.
  temp_.WriteRootFile("etc/services", "hx5um 99999/udp\n\x01\x02garbage\nhx5umb 0/udp\n");
  EXPECT_EQ(GetMemberUdpPort(), 3069);
  EXPECT_EQ(CHx5mUdpServicePort("hx5umb", 0), 0);
  EXPECT_NE(temp_.DiagLogText().find("ERROR"), std::string::npos);
}

TEST_F(SystemInfoTest, MemberFileIsFoundWhateverItsCase) {
  temp_.WriteHomeFile("MEMBERCNT.CFG", "IPAddress=198.51.100.20\n");
  EXPECT_EQ(GetMemberConfigValue("IPAddress"), "198.51.100.20");
  // A key the file does not hold gives an empty text.
  EXPECT_EQ(GetMemberConfigValue("SetUpID"), "");
}

TEST_F(SystemInfoTest, LocalAddressListPutsReachableAddressesFirst) {
  BuildLocalAddressList();
  ASSERT_GE(GetLocalAddressCount(), 1);
  ASSERT_LE(GetLocalAddressCount(), kMaxLocalAddresses);
  // A machine with nothing but loopback has no order to check.
  if (GetLocalAddressCount() == 1 && GetLocalAddress(0) == "127.0.0.1") return;
  for (int i = 0; i < GetLocalAddressCount(); ++i) {
    // rfind from position 0 can match only at the start, so 0 would mean a loopback address.
    EXPECT_NE(GetLocalAddress(i).rfind("127.", 0), 0u) << GetLocalAddress(i);
  }
  SetFirstLocalAddress("198.51.100.44");
  EXPECT_EQ(GetLocalAddress(0), "198.51.100.44");
  EXPECT_EQ(GetOwnAddressText(), "*198.51.100.44");
  // The count is read again, so the index is one past the end whatever SetFirstLocalAddress did to
  // the list.
  EXPECT_EQ(GetLocalAddress(GetLocalAddressCount()), "");
}

TEST_F(SystemInfoTest, ProgramFolderAndOsTextAreKept) {
  temp_.WriteRootFile("etc/os-release", "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n");
  EXPECT_EQ(GetProgramFolder(), temp_.home());
  EXPECT_EQ(GetOsVersionText(), "Debian GNU/Linux(12)");
  EXPECT_EQ(GetOsShortName(), "Debian GNU/Linux");
  EXPECT_TRUE(IsWindowsNtFamily());
  // The new file must have no effect, because the text read first is kept.
  temp_.WriteRootFile("etc/os-release", "NAME=Other\n");
  EXPECT_EQ(GetOsVersionText(), "Debian GNU/Linux(12)");
}

// Needs neither root nor cache. GoogleTest does not let TEST and TEST_F share a suite name, so
// this one has its own.
TEST(SystemInfoNames, WindowNames) {
  EXPECT_STREQ(GetServiceWindowName(), "HalvoNEX UPS Controller");
  EXPECT_STREQ(GetMonitorWindowName(), "HalvoNEX UPS Monitor");
}

}  // namespace

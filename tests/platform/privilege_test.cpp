/*
 * Checks who counts as privileged, namely root and the members of the operator group named in the
 * registry, and which permissions that same setting gives access code files. The checks consult
 * the system's real user database, so the cases are built at run time from accounts and groups
 * that exist on the machine, and are left out where none fits. The setting is changed between
 * calls in one process, so each call has to follow its current value.
 */
#include "platform/privilege.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/diag_log_limit.h"
#include "platform/registry.h"
#include "support/file_access.h"
#include "support/temp_root.h"

namespace {

using hx5::IsPrivilegedUser;
using testing::HasSubstr;

// A user other than root to test with: the caller, or "nobody" under root.
struct TestUser {
  uid_t uid = 0;
  std::string name;
  gid_t primaryGroup = 0;
};

std::optional<TestUser> FindTestUser() {
  const passwd* entry = getuid() != 0 ? getpwuid(getuid()) : getpwnam("nobody");
  if (entry == nullptr || entry->pw_uid == 0) return std::nullopt;
  // The name is copied because the entry lies in static storage that later passwd lookups may
  // overwrite.
  return TestUser{entry->pw_uid, entry->pw_name, entry->pw_gid};
}

std::vector<gid_t> GroupsOf(const TestUser& user) {
  std::vector<gid_t> groups(256);
  int count = static_cast<int>(groups.size());
  // The call counts the primary group too and sets count to the number found. It fails if there
  // are more than 256, and the list is then empty.
  if (getgrouplist(user.name.c_str(), user.primaryGroup, groups.data(), &count) < 0) return {};
  groups.resize(static_cast<std::size_t>(count));
  return groups;
}

// An empty result means that the gid has no name here; the callers use that to leave a case out.
std::string GroupName(gid_t gid) {
  const group* entry = getgrgid(gid);
  return entry ? entry->gr_name : "";
}

class PrivilegeTest : public testing::Test {
 protected:
  // No name deletes the value, while an empty name is stored as such; the tests need both states.
  void SetOperatorGroup(const std::optional<std::string>& name) {
    hx5::RegistryStore store;
    if (name) {
      ASSERT_TRUE(store.SetString(hx5::kProductKey, hx5::kOperatorGroupValue, *name));
    } else {
      store.DeleteValue(hx5::kProductKey, hx5::kOperatorGroupValue);
    }
  }

  hx5test::TempRoot temp_;
};

TEST_F(PrivilegeTest, RootOrMembersOfTheOperatorGroup) {
  const std::optional<TestUser> user = FindTestUser();
  if (!user) GTEST_SKIP() << "no user other than root to test with";
  const std::vector<gid_t> groups = GroupsOf(*user);
  std::string outsider;  // a group the user is not in
  // Takes the first of these groups that exists here and does not have the user as a member. If
  // there is none, outsider stays empty and its case is not added.
  for (const gid_t gid : {gid_t{0}, gid_t{4}, gid_t{27}}) {
    bool member = false;
    for (const gid_t g : groups) member = member || g == gid;
    if (!member && !GroupName(gid).empty()) {
      outsider = GroupName(gid);
      break;
    }
  }
  std::string supplementary;  // a group the user is in, not its own
  for (const gid_t g : groups) {
    // The last match wins, and any one will do.
    if (g != user->primaryGroup) supplementary = GroupName(g);
  }

  struct Case {
    const char* what;
    std::optional<std::string> operatorGroup;
    uid_t uid;
    bool privileged;
  };
  // The user database usually does not list a user among the members of its primary group, so the
  // last of these cases fails if only that member list is searched.
  std::vector<Case> cases = {
      {"root, no group set", std::nullopt, 0, true},
      {"root, any group", GroupName(user->primaryGroup), 0, true},
      {"no group set: root only", std::nullopt, user->uid, false},
      {"empty group: root only", std::string(), user->uid, false},
      {"own primary group", GroupName(user->primaryGroup), user->uid, true},
  };
  if (!outsider.empty())
    cases.push_back({"a group the user is not in", outsider, user->uid, false});
  if (!supplementary.empty())
    cases.push_back({"supplementary group", supplementary, user->uid, true});

  for (const Case& c : cases) {
    SetOperatorGroup(c.operatorGroup);
    EXPECT_EQ(IsPrivilegedUser(c.uid), c.privileged) << c.what;
  }
  // An unset or empty operator group is a normal setup and leaves nothing in the log.
  EXPECT_EQ(temp_.DiagLogText(), "");
}

TEST_F(PrivilegeTest, MissingOperatorGroupPrivilegesNobodyButRootAndIsLogged) {
  const std::optional<TestUser> user = FindTestUser();
  if (!user) GTEST_SKIP() << "no user other than root to test with";
  SetOperatorGroup("hx5-no-such-group");
  EXPECT_FALSE(IsPrivilegedUser(user->uid));
  // A wrong group name must not lock root out.
  EXPECT_TRUE(IsPrivilegedUser(0));
  EXPECT_THAT(temp_.DiagLogText(), HasSubstr("hx5-no-such-group"));
}

TEST_F(PrivilegeTest, AccessCodeFilesGetTheOperatorGroupOrStayWithTheirOwner) {
  const std::optional<hx5test::NamedGroup> givable = hx5test::GivableGroup();
  struct Case {
    const char* what;
    std::optional<std::string> group;
    unsigned mode;
    long gid;
  };
  // Without a usable group the file is for its owner alone: mode 0600, with -1 for no group. Only
  // a group that exists opens it for group reading, with 0640.
  std::vector<Case> cases = {
      {"no operator group", std::nullopt, 0600, -1},
      {"an empty one", "", 0600, -1},
      {"one that does not exist", "hx5-no-such-group", 0600, -1},
  };
  if (givable) cases.push_back({"an existing group", givable->name, 0640, givable->gid});
  // An earlier test may already have logged the same missing group, which would keep the line
  // counted below from appearing.
  hx5::ResetDiagLogLimits();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetOperatorGroup(c.group);
    // The second call must give the same answer without repeating the log line.
    for (int call = 0; call < 2; ++call) {
      const hx5::filestore::Permissions permissions = hx5::AccessCodeFilePermissions();
      EXPECT_EQ(permissions.mode, c.mode);
      EXPECT_EQ(permissions.group, c.gid);
      EXPECT_TRUE(permissions.replaceExisting) << "a wider file is narrowed";
    }
  }
  const std::string log = temp_.DiagLogText();
  const std::string line = "\"hx5-no-such-group\" does not exist";
  const std::size_t first = log.find(line);
  EXPECT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find(line, first + 1), std::string::npos) << "said once: " << log;
}

TEST_F(PrivilegeTest, UnknownUserIsInNoGroup) {
  // A uid without an account is no member even of a group that exists.
  EXPECT_FALSE(hx5::IsGroupMember(0x7FFFFFF0u, GroupName(0)));
  // Root passes IsPrivilegedUser by its uid alone, but plain membership makes no such exception.
  EXPECT_FALSE(hx5::IsGroupMember(0, "hx5-no-such-group"));
}

}  // namespace

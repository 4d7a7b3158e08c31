// hx5data writes the files that hold access codes as the service does:
// 0640 with the operator group, 0600 without one, and narrows a wider
// file at its next rewrite.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "e2e/hx5data_process.h"
#include "platform/privilege.h"
#include "platform/registry.h"
#include "support/file_access.h"
#include "support/temp_root.h"

namespace {

using hx5test::FileAccess;

// Runs hx5data as a child process once per setting, each pass on a fresh temporary root, and
// compares mode and group of the configuration and group files. Each file is checked when made and
// again after a widening and a rewrite, so the steps build on each other and must keep their
// order.
TEST(Hx5dataAccessCodeFiles, AreMadeAndRewrittenForTheOperatorGroupOrTheOwnerAlone) {
  const std::optional<hx5test::NamedGroup> givable = hx5test::GivableGroup();
  struct Setting {
    const char* what;
    std::optional<std::string> group;
    FileAccess expected;
  };
  // The child inherits this process's effective group, so getegid() is the group expected when
  // none is configured.
  std::vector<Setting> settings = {{"no operator group", std::nullopt, {0600, getegid()}}};
  if (givable) {
    settings.push_back({"an operator group", givable->name, {0640, givable->gid}});
  } else {
    // This failure is not fatal: the loop still runs the setting without a group, but the test is
    // reported as failed.
    ADD_FAILURE() << "no group to give files to; the group case is not tested";
  }
  for (const Setting& setting : settings) {
    SCOPED_TRACE(setting.what);
    hx5test::TempRoot temp;
    if (setting.group) {
      ASSERT_TRUE(hx5::RegistryStore().SetString(hx5::kProductKey, hx5::kOperatorGroupValue,
                                                 *setting.group));
    }
    const std::string config = temp.home() + "HX5Status.CFG";
    const std::string group = temp.home() + "HX5GROUP.DAT";

    ASSERT_EQ(hx5test::RunHx5data({"make-config", "--role", "controller"}).exitCode, 0);
    EXPECT_EQ(hx5test::AccessOf(config), setting.expected) << "made";
    // Umask acts only when a file is created, so a rewrite has to set the mode itself to get away
    // from 0644.
    ASSERT_EQ(chmod(config.c_str(), 0644), 0);
    ASSERT_EQ(hx5test::RunHx5data({"make-config", "--role", "controller"}).exitCode, 0);
    EXPECT_EQ(hx5test::AccessOf(config), setting.expected) << "rewritten from 0644";

    ASSERT_EQ(hx5test::RunHx5data({"add-member", "--key", "10.0.0.2", "--address", "10.0.0.2"})
                  .exitCode,
              0);
    EXPECT_EQ(hx5test::AccessOf(group), setting.expected) << "made";
    ASSERT_EQ(chmod(group.c_str(), 0644), 0);
    // Needs the member added above, hence the same key.
    ASSERT_EQ(hx5test::RunHx5data({"remove-member", "--key", "10.0.0.2"}).exitCode, 0);
    EXPECT_EQ(hx5test::AccessOf(group), setting.expected) << "rewritten from 0644";
  }
}

}  // namespace

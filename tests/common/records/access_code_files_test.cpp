// The files that hold access codes (HX5Status.CFG, HX5GROUP.DAT): made
// and rewritten 0640 with the operator group, 0600 without one, a wider
// file narrowed at its next rewrite, and the copy of a damaged one no wider.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/records/config_data.h"
#include "common/records/group_data.h"
#include "common/system_info.h"
#include "platform/privilege.h"
#include "platform/registry.h"
#include "support/file_access.h"
#include "support/temp_root.h"

namespace {

using hx5test::FileAccess;

// A record file with a factory for its object, so that one test body can drive both records
// through CIpcData.
struct RecordKind {
  const char* file;
  std::size_t size;
  std::function<std::unique_ptr<CIpcData>()> make;
};

const RecordKind kRecords[] = {
    {"HX5Status.CFG", CHx5mConfigData::kLength, [] { return std::make_unique<CHx5mConfigData>(); }},
    {"HX5GROUP.DAT", CHx5mGroupData::kDataLength, [] { return std::make_unique<CHx5mGroupData>(); }},
};

// root_ is a member, so it is built before the constructor body runs: the cache is cleared once
// the temporary root stands, and cleared again before root_ is destroyed.
class AccessCodeFiles : public testing::Test {
 protected:
  AccessCodeFiles() { ResetSystemInfoCache(); }
  ~AccessCodeFiles() override { ResetSystemInfoCache(); }

  // Without a name the value is deleted, since the setting before may have stored one. A failing
  // ASSERT_TRUE leaves just this helper; the calling test goes on.
  void SetOperatorGroup(const std::optional<std::string>& name) {
    hx5::RegistryStore store;
    if (name) {
      ASSERT_TRUE(store.SetString(hx5::kProductKey, hx5::kOperatorGroupValue, *name));
    } else {
      store.DeleteValue(hx5::kProductKey, hx5::kOperatorGroupValue);
    }
  }

  hx5test::TempRoot root_;
};

TEST_F(AccessCodeFiles, AreMadeAndRewrittenForTheOperatorGroupOrTheOwnerAlone) {
  const std::optional<hx5test::NamedGroup> givable = hx5test::GivableGroup();
  struct Setting {
    const char* what;
    std::optional<std::string> group;
    FileAccess expected;
  };
  std::vector<Setting> settings = {
      {"no operator group", std::nullopt, {0600, getegid()}},
      {"an operator group that does not exist", "hx5-no-such-group", {0600, getegid()}},
  };
  // With no group to give files to, the test fails, yet the two settings that expect 0600 still
  // run.
  if (givable) {
    settings.push_back({"an operator group", givable->name, {0640, givable->gid}});
  } else {
    ADD_FAILURE() << "no group to give files to; the group case is not tested";
  }
  for (const RecordKind& kind : kRecords) {
    for (const Setting& setting : settings) {
      SCOPED_TRACE(std::string(kind.file) + ", " + setting.what);
      SetOperatorGroup(setting.group);
      const std::string path = root_.home() + kind.file;
      // Clears the file of the setting before, so that the first WriteFile makes a new one; remove
      // accepts a missing file.
      std::filesystem::remove(path);
      const std::unique_ptr<CIpcData> record = kind.make();

      ASSERT_TRUE(record->WriteFile());
      EXPECT_EQ(hx5test::AccessOf(path), setting.expected) << "a new file";

      // Whatever mode an older program left, the rewrite sets it.
      for (const unsigned older : {0644u, 0666u, 0600u, 0604u}) {
        // 0600 is in the list because the mode is set and not merely narrowed: with an operator
        // group, 0600 must become 0640.
        ASSERT_EQ(chmod(path.c_str(), older), 0);
        ASSERT_TRUE(record->WriteFile());
        EXPECT_EQ(hx5test::AccessOf(path), setting.expected) << "rewritten from 0" << std::oct
                                                             << older;
      }

      // The copy of a damaged file is no wider than the file.
      hx5test::WriteFileText(path, "torn");
      ASSERT_EQ(chmod(path.c_str(), 0644), 0);
      // Four bytes are far short of either record, but ReadFile still succeeds; the WriteFile
      // after it is what puts them aside as .bad.
      ASSERT_TRUE(record->ReadFile());
      ASSERT_TRUE(record->WriteFile());
      EXPECT_EQ(hx5test::ReadFileText(path + ".bad"), "torn");
      EXPECT_EQ(hx5test::AccessOf(path + ".bad"), setting.expected);
      EXPECT_EQ(hx5test::AccessOf(path), setting.expected);
      // A copy left here could satisfy the .bad checks of the next setting.
      std::filesystem::remove(path + ".bad");
    }
  }
}

}  // namespace

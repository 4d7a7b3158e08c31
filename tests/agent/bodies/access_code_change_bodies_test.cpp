// A manager's access-code change (197) through the control: the old code
// must match, the new one then replaces it, and a domain monitor's copy of
// the management data counts as changed.
#include "agent/bodies/access_code_change_bodies.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "agent/bodies/body_host.h"
#include "common/records/access_code_text.h"
#include "common/records/config_data.h"

namespace {

using bodytest::Bytes;
using Config = CHx5mConfigData;

// The payload is 104 bytes, zeroed first. The record of the old code starts at offset 4 and that
// of the new one at 54, so the old record may take 50 bytes at most before the new one would
// overwrite it. Both codes travel as scrambled records, the same form the test later compares with
// the stored one.
Bytes CodeChange(const std::string& oldCode, const std::string& newCode) {
  Bytes payload(104, 0);
  const auto oldRecord = ScrambledAccessCodeRecord(oldCode);
  const auto newRecord = ScrambledAccessCodeRecord(newCode);
  std::memcpy(payload.data() + 4, oldRecord.data(), oldRecord.size());
  std::memcpy(payload.data() + 54, newRecord.data(), newRecord.size());
  return payload;
}

class AccessCodeChangeBodiesTest : public bodytest::BodyHostTest {};

TEST_F(AccessCodeChangeBodiesTest, TheOldCodeMustMatchBeforeTheNewOneIsStored) {
  // The change's notice to the console would hold slot 1 while it waits.
  hx5test::TelegramHostOptions options;
  options.managementSequences = hx5test::NoManagementSequences();
  StartHost(std::move(options));
  bodytest::Console console(*host_);
  console.SignOn();
  Config& config = host_->config();
  const struct {
    const char* what;
    std::string oldCode;
    std::string newCode;
    int answer;
    std::string storedAfter;
  } cases[] = {
      {"a wrong old code", "wrong", "new1", 8, "ups"},
      {"the right old code", "ups", "new1", 0, "new1"},
      {"the code that was replaced", "ups", "new2", 8, "new1"},
      {"the code now stored", "new1", "new2", 0, "new2"},
  };
  // The cases build on each other and must keep their order. The second stores "new1", which is
  // why "ups", right a moment ago, gets 8 in the third and leaves "new1" in place for the fourth.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto reply = console.Ask(197, CodeChange(c.oldCode, c.newCode));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->result(), c.answer);
    const auto stored = config.GetAccessCodeRecord(0);
    const auto expected = ScrambledAccessCodeRecord(c.storedAfter);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), stored.begin())) << "stored code";
    // Polled, since the slot may be given back after the reply has arrived.
    EXPECT_TRUE(hx5test::Eventually([] { return hx5m::GetExclusiveUseHolder(1) == 0; })) << "slot 1 given back";
  }
}

TEST_F(AccessCodeChangeBodiesTest, ADomainMonitorsDataCountAsChanged) {
  StartHost({});
  bodytest::Console console(*host_);
  console.SignOn();
  Config& config = host_->config();
  config.SetU16(Config::kManagerNodeKindField, Config::kManagedByDomainMonitor);
  // The state holds 1 before the request. The 3 read afterwards is that 1 together with 2, so the
  // code change must add to the state and not overwrite it.
  config.ChangeManagementState(1, true);
  ASSERT_EQ(console.Result(197, CodeChange("ups", "other")), 0);
  EXPECT_EQ(config.GetU8(Config::kManagementStateField), 3);
}

}  // namespace

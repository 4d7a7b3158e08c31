// The UPS link lent to other threads: a use holds the link it got, and the
// link does not leave while a use is under way.
#include "agent/ups/link_access.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "agent/ups/link_thread.h"
#include "common/records/config_data.h"
#include "common/records/model_data.h"
#include "support/eventually.h"
#include "support/temp_root.h"

namespace {

class UpsLinkAccess : public testing::Test {
 protected:
  std::unique_ptr<CHx5MProtocol> MakeLink() {
    hx5::ups::UpsLinkServices services;
    services.config = &config_;
    services.model = &model_;
    services.postToControl = [](std::uint32_t, std::uint64_t, std::int64_t, hx5::AttachedObject) { return true; };
    services.postToSelfTest = services.postToControl;
    services.broadcast = [](std::uint32_t) {};
    return std::make_unique<CHx5MProtocol>(0, std::move(services));
  }

  hx5test::TempRoot temp_;
  CHx5mConfigData config_;
  CHx5mModelData model_;
};

TEST_F(UpsLinkAccess, TheLinkIsLentWhileItLivesAndLeavesOnlyAfterTheUsesEnd) {
  EXPECT_FALSE(hx5::ups::UseUpsLink());
  auto link = MakeLink();
  {
    auto use = hx5::ups::UseUpsLink();
    ASSERT_TRUE(use);
    EXPECT_EQ(use.get(), link.get());
  }

  auto use = std::make_unique<hx5::ups::UpsLinkUse>(hx5::ups::UseUpsLink());
  std::atomic<bool> gone{false};
  std::thread destroyer([&] {
    link.reset();
    gone = true;
  });
  // The link waits for the use; a new use gets nothing meanwhile.
  EXPECT_TRUE(hx5test::Eventually([] { return !hx5::ups::UseUpsLink(); }));
  EXPECT_FALSE(gone);
  EXPECT_EQ((*use)->GetUpsModelClass(), 4) << "still whole";
  use.reset();
  destroyer.join();
  EXPECT_TRUE(gone);
  EXPECT_FALSE(hx5::ups::UseUpsLink());
}

TEST_F(UpsLinkAccess, AnEarlierLinkLeavingDoesNotTakeTheNewOneAway) {
  auto first = MakeLink();
  auto second = MakeLink();
  first.reset();
  auto use = hx5::ups::UseUpsLink();
  EXPECT_EQ(use.get(), second.get());
}

}  // namespace

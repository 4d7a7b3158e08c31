// Who may ask the console's windows what on the session bus.
#include "console/shell/window_bus_listener.h"

#include <gtest/gtest.h>

namespace {

using namespace hx5console;

TEST(WindowBusTest, OnlyTheUserActivatesAndOnlyTheUserOrRootCloses) {
  constexpr std::uint32_t kOwn = 1000, kOther = 1001, kRoot = 0;
  struct Case {
    std::uint32_t message, sender;
    bool allowed;
  };
  const Case cases[] = {
      {kActivateMessage, kOwn, true},    {kActivateMessage, kRoot, false},  {kActivateMessage, kOther, false},
      {kCloseMessage, kOwn, true},       {kCloseMessage, kRoot, true},      {kCloseMessage, kOther, false},
      {kForceExitMessage, kOwn, true},   {kForceExitMessage, kRoot, true},  {kForceExitMessage, kOther, false},
      {0x0111, kOwn, false},  // nothing else is taken from outside
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MayAskWindow(c.message, c.sender, kOwn), c.allowed) << std::hex << c.message << " from " << std::dec << c.sender;
  }
}

}  // namespace

/*
 * Stores one byte-gap setting at a time in the registry, loads the link settings and checks both
 * the value taken and the number of log lines that name the setting.
 */
#include "agent/xcp/link_settings.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/registry.h"
#include "support/temp_root.h"

namespace {

std::size_t CountOf(const std::string& text, const std::string& needle) {
  std::size_t count = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
  return count;
}

// Each bad value is logged once and its default used; a good one is taken.
TEST(XcpLinkSettings, BadTimeOutsAreLoggedAndTakeTheirDefaults) {
  struct Case {
    const char* what;
    bool asText;
    std::uint32_t dword;
    const char* text;
    std::uint32_t gapMs;
    std::size_t logLines;
  };
  // A dword of 0 without text means that nothing is stored, so this table cannot test a stored
  // zero.
  const Case cases[] = {
      {"absent", false, 0, nullptr, 40, 0},
      {"a dword in range", false, 150, nullptr, 150, 0},
      {"a dword out of range", false, 60001, nullptr, 40, 1},
      {"a number written as text", true, 0, "150", 40, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new root for each case keeps an earlier value or log line from being counted again.
    hx5test::TempRoot root;
    hx5::RegistryStore store;
    if (c.asText) {
      // The value has the wrong registry type: text "150" is refused although the dword 150 is
      // accepted, and the gap falls back to 40.
      ASSERT_TRUE(store.SetString(hx5::kProductKey, "XcpByteGap", c.text));
    } else if (c.text == nullptr && c.dword != 0) {
      ASSERT_TRUE(store.SetDword(hx5::kProductKey, "XcpByteGap", c.dword));
    }
    const hx5::xcp::XcpLinkSettings settings = hx5::xcp::LoadXcpLinkSettings();
    EXPECT_EQ(settings.timings.minGapMs, c.gapMs);
    // A bad byte gap leaves the other time-out at its own default.
    EXPECT_EQ(settings.timings.firstByteMs, 500u);
    EXPECT_EQ(CountOf(root.DiagLogText(), "XcpByteGap"), c.logLines) << root.DiagLogText();
  }
}

}  // namespace

/*
 * Checks which version strings pass the browser test, and that the default source supplies one
 * that does.
 */
#include "alertlib_ui/browser_version.h"

#include <gtest/gtest.h>

namespace {

struct VersionCase {
  std::optional<std::string> version;
  bool passes;
};

TEST(BrowserVersion, PassesFromFiveFiftyBuild4522) {
  // Parts compare as numbers from the left: 5.5 fails because 5 is below 50, while 5.51.0 passes
  // whatever its build. A missing build fails at 5.50, and a huge major number must still pass.
  const VersionCase cases[] = {
      {"5.50.4522.1800", true},
      {"5.50.4134.600", false},
      {"6.0.2800.1106", true},
      {std::nullopt, false},
      {"5.50.4522", true},
      {"5.50.4521.9999", false},
      {"5.51.0", true},
      {"5.5.9999", false},
      {"4.99.9999", false},
      {"11", true},
      {"5.50", false},
      {"", false},
      {"abc", false},
      {"99999999999999999999999.0", true},
  };
  for (const VersionCase& c : cases) {
    SCOPED_TRACE(c.version.value_or("(none)"));
    EXPECT_EQ(hx5ui::BrowserVersionPasses(c.version), c.passes);
  }
}

TEST(BrowserVersion, DefaultSourcePasses) {
  hx5ui::PassingBrowserVersionSource source;
  EXPECT_TRUE(hx5ui::BrowserVersionPasses(source.Version()));
}

}  // namespace

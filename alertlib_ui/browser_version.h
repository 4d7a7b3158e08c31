// The version of the browser component the console's pages would rely on.
// Nothing of the kind is used here, so the default source answers a
// version that passes; fakes drive the warning.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "alertlib_ui/ui_export.h"

namespace hx5ui {

class HXAACT_UI_EXPORT BrowserVersionSource {
 public:
  virtual ~BrowserVersionSource() = default;
  // "major.minor.build[.more]"; nullopt when no version is installed.
  virtual std::optional<std::string> Version() = 0;
};

class PassingBrowserVersionSource : public BrowserVersionSource {
 public:
  std::optional<std::string> Version() override { return "6.0.2800.1106"; }
};

// True from 5.50.4522 (5.5 SP1) on. Missing parts count as 0, a fourth
// part is ignored, a missing version fails.
bool BrowserVersionPasses(const std::optional<std::string>& version);

}  // namespace hx5ui

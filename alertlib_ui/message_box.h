// Warning message boxes, behind an interface so tests never block.
#pragma once

#include <string_view>

#include "alertlib_ui/ui_export.h"

namespace hx5ui {

class HXAACT_UI_EXPORT MessageBoxService {
 public:
  virtual ~MessageBoxService() = default;
  // Shows text (Shift-JIS) with the caption and a warning icon, and waits
  // until the user closes it.
  virtual void Warning(std::string_view caption, std::string_view text) = 0;
};

}  // namespace hx5ui

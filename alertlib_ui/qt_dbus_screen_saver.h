// The default screen-saver query: org.freedesktop.ScreenSaver.GetActive on
// the session bus.
#pragma once

#include "alertlib_ui/screen_saver.h"

namespace hx5ui {

class DbusScreenSaverQuery : public ScreenSaverQuery {
 public:
  std::optional<bool> Active() override;
};

}  // namespace hx5ui

// Ending a running screen saver: the window comes to the front and the
// mouse cursor moves a little, which the desktop takes as the user's return.
#pragma once

#include <optional>

#include "alertlib_ui/ui_export.h"

namespace hx5ui {

class HXAACT_UI_EXPORT ScreenSaverQuery {
 public:
  virtual ~ScreenSaverQuery() = default;
  // Whether a screen saver runs; nullopt when the desktop could not be asked.
  virtual std::optional<bool> Active() = 0;
};

// A saver that may be running (or one we could not ask about) is woken.
inline bool ShouldWake(std::optional<bool> active) { return active.value_or(true); }

// Where the cursor goes: 10 pixels right near the left edge, else 10 left.
inline int NudgedCursorX(int x) { return x < 10 ? x + 10 : x - 10; }

}  // namespace hx5ui

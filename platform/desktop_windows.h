// The desktop's top-level windows, as the application close before a
// shutdown sees them: listed bottom-up, with class name, title and
// visibility, the other windows of a window's thread and a dialog's first
// button, and the few things the close does to them (post or send a
// message, show, raise, focus, enable).
//
// A system service owns no desktop here, and systemd ends the users'
// programs itself at a shutdown, so the system's backend lists no windows
// and does nothing. Tests script a desktop of their own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace hx5 {

class DesktopWindows {
 public:
  using Id = std::uint64_t;  // 0: no window

  struct Button {
    Id button = 0;
    std::uint32_t controlId = 0;
    Id parent = 0;
  };

  virtual ~DesktopWindows() = default;

  // Top-level windows, bottom of the Z order first.
  virtual std::vector<Id> TopLevelBottomUp() = 0;
  virtual bool Exists(Id window) = 0;
  virtual bool IsVisible(Id window) = 0;
  // nullopt when the text cannot be read.
  virtual std::optional<std::string> ClassName(Id window) = 0;
  virtual std::optional<std::string> Title(Id window) = 0;
  // The visible top-level windows (no child windows) of window's thread,
  // window itself left out.
  virtual std::vector<Id> ThreadWindows(Id window) = 0;
  // The first child of dialog whose class name, upper-cased, contains
  // "BUTTON".
  virtual std::optional<Button> FirstButtonChild(Id dialog) = 0;

  virtual void Post(Id window, std::uint32_t message, std::uint64_t wParam,
                    std::int64_t lParam) = 0;
  virtual void Send(Id window, std::uint32_t message, std::uint64_t wParam,
                    std::int64_t lParam) = 0;
  virtual void ShowNormal(Id window) = 0;
  virtual void BringToTop(Id window) = 0;
  virtual void SetForeground(Id window) = 0;
  virtual void Enable(Id window) = 0;
  virtual void SetFocus(Id window) = 0;
};

// The system's backend: no windows.
DesktopWindows& SystemDesktopWindows();

}  // namespace hx5

/*
 * Answers each query with an empty list, false or nullopt and ignores each action, so a caller
 * that walks the listed windows runs through its normal path and finds nothing to act on.
 */
#include "platform/desktop_windows.h"

namespace hx5 {

namespace {

class NoDesktop : public DesktopWindows {
 public:
  std::vector<Id> TopLevelBottomUp() override { return {}; }
  bool Exists(Id) override { return false; }
  bool IsVisible(Id) override { return false; }
  std::optional<std::string> ClassName(Id) override { return std::nullopt; }
  std::optional<std::string> Title(Id) override { return std::nullopt; }
  std::vector<Id> ThreadWindows(Id) override { return {}; }
  std::optional<Button> FirstButtonChild(Id) override { return std::nullopt; }
  void Post(Id, std::uint32_t, std::uint64_t, std::int64_t) override {}
  void Send(Id, std::uint32_t, std::uint64_t, std::int64_t) override {}
  void ShowNormal(Id) override {}
  void BringToTop(Id) override {}
  void SetForeground(Id) override {}
  void Enable(Id) override {}
  void SetFocus(Id) override {}
};

}  // namespace

DesktopWindows& SystemDesktopWindows() {
  // Built on the first call, where the language makes concurrent first callers wait; the one
  // object is shared by all callers and holds no state to lock.
  static NoDesktop* const desktop = new NoDesktop;  // never destroyed: threads may outlive statics
  return *desktop;
}

}  // namespace hx5

/*
 * Closes programs one window at a time as a small state machine driven by OnTick. current_ is the
 * window being worked on and killRetries_ its next stage; ChooseWindow resets both, and Step
 * advances one stage per call. A window that vanishes, or runs out of stages and joins protected_,
 * makes a later step choose another. The close is done when a choice finds no window.
 */
#include "common/ipc/app_close_loop.h"

#include <algorithm>

#include "platform/cp932.h"
#include "platform/time_source.h"
#include "platform/window.h"

namespace {

constexpr std::uint64_t kEnterKey = 13;
// Repeat count 1 in the low word, scan code 0x1C in bits 16 to 23.
constexpr std::int64_t kEnterDownData = 0x1C0001;
// Bits 30 and 31 are set as well: the key was down and is now released.
constexpr std::int64_t kEnterUpData = 0xC01C0001;

}  // namespace

CHx5mAppCloseLoop::CHx5mAppCloseLoop(hx5::DesktopWindows& desktop, TickSource ticks)
    : desktop_(&desktop) {
  SetTickSource(std::move(ticks));
}

void CHx5mAppCloseLoop::SetTickSource(TickSource ticks) {
  ticks_ = ticks ? std::move(ticks) : TickSource([] { return hx5::GetTickCount(); });
}

bool CHx5mAppCloseLoop::OnTick(bool closeRequested, const CHx5mWindowRuleList& rules) {
  // Latched, because the 32-bit tick count wraps to 0 after about 49.7 days and would fall below
  // the limit again.
  if (!uptimeReached_ && ticks_() >= kUptimeMs) uptimeReached_ = true;
  if (!closeRequested || !uptimeReached_) return false;
  Step(rules);
  return current_ == 0;
}

void CHx5mAppCloseLoop::AddProtectedWindow(Id window) {
  if (!IsProtected(window)) protected_.push_back(window);
}

bool CHx5mAppCloseLoop::IsProtected(Id window) const {
  return std::find(protected_.begin(), protected_.end(), window) != protected_.end();
}

bool CHx5mAppCloseLoop::IsClosableWindow(Id window, const CHx5mWindowRuleList& rules) {
  if (IsProtected(window) || !desktop_->Exists(window) || !desktop_->IsVisible(window)) {
    return false;
  }
  const std::optional<std::string> className = desktop_->ClassName(window);
  if (!className) return false;
  const std::optional<std::string> title = desktop_->Title(window);
  if (!title || title->empty()) return false;
  return !rules.Matches(*className, *title);
}

bool CHx5mAppCloseLoop::IsClass(const char* name, bool anyCase) {
  const std::optional<std::string> className = desktop_->ClassName(current_);
  if (!className) return false;
  return anyCase ? hx5::cp932::EqualsNoCase(*className, name) : *className == name;
}

void CHx5mAppCloseLoop::Step(const CHx5mWindowRuleList& rules) {
  // The increment below leaves 51 once step 50 has run, so the tick after giving up picks the next
  // window.
  if (current_ == 0 || !desktop_->Exists(current_) || killRetries_ > kGiveUpStep) {
    ChooseWindow(rules);
    return;
  }
  // At 500 ms a tick, step 8 comes 4 s after step 0 and step 27 13.5 s after it; the steps without
  // a branch only wait.
  const int step = killRetries_++;
  if (step == 0) {
    if (IsClass("WOA", true) || IsClass("MSVCMainWindow", false)) {
      desktop_->Post(current_, hx5::WM_QUIT, 0, 0);
    } else {
      AskToClose();
    }
  } else if (step == 8 || step == 14 || step == 20 || step == 26) {
    // No dialog came since the last look: the program is stuck, not asking.
    if (dialogCount_ == 0 && !IsClass("WinPopup", true)) {
      desktop_->Post(current_, hx5::WM_QUIT, 0, 0);
    } else {
      // AskToClose starts the count at 1 and step 8 does not clear it, so step 14 still looks for
      // dialogs. If that look finds none, the count stays 0 and step 20 posts WM_QUIT.
      if (step >= 14) dialogCount_ = 0;
      AnswerDialogs();
    }
  } else if (step >= 27 && step < kGiveUpStep) {
    // A network pop-up is only ever closed by its user.
    if (!IsClass("WinPopup", true)) desktop_->Post(current_, hx5::WM_QUIT, 0, 0);
  } else if (step == kGiveUpStep) {
    AddProtectedWindow(current_);
  }
}

void CHx5mAppCloseLoop::ChooseWindow(const CHx5mWindowRuleList& rules) {
  killRetries_ = 0;
  current_ = 0;
  for (Id window : desktop_->TopLevelBottomUp()) {
    // The input method's tool bar belongs to the desktop, not to a program.
    const std::optional<std::string> className = desktop_->ClassName(window);
    if (className && hx5::cp932::EqualsNoCase(*className, "msime98toolbar")) {
      AddProtectedWindow(window);
    }
    if (IsClosableWindow(window, rules)) {
      current_ = window;
      return;
    }
  }
}

void CHx5mAppCloseLoop::AskToClose() {
  // Taken before WM_CLOSE is posted, so windows the thread already had are not mistaken for
  // questions raised by the close.
  threadWindows_ = desktop_->ThreadWindows(current_);
  desktop_->ShowNormal(current_);
  desktop_->BringToTop(current_);
  desktop_->SetForeground(current_);
  desktop_->Post(current_, hx5::WM_CLOSE, 0, 0);
  dialogCount_ = 1;
}

void CHx5mAppCloseLoop::AnswerDialogs() {
  for (Id dialog : desktop_->ThreadWindows(current_)) {
    if (dialog == current_ ||
        std::find(threadWindows_.begin(), threadWindows_.end(), dialog) != threadWindows_.end()) {
      continue;
    }
    // Remembered so that later looks neither answer nor count the same dialog again.
    threadWindows_.push_back(dialog);
    ++dialogCount_;
    desktop_->Enable(current_);
    desktop_->Enable(dialog);
    desktop_->SetFocus(dialog);
    SendEnter(dialog);
    if (!desktop_->Exists(dialog)) continue;
    const std::optional<hx5::DesktopWindows::Button> button = desktop_->FirstButtonChild(dialog);
    if (!button) continue;
    desktop_->SetFocus(button->button);
    const std::int64_t buttonParam = static_cast<std::int64_t>(button->button);
    for (Id target : {dialog, button->button, button->parent}) {
      // BN_CLICKED is 0, so a bare control id in wParam reads as a click; lParam carries the
      // button's handle.
      desktop_->Send(target, hx5::WM_COMMAND, button->controlId, buttonParam);
    }
    // Once more with Enter, for a dialog that takes no click; never in a
    // loop, as a dialog that ignores both must not hold the close.
    if (desktop_->Exists(dialog)) {
      for (Id target : {dialog, button->button, button->parent}) SendEnter(target);
    }
  }
}

void CHx5mAppCloseLoop::SendEnter(Id window) {
  desktop_->Send(window, hx5::WM_KEYDOWN, kEnterKey, kEnterDownData);
  desktop_->Send(window, hx5::WM_CHAR, kEnterKey, kEnterDownData);
  desktop_->Send(window, hx5::WM_KEYUP, kEnterKey, kEnterUpData);
}

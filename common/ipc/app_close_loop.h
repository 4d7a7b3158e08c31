// The application close before a shutdown, one step per 500-ms tick of
// the IPC window: once the system has run 80 s, it takes the desktop's
// windows from the bottom up and closes each closable one in stages
// (WM_CLOSE, answering its question dialogs with Enter and their first
// button, then WM_QUIT), giving up on a window after 51 steps. It is done
// when no closable window is left.
//
// A window is closable when it exists, is visible, has a readable class
// name and a title, is not protected (given up, the IME tool bar) and no
// window rule keeps it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "common/ipc/window_rule_list.h"
#include "platform/desktop_windows.h"

class CHx5mAppCloseLoop {
 public:
  using Id = hx5::DesktopWindows::Id;
  using TickSource = std::function<std::uint32_t()>;

  static constexpr std::uint32_t kUptimeMs = 80000;
  static constexpr int kGiveUpStep = 50;

  // ticks: the system's uptime in ms (GetTickCount).
  explicit CHx5mAppCloseLoop(hx5::DesktopWindows& desktop = hx5::SystemDesktopWindows(),
                             TickSource ticks = {});

  void SetDesktop(hx5::DesktopWindows& desktop) { desktop_ = &desktop; }
  void SetTickSource(TickSource ticks);

  // One tick: the uptime check, then, when the close is requested and the
  // uptime reached, one close step. True when the close is done (nothing
  // left to close): the caller stops the ticks and ends the close.
  bool OnTick(bool closeRequested, const CHx5mWindowRuleList& rules);

  bool IsUptimeReached() const { return uptimeReached_; }
  Id CurrentWindow() const { return current_; }
  int KillRetries() const { return killRetries_; }

  // Every window given up stays protected: a cap would let the close take
  // up the same stubborn window again and again and never end.
  void AddProtectedWindow(Id window);
  bool IsProtected(Id window) const;
  bool IsClosableWindow(Id window, const CHx5mWindowRuleList& rules);

 private:
  void Step(const CHx5mWindowRuleList& rules);
  void ChooseWindow(const CHx5mWindowRuleList& rules);
  void AskToClose();
  void AnswerDialogs();
  void SendEnter(Id window);
  bool IsClass(const char* name, bool anyCase);

  hx5::DesktopWindows* desktop_;
  TickSource ticks_;
  bool uptimeReached_ = false;
  Id current_ = 0;
  int killRetries_ = 0;
  int dialogCount_ = 0;
  std::vector<Id> protected_;
  std::vector<Id> threadWindows_;  // of the current window, known before its dialogs
};

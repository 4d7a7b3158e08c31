// The base of every page the tab view shows: the page contract (started,
// ticked, told of reloads, asked before the node, tab or mode changes and
// before the exit) and the behaviour all pages share: Enter clicks the
// focused button, Ctrl+1/2/3 move the focus to the tree, the tab control
// and the log, Enter and Esc never close a page, and the exit question.
//
// Page objects live for the whole run; their windows are made when the
// page is shown and destroyed when another page takes its place. A page's
// Help button is its control 7000; a new page window hands the focus to
// the tab control (the selection page 3000 leaves it where it is).
#pragma once

#include <cstdint>
#include <string>

#include <QPointer>
#include <QWidget>

#include "console/channel/page.h"

namespace hx5console {

// What pages use of the frame.
class IPageServices {
 public:
  virtual ~IPageServices() = default;
  // A question box (product-name caption, exclamation icon, OK and
  // Cancel); true for OK.
  virtual bool AskOkCancel(const std::string& text) = 0;
  virtual void ShowHelp(unsigned context) = 0;
  // Ctrl+1 / 2 / 3: the focus to the tree, the tab control or the log.
  virtual void FocusPane(char which) = 0;
};

// The exit question every page asks ("%sを終了しますか？").
std::string ExitQuestionText();

class CConsolePage : public channel::IPage {
 public:
  explicit CConsolePage(int dialogId) : dialogId_(dialogId) {}
  ~CConsolePage() override = default;
  CConsolePage(const CConsolePage&) = delete;
  CConsolePage& operator=(const CConsolePage&) = delete;

  int DialogId() const { return dialogId_; }
  void AttachServices(IPageServices* services) { services_ = services; }

  // The window, made inside parent; false when it cannot be made.
  virtual bool CreatePageWindow(QWidget* parent);
  // false: the page refuses to go and stays shown.
  virtual bool DestroyPageWindow();
  QWidget* Window() const { return window_.data(); }

  // --- the page contract (key: the selected node's key)
  virtual void OnPageStart(std::uint32_t /*key*/) {}
  // The node key, or for the configuration page the reload code.
  virtual void OnConfigChanged(std::uint32_t /*keyOrCode*/) {}
  virtual void OnPageTab(int /*modeAndTab*/) {}
  virtual void OnPageTick() {}
  virtual void OnStopTimer() {}
  // After an error or a cancel: controls off until the next start.
  virtual void OnPageEnable(bool enable);
  // The queries answer true to refuse.
  virtual bool QueryNodeChange(std::uint32_t /*newKey*/) { return false; }
  virtual bool QueryTabChange() { return false; }
  virtual bool QueryModeChange(int /*mode*/) { return false; }
  virtual bool QueryExit();
  // A self-test the page started is running.
  virtual bool SelfTestRunning() const { return false; }
  // The help context of the page's Help button (7000).
  virtual unsigned HelpContext() const { return 0; }
  // The focus to the page's Help button (Ctrl+2's way into a page).
  bool OnFocusHelp();

  // channel::IPage: a page that does not talk to the service.
  bool FillRequest(channel::SendRequest&) override { return false; }
  bool RequestDone(int, channel::ReplyRecord*) override { return false; }
  void DisableAfterError() override { OnPageEnable(false); }

 protected:
  // The page's widget, its controls named by their ids.
  virtual QWidget* MakeWindow(QWidget* parent) = 0;
  IPageServices* services() const { return services_; }
  // Whether the page's own keys (Enter, Esc, Ctrl+1/2/3) are handled for
  // it; pages with their own key handling answer false.
  virtual bool SharedKeys() const { return true; }
  // A message the page takes and leaves alone.
  static bool IgnorePageMessage() { return true; }

 private:
  int dialogId_;
  IPageServices* services_ = nullptr;
  QPointer<QWidget> window_;  // null once the tab view's widgets are gone
};

}  // namespace hx5console

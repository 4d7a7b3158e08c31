/*
 * Implements what the pages share: making and destroying the page window, the common keys, the
 * Help button and the exit question. CreatePageWindow gets the widget from the derived page's
 * MakeWindow, then attaches the key filter and the Help click and queues the focus change. The
 * page object outlives its windows, so the methods allow for window_ being null.
 */
#include "console/views/console_page.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QPointer>

#include "console/dialogs/captions.h"

namespace hx5console {

namespace {

constexpr int kHelpButtonId = 7000;
constexpr int kSelectionPageId = 3000;

// The keys every page shares, for the page window and all its controls.
class SharedPageKeys : public QObject {
 public:
  SharedPageKeys(QObject* parent, IPageServices* services) : QObject(parent), services_(services) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      // A focused button is clicked, as if pressed at its corner.
      if (auto* button = qobject_cast<QAbstractButton*>(watched)) {
        // The click is queued, so its handler runs after this filter has returned and may even
        // destroy the page; the QPointer covers a button deleted in the meantime.
        QPointer<QAbstractButton> target(button);
        QMetaObject::invokeMethod(button, [target] { if (target) target->click(); }, Qt::QueuedConnection);
        return true;
      }
      return false;
    }
    if ((key->modifiers() & Qt::ControlModifier) && key->key() >= Qt::Key_1 && key->key() <= Qt::Key_3) {
      // Ctrl+2 gives '1' + 1, that is '2', the tab control.
      if (services_) services_->FocusPane(static_cast<char>('1' + (key->key() - Qt::Key_1)));
      return true;  // taken here, so that the page's window does not see it a second time
    }
    return false;
  }

 private:
  IPageServices* services_;
};

}  // namespace

std::string ExitQuestionText() { return std::string(console_caption::kProductName) + "を終了しますか？"; }

bool CConsolePage::CreatePageWindow(QWidget* parent) {
  // A repeated call keeps the window. If Qt deleted it along with its parent, the QPointer is null
  // and a new one is made.
  if (window_) return true;
  window_ = MakeWindow(parent);
  if (!window_) return false;
  if (SharedKeys()) {
    // One filter serves the window and all descendants present now; controls added later are not
    // covered. The window owns it, so both go together.
    auto* keys = new SharedPageKeys(window_, services_);
    window_->installEventFilter(keys);
    for (QWidget* child : window_->findChildren<QWidget*>()) child->installEventFilter(keys);
  }
  if (auto* help = window_->findChild<QAbstractButton*>(QString::number(kHelpButtonId))) {
    QObject::connect(help, &QAbstractButton::clicked, window_, [this] {
      if (services_) services_->ShowHelp(HelpContext());
    });
  }
  if (DialogId() != kSelectionPageId && services_) {
    IPageServices* services = services_;
    // Queued, so the focus moves after the caller has finished with the new page; Qt drops the
    // call if the window is destroyed first.
    QMetaObject::invokeMethod(window_, [services] { services->FocusPane('2'); }, Qt::QueuedConnection);
  }
  return true;
}

bool CConsolePage::OnFocusHelp() {
  if (QWidget* help = window_ ? window_->findChild<QWidget*>(QString::number(kHelpButtonId)) : nullptr) {
    help->setFocus();
  }
  return true;
}

bool CConsolePage::DestroyPageWindow() {
  delete window_;
  window_ = nullptr;
  return true;
}

void CConsolePage::OnPageEnable(bool enable) {
  if (window_) window_->setEnabled(enable);
}

bool CConsolePage::QueryExit() {
  // Nobody to ask: the exit goes on.
  if (!services_) return false;
  // The answer is inverted, since true refuses: Cancel makes AskOkCancel false and this true, so
  // the exit stops.
  return !services_->AskOkCancel(ExitQuestionText());
}

}  // namespace hx5console

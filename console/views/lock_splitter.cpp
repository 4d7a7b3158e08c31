/*
 * Makes each splitter bar consult its owner's lock flag. QSplitter calls createHandle for its
 * bars, so they come out as Handle objects, which swallow mouse events while the owner is locked
 * and pass them to the base class otherwise. SetLocked stores the flag first and then has the
 * existing bars refresh their cursor from it.
 */
#include "console/views/lock_splitter.h"

#include <QMouseEvent>
#include <QSplitterHandle>

namespace hx5console {

class CLockSplitterWnd::Handle : public QSplitterHandle {
 public:
  Handle(Qt::Orientation orientation, CLockSplitterWnd& owner) : QSplitterHandle(orientation, &owner), owner_(owner) {
    // A bar created while the splitter is already locked starts with the arrow cursor.
    ShowLock();
  }

  void ShowLock() {
    if (owner_.IsLocked()) {
      setCursor(Qt::ArrowCursor);
    } else {
      setCursor(orientation() == Qt::Horizontal ? Qt::SplitHCursor : Qt::SplitVCursor);
    }
  }

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    // Accepting the event keeps it from travelling on to the parent widget.
    if (owner_.IsLocked()) return event->accept();
    QSplitterHandle::mousePressEvent(event);
  }
  void mouseMoveEvent(QMouseEvent* event) override {
    if (owner_.IsLocked()) return event->accept();
    QSplitterHandle::mouseMoveEvent(event);
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (owner_.IsLocked()) return event->accept();
    QSplitterHandle::mouseReleaseEvent(event);
  }

 private:
  CLockSplitterWnd& owner_;
};

CLockSplitterWnd::CLockSplitterWnd(Qt::Orientation orientation, QWidget* parent) : QSplitter(orientation, parent) {
  setChildrenCollapsible(false);
}

void CLockSplitterWnd::SetLocked(bool locked) {
  locked_ = locked;
  for (int i = 0; i < count(); ++i) {
    if (auto* bar = dynamic_cast<Handle*>(handle(i)); bar != nullptr) bar->ShowLock();
  }
}

QSplitterHandle* CLockSplitterWnd::createHandle() { return new Handle(orientation(), *this); }

}  // namespace hx5console

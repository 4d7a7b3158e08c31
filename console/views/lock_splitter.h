// A splitter whose bars the user cannot move while it is locked: the
// frame sets the pane sizes itself and locks both of its splitters.
#pragma once

#include <QSplitter>

namespace hx5console {

class CLockSplitterWnd : public QSplitter {
 public:
  explicit CLockSplitterWnd(Qt::Orientation orientation, QWidget* parent = nullptr);

  // Locked: a press on a bar is swallowed, no drag, no split cursor.
  void SetLocked(bool locked);
  bool IsLocked() const { return locked_; }

 protected:
  QSplitterHandle* createHandle() override;

 private:
  class Handle;

  bool locked_ = false;
};

}  // namespace hx5console

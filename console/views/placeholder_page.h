// The page shown for a dialog id whose page is not part of this console
// yet: an empty pane with the shared page behaviour.
#pragma once

#include "console/views/console_page.h"

namespace hx5console {

class PlaceholderPage : public CConsolePage {
 public:
  using CConsolePage::CConsolePage;

 protected:
  QWidget* MakeWindow(QWidget* parent) override;
};

}  // namespace hx5console

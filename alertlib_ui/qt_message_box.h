// The default message boxes: QMessageBox.
#pragma once

#include "alertlib_ui/message_box.h"

namespace hx5ui {

class QtMessageBoxService : public MessageBoxService {
 public:
  void Warning(std::string_view caption, std::string_view text) override;
};

}  // namespace hx5ui

// The frame's boxes and dialogs on Qt: notices open window-modal and
// return at once; questions and the access-code prompt run modally.
#pragma once

#include <memory>

#include "console/shell/frame_dialogs.h"
#include "console/shell/qt_channel_parts.h"

class QWidget;

namespace hx5console {

class QtFrameDialogs : public IFrameDialogs {
 public:
  QtFrameDialogs() = default;
  // The window that owns the boxes; set once it exists.
  void SetFrame(QWidget* frame);

  void ShowMessage(const std::string& text, unsigned style) override;
  bool AskOkCancel(const std::string& text) override;
  bool AskAccessCode(std::string& code) override;
  void ShowHelp(unsigned context, unsigned command) override;
  void ShowProperty(const PropertyTexts& texts) override;
  void ShowAbout() override;
  void CloseDialogs() override;
  void StopScreenSaver() override;

 private:
  QWidget* frame_ = nullptr;
  std::unique_ptr<QtMessageService> messages_;
};

}  // namespace hx5console

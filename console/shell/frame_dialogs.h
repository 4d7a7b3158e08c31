// The frame's boxes and dialogs as one service, so that tests script the
// operator's answers and nothing waits on a screen.
#pragma once

#include <string>

#include "console/dialogs/help.h"
#include "console/dialogs/property_dialog.h"

namespace hx5console {

class IFrameDialogs {
 public:
  virtual ~IFrameDialogs() = default;
  // A box that returns at once (caption: the product name).
  virtual void ShowMessage(const std::string& text, unsigned style) = 0;
  // A question with OK and Cancel; true for OK.
  virtual bool AskOkCancel(const std::string& text) = 0;
  // The access-code prompt; true for OK with the code typed.
  virtual bool AskAccessCode(std::string& code) = 0;
  virtual void ShowHelp(unsigned context, unsigned command) = 0;
  virtual void ShowProperty(const PropertyTexts& texts) = 0;
  virtual void ShowAbout() = 0;
  // The exit closes the console's message boxes and dialogs.
  virtual void CloseDialogs() = 0;
  // An event alert came: a running screen saver ends.
  virtual void StopScreenSaver() = 0;
};

}  // namespace hx5console

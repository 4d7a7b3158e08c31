// The frame's boxes and dialogs as a script plays the operator: the
// answers they get, and what they showed.
#pragma once

#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "console/shell/frame_dialogs.h"

namespace hx5test {

class ScriptedDialogs : public hx5console::IFrameDialogs {
 public:
  void ShowMessage(const std::string& text, unsigned) override { messages.push_back(text); }
  // Gives the same answer to every question until the test changes answerOk, which starts as OK.
  bool AskOkCancel(const std::string& text) override {
    questions.push_back(text);
    return answerOk;
  }
  bool AskAccessCode(std::string& code) override {
    // An empty queue plays an operator who cancels, and code is left untouched. With two codes
    // queued, the first two calls deliver them in order and the third returns false.
    if (codes.empty()) return false;
    code = codes.front();
    codes.pop_front();
    return true;
  }
  void ShowHelp(unsigned context, unsigned command) override { helps.push_back({context, command}); }
  void ShowProperty(const PropertyTexts& texts) override { properties.push_back(texts); }
  void ShowAbout() override { ++abouts; }
  void CloseDialogs() override { ++closes; }
  void StopScreenSaver() override { ++screenSaverStops; }

  std::deque<std::string> codes;
  bool answerOk = true;
  std::vector<std::string> messages, questions;
  // Context and command of each help call, in that order.
  std::vector<std::pair<unsigned, unsigned>> helps;
  std::vector<PropertyTexts> properties;
  int screenSaverStops = 0, abouts = 0, closes = 0;
};

}  // namespace hx5test

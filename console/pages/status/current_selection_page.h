// The page (3000) shown for every mode, tab and node that has no page of
// its own: it says what cannot be shown or done here and which icon to
// select instead.
#pragma once

#include <QPointer>

#include <string>

#include "console/data/mng_data.h"
#include "console/views/console_page.h"

class QLabel;
class QPushButton;

namespace hx5console {

struct SelectionMessage {
  std::string text;  // first line, and the second when an icon is named
  int icon = 0;      // the icon's bitmap resource, 0 for none
  bool changed = true;  // false: a mode this page knows nothing of
};

inline constexpr int kSelectUpsIcon = 1034;
inline constexpr int kSelectControllerIcon = 1026;

// The message for mode and tab; level and interfaceType are those of the
// selected node (kNoGroupInterface when it has no group).
SelectionMessage ComposeSelectionMessage(int mode, int tab, int level, int interfaceType);
// The help context of the page for mode and tab.
unsigned SelectionHelpContext(int mode, int tab);

class CCurrentSelectionPage : public CConsolePage {
 public:
  explicit CCurrentSelectionPage(const CMngData& live);
  CCurrentSelectionPage();

  void OnPageStart(std::uint32_t key) override;
  void OnPageTab(int modeAndTab) override;
  unsigned HelpContext() const override { return SelectionHelpContext(mode_, tab_); }
  const std::string& Message() const { return message_; }
  int Icon() const { return icon_; }

 protected:
  QWidget* MakeWindow(QWidget* parent) override;

 private:
  void ShowMessage();

  const CMngData& live_;
  CNodeKey key_;
  int mode_ = 0;
  int tab_ = 0;
  std::string message_;
  int icon_ = 0;
  QPointer<QLabel> messageLabel_;
  QPointer<QPushButton> iconButton_;
};

}  // namespace hx5console

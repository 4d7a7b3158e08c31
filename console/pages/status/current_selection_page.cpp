/*
 * Tells the operator that the chosen function is not available for the selected icon, and which
 * kind of icon to select instead. OnPageStart stores the node key; OnPageTab then unpacks mode and
 * tab, lets ComposeSelectionMessage choose text and icon, and ShowMessage puts both into the
 * widgets. The key must come first, because its level and interface type influence the choice.
 * Text and icon are kept as members, so a choice made before MakeWindow still appears once the
 * widgets exist.
 */
#include "console/pages/status/current_selection_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "alertlib_ui/qt_text.h"
#include "console/data/mng_holders.h"
#include "console/dialogs/qt_font.h"
#include "console/pages/status/status_pictures.h"
#include "console/pages/status/ups_ratings.h"

namespace hx5console {

namespace {

constexpr int kContactSignals = 1;
constexpr char kSelectUps[] = "\nUPSｱｲｺﾝを選択してください｡";
constexpr char kSelectController[] = "\nUPSｺﾝﾄﾛｰﾗｱｲｺﾝを選択してください｡";

const char* FirstLine(int mode, int tab) {
  static constexpr const char* kDisplay[] = {"", "ﾁｬｰﾄ表示は行えません｡", "ｸﾞﾗﾌ表示は行えません｡",
                                             "電源ﾛｸﾞ表示は行えません｡", "計測ﾛｸﾞ表示は行えません｡",
                                             "ｲﾍﾞﾝﾄﾏｯﾌﾟ表示は行えません｡"};
  static constexpr const char* kSetting[] = {"構成管理設定は行えません｡", "ｼｬｯﾄﾀﾞｳﾝﾀｲﾐﾝｸﾞ設定は行えません｡",
                                             "ｽｹｼﾞｭｰﾙ設定は行えません｡", "ﾛｸﾞ設定は行えません｡",
                                             "警告のｶｽﾀﾏｲｽﾞ設定は行えません｡", "ｱｸｾｽｺｰﾄﾞ設定は行えません｡"};
  static constexpr const char* kControl[] = {"ｼｬｯﾄﾀﾞｳﾝ/ﾘﾌﾞｰﾄは行えません｡", "UPSｾﾙﾌﾃｽﾄは行えません｡"};
  // Tested before the cast to an unsigned index. A tab past the end of its table also gives an
  // empty line.
  if (tab < 0) return "";
  const auto at = static_cast<std::size_t>(tab);
  switch (mode) {
    case 0: return at < std::size(kDisplay) ? kDisplay[at] : "";
    case 1: return at < std::size(kSetting) ? kSetting[at] : "";
    default: return at < std::size(kControl) ? kControl[at] : "";
  }
}

}  // namespace

SelectionMessage ComposeSelectionMessage(int mode, int tab, int level, int interfaceType) {
  // An unknown mode reports no change, and OnPageTab then leaves the message and icon as they
  // were.
  if (mode < 0 || mode > 2) return {.text = {}, .icon = 0, .changed = false};
  int icon = kSelectUpsIcon;
  // The controller is asked for on tab 5 of mode 1 at any level, but on tab 4 only from the
  // controller device level upward.
  if (mode == 1 && (tab == 5 || (tab == 4 && level >= static_cast<int>(kLevelControllerDevice)))) {
    icon = kSelectControllerIcon;
  }
  // With contact signals in mode 2 the icon is cleared, and with it the second line, because the
  // icon chosen here selects the advice added below.
  if (mode == 2 && interfaceType == kContactSignals) icon = 0;
  std::string text = FirstLine(mode, tab);
  if (icon == kSelectUpsIcon) text += kSelectUps;
  if (icon == kSelectControllerIcon) text += kSelectController;
  // At most 255 bytes are kept; a shorter text passes whole.
  return {.text = text.substr(0, 255), .icon = icon, .changed = true};
}

unsigned SelectionHelpContext(int mode, int tab) {
  static constexpr unsigned kDisplay[] = {0x20105, 0x20103, 0x20101, 0x2010B, 0x2010A, 0x2010D};
  static constexpr unsigned kSetting[] = {0x20200, 0x20205, 0x20204, 0x20203, 0x20202, 0x20201};
  // The bound matches the six entries of both tables. Mode 1 with tab 4 gives 0x20202, mode 2 with
  // tab 0 gives 0x20206, and mode 2 with tab 1 falls through to the general 0x20207.
  if (tab >= 0 && tab < 6) {
    if (mode == 0) return kDisplay[tab];
    if (mode == 1) return kSetting[tab];
  }
  if (mode == 2 && tab == 0) return 0x20206;
  return 0x20207;
}

CCurrentSelectionPage::CCurrentSelectionPage(const CMngData& live) : CConsolePage(3000), live_(live) {}
CCurrentSelectionPage::CCurrentSelectionPage() : CCurrentSelectionPage(LiveMngData()) {}

void CCurrentSelectionPage::OnPageStart(std::uint32_t key) {
  key_ = CNodeKey(key);
  icon_ = 0;
  // The window may not have been built yet. The old text stays until OnPageTab replaces it.
  if (iconButton_) iconButton_->setIcon(QIcon());
}

void CCurrentSelectionPage::OnPageTab(int modeAndTab) {
  // The mode is in the upper 16 bits and the tab in the lower 16: 0x00010004 means mode 1, tab 4.
  mode_ = modeAndTab >> 16;
  tab_ = modeAndTab & 0xFFFF;
  const SelectionMessage message =
      ComposeSelectionMessage(mode_, tab_, static_cast<int>(key_.Level()), UpsInterfaceType(live_, key_));
  if (!message.changed) return;
  message_ = message.text;
  icon_ = message.icon;
  ShowMessage();
}

void CCurrentSelectionPage::ShowMessage() {
  // Without a window there is nothing to update; MakeWindow calls this again when its widgets are
  // ready. It creates the icon button along with the label, so this one test covers both.
  if (!messageLabel_) return;
  messageLabel_->setText(hx5ui::QtText(message_));
  const bool withIcon = icon_ != 0;
  iconButton_->setVisible(withIcon);
  if (withIcon) {
    // The icon is 10 pixels smaller than the button each way: 48 by 48 in the fixed 58 by 58
    // button.
    const QSize size = iconButton_->size() - QSize(10, 10);
    iconButton_->setIcon(QIcon(status_pictures::DevicePicture(icon_)));
    iconButton_->setIconSize(size);
  }
  // Help is found by its object name among the children of the label's parent, so the label and
  // the button must stay in the same window.
  if (auto* help = messageLabel_->parentWidget()->findChild<QPushButton*>("7000")) help->setDefault(true);
}

QWidget* CCurrentSelectionPage::MakeWindow(QWidget* parent) {
  auto* window = new QWidget(parent);
  window->setObjectName(QString::number(DialogId()));
  auto* layout = new QVBoxLayout(window);
  QFont messageFont(console_font::QtFamily("ＭＳ Ｐゴシック"));
  messageFont.setPixelSize(30);
  auto* where = new QLabel(hx5ui::QtText("現在の選択ｱｲｺﾝで、"), window);
  where->setObjectName("1062");
  auto* scarce = new QLabel(hx5ui::QtText("ﾘｿｰｽ不足で、"), window);
  scarce->setObjectName("1064");
  messageLabel_ = new QLabel(window);
  messageLabel_->setObjectName("1063");
  for (QLabel* label : {where, scarce, messageLabel_.data()}) {
    label->setFont(messageFont);
    label->setAlignment(Qt::AlignCenter);
  }
  // A hidden widget takes no room in the layout, so the lines around it close up.
  scarce->hide();
  iconButton_ = new QPushButton(window);
  iconButton_->setObjectName("1135");
  iconButton_->setFixedSize(58, 58);
  iconButton_->hide();
  auto* product = new QLabel(window);
  product->setObjectName("1134");
  product->hide();
  auto* connect = new QPushButton(hx5ui::QtText("DeveduvUrariRaza      への接続(&N)"), window);
  connect->setObjectName("1133");
  auto* guide = new QPushButton(hx5ui::QtText("DeveduvUrariRaza ﾕｰｻﾞｰｽﾞｶﾞｲﾄﾞ(&U)"), window);
  guide->setObjectName("1108");
  connect->setEnabled(false);
  guide->setEnabled(false);
  auto* help = new QPushButton(hx5ui::QtText("ﾍﾙﾌﾟ(&H)"), window);
  help->setObjectName("7000");
  layout->addStretch(1);
  layout->addWidget(where);
  layout->addWidget(messageLabel_);
  layout->addWidget(scarce);
  auto* iconRow = new QHBoxLayout;
  iconRow->addStretch(1);
  iconRow->addWidget(iconButton_);
  iconRow->addWidget(product);
  iconRow->addStretch(1);
  layout->addLayout(iconRow);
  layout->addStretch(1);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(connect);
  buttons->addWidget(guide);
  buttons->addStretch(1);
  buttons->addWidget(help);
  layout->addLayout(buttons);
  // Comes last because it looks up the help button and fills in a message that may have been
  // chosen before the window existed.
  ShowMessage();
  return window;
}

}  // namespace hx5console

// The property box offscreen: its five texts by control id, OK, and the
// frame's exit closing it.
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include "console/dialogs/captions.h"
#include "console/dialogs/open_dialogs.h"
#include "console/dialogs/qt_property_dialog.h"
#include "support/qt/qt_test_app.h"

namespace {

using hx5console::OpenDialogs;

// Supplies the five sample texts for a property box that is tested twice, first as a plain object
// and then as a window. CPropertyDlg answers a text by control id, and PropertyDialogWidget shows
// the same texts in labels whose object names are those ids. The window test also follows the box
// through the register of open dialogs, from being shown to being closed.
PropertyTexts Texts() {
  return PropertyTexts{"ｻｰﾊﾞ01", "198.51.100.7", "Linux", CPropertyDlg::ConsoleVersionText(), "UPS監視ｿﾌﾄ 2.86"};
}

TEST(PropertyDialogTest, NamesTheConsoleVersionAndAnswersEachStaticsText) {
  EXPECT_EQ(CPropertyDlg::ConsoleVersionText(), "UPSTrellan Ver 2.86");
  EXPECT_EQ(CPropertyDlg::Caption(), "UPSTrellan のﾌﾟﾛﾊﾟﾃｨ");
  const CPropertyDlg dialog(Texts());
  EXPECT_EQ(dialog.ControlText(1046), "ｻｰﾊﾞ01");
  EXPECT_EQ(dialog.ControlText(1047), "198.51.100.7");
  EXPECT_EQ(dialog.ControlText(1048), "Linux");
  EXPECT_EQ(dialog.ControlText(1051), "UPSTrellan Ver 2.86");
  EXPECT_EQ(dialog.ControlText(1052), "UPS監視ｿﾌﾄ 2.86");
  // An id that has no text answers with an empty string, and so does a known id in a box that was
  // given no texts.
  EXPECT_EQ(dialog.ControlText(1049), "");
  EXPECT_EQ(CPropertyDlg().ControlText(1046), "");
}

TEST(PropertyWindowTest, ShowsTheFiveTextsAndClosesWithOkOrTheFramesExit) {
  QWidget frame;
  frame.show();
  // Each way of closing gets a new widget, so the result of the first pass cannot be mistaken for
  // that of the second.
  for (bool byExit : {false, true}) {
    PropertyDialogWidget widget(Texts(), &frame);
    EXPECT_EQ(widget.objectName(), QStringLiteral("397"));
    EXPECT_EQ(widget.windowTitle(), QStringLiteral(u"UPSTrellan のﾌﾟﾛﾊﾟﾃｨ"));
    EXPECT_EQ(widget.font().family(), QStringLiteral("IPAGothic"));
    const std::pair<const char*, QString> texts[] = {
        {"1046", QStringLiteral(u"ｻｰﾊﾞ01")},
        {"1047", QStringLiteral("198.51.100.7")},
        {"1048", QStringLiteral("Linux")},
        {"1051", QStringLiteral("UPSTrellan Ver 2.86")},
        {"1052", QStringLiteral(u"UPS監視ｿﾌﾄ 2.86")},
    };
    for (const auto& [id, text] : texts) {
      auto* label = widget.findChild<QLabel*>(QString::fromLatin1(id));
      // Stops the test before a label that was not found is used; the id in the message tells
      // which one.
      ASSERT_NE(label, nullptr) << id;
      EXPECT_EQ(label->text(), text) << id;
    }
    widget.show();
    EXPECT_TRUE(OpenDialogs::Console().IsOpen(console_caption::kProperty));
    if (byExit) {
      // The exit closes the box through the register and leaves Rejected, while OK leaves
      // Accepted, so a caller can tell the two apart.
      OpenDialogs::Console().CloseForExit();
      EXPECT_EQ(widget.result(), QDialog::Rejected);
    } else {
      widget.findChild<QPushButton*>(QStringLiteral("1"))->click();
      EXPECT_EQ(widget.result(), QDialog::Accepted);
    }
    EXPECT_FALSE(widget.isVisible());
    // However it was closed, the box must have left the register, or a later exit would try to
    // close a window that is gone.
    EXPECT_FALSE(OpenDialogs::Console().IsOpen(console_caption::kProperty));
  }
}

}  // namespace

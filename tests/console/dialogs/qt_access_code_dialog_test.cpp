// The access-code prompt offscreen: its controls, the operator typing and
// pressing its buttons, the frame's exit closing it, and the secret's
// copies being wiped.
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/dialogs/access_code_dialog.h"
#include "console/dialogs/captions.h"
#include "console/dialogs/help.h"
#include "console/dialogs/open_dialogs.h"
#include "console/dialogs/qt_access_code_dialog.h"
#include "platform/wipe.h"
#include "support/qt/qt_test_app.h"
#include "support/temp_root.h"

namespace {

using hx5console::OpenDialogs;

// Runs the access-code prompt as a real Qt widget over a CAccessCodeDlg, which holds the code and
// the result. Controls are found by their numeric ids, kept as object names, and typing is
// imitated by sending key events straight to the edit. OK moves the edit's text into the dialog
// object; Cancel and the frame's exit leave the old code there. While shown, the prompt is listed
// in the console's register of open dialogs, which is how the exit reaches it. The frame and the
// dialog object are declared before the widget because it refers to both, and it is destroyed
// ahead of its parent.
class AccessCodeWindow : public testing::Test {
 protected:
  AccessCodeWindow() { frame_.show(); }

  template <typename T>
  T* Control(const char* id) {
    return widget_.findChild<T*>(QString::fromLatin1(id));
  }

  void Type(const QString& text) {
    // The key code is 0 and the character travels as the event's text, which is what the edit
    // inserts. sendEvent delivers at once, so the edit has its new text when the loop ends and
    // needs no focus.
    for (QChar c : text) {
      QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
      QApplication::sendEvent(Control<QLineEdit>("2101"), &press);
    }
  }
  void Click(const char* id) { Control<QPushButton>(id)->click(); }

  QWidget frame_;
  CAccessCodeDlg dialog_;
  AccessCodeDialogWidget widget_{dialog_, &frame_};
};

TEST_F(AccessCodeWindow, ShowsItsControlsWithThePasswordEcho) {
  EXPECT_EQ(widget_.objectName(), QStringLiteral("205"));
  EXPECT_EQ(widget_.windowTitle(), QStringLiteral(u"UPSTrellan "));
  ASSERT_NE(Control<QLineEdit>("2101"), nullptr);
  EXPECT_EQ(Control<QLineEdit>("2101")->echoMode(), QLineEdit::Password);
  // This limit counts characters. The byte limit, which is stricter for Japanese text, is tested
  // separately below.
  EXPECT_EQ(Control<QLineEdit>("2101")->maxLength(), 50);
  EXPECT_EQ(Control<QPushButton>("1")->text(), QStringLiteral(u"OK(&O)"));
  EXPECT_EQ(Control<QPushButton>("2")->text(), QStringLiteral(u"ｷｬﾝｾﾙ(&C)"));
  EXPECT_EQ(Control<QPushButton>("7000")->text(), QStringLiteral(u"ﾍﾙﾌﾟ(&H)"));
  std::vector<QString> labels;
  for (QLabel* label : widget_.findChildren<QLabel*>()) labels.push_back(label->text());
  EXPECT_EQ(labels, (std::vector<QString>{QStringLiteral(u"ｱｸｾｽｺｰﾄﾞを入力してください"),
                                           QStringLiteral(u"ｱｸｾｽｺｰﾄﾞ(&A)")}));
  EXPECT_EQ(widget_.font().family(), QStringLiteral("IPAGothic"));
}

TEST_F(AccessCodeWindow, OkTakesTheTypedCodeAndCancelLeavesTheOldOne) {
  struct Case {
    const char* start;
    QString typed;
    const char* button;
    CAccessCodeDlg::Result result;
    std::string text;
  };
  // Typed text goes after the starting code, so "old" and "new" give "oldnew" on OK. On Cancel the
  // dialog object still holds "old", which shows that the typing stays in the edit until OK.
  const Case cases[] = {
      {"", QStringLiteral("s3cret"), "1", CAccessCodeDlg::Result::kOk, "s3cret"},
      {"old", QStringLiteral("new"), "1", CAccessCodeDlg::Result::kOk, "oldnew"},
      {"old", QStringLiteral("new"), "2", CAccessCodeDlg::Result::kCancel, "old"},
      {"", QStringLiteral(u"ｺｰﾄﾞ漢字"), "1", CAccessCodeDlg::Result::kOk, "ｺｰﾄﾞ漢字"},
  };
  for (const Case& c : cases) {
    CAccessCodeDlg dialog;
    dialog.SetText(c.start);
    AccessCodeDialogWidget widget(dialog, &frame_);
    widget.show();
    auto* edit = widget.findChild<QLineEdit*>(QStringLiteral("2101"));
    // Puts the cursor at the end with nothing selected. A selected starting code would be replaced
    // by the first key.
    edit->end(false);
    for (QChar ch : c.typed) {
      QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
      QApplication::sendEvent(edit, &press);
    }
    EXPECT_TRUE(OpenDialogs::Console().IsOpen(console_caption::kProductNameBlank));
    widget.findChild<QPushButton*>(QString::fromLatin1(c.button))->click();
    EXPECT_FALSE(widget.isVisible()) << c.button;
    EXPECT_EQ(dialog.GetResult(), c.result) << c.button;
    EXPECT_EQ(dialog.Text(), c.text) << c.button;
    // The edit is emptied on both buttons, so a closed prompt does not keep a second copy of the
    // code.
    EXPECT_TRUE(edit->text().isEmpty()) << "the edit keeps the code";
    EXPECT_FALSE(OpenDialogs::Console().IsOpen(console_caption::kProductNameBlank));
  }
}

TEST_F(AccessCodeWindow, RefusesWhatGoesPastFiftyBytes) {
  widget_.show();
  // The last of the 51 characters is refused and the first 50 stay.
  Type(QString(51, QChar('a')));
  EXPECT_EQ(Control<QLineEdit>("2101")->text(), QString(50, QChar('a')));

  Control<QLineEdit>("2101")->clear();
  // 49 and 2 make 51 bytes, so the whole character is refused, although as the fiftieth character
  // it would pass the edit's own length limit. The one-byte kana that follows fills the limit
  // exactly.
  Type(QString(49, QChar('b')) + QStringLiteral(u"漢"));  // two bytes, one too many
  EXPECT_EQ(Control<QLineEdit>("2101")->text(), QString(49, QChar('b')));
  Type(QStringLiteral(u"ｱ"));  // a half-width kana is one byte
  Click("1");
  EXPECT_EQ(dialog_.Text(), std::string(49, 'b') + "ｱ");
}

TEST_F(AccessCodeWindow, TheFramesExitEndsItAsCancel) {
  dialog_.SetText("kept");
  widget_.show();
  Type(QStringLiteral("typed"));
  // Goes through the register of open dialogs, as the frame does, and not through the widget. The
  // typed text is dropped and the result is the same as for the Cancel button.
  OpenDialogs::Console().CloseForExit();
  EXPECT_FALSE(widget_.isVisible());
  EXPECT_EQ(widget_.result(), QDialog::Rejected);
  EXPECT_EQ(dialog_.GetResult(), CAccessCodeDlg::Result::kCancel);
  EXPECT_EQ(dialog_.Text(), "kept");
}

TEST_F(AccessCodeWindow, HelpOpensThePromptsPage) {
  hx5test::TempRoot temp;
  temp.WriteHomeFile("help/20400.html", "<html></html>");
  std::vector<std::vector<std::string>> launched;
  // Replaces the process-wide help services with fakes and keeps the former ones. They have to be
  // put back before the test ends, because the second fake refers to the local launch list.
  const hx5console::HelpServices saved = hx5console::SetHelpServices(
      {[](const std::string&, const std::string&) { ADD_FAILURE() << "help failed"; },
       [&](const std::vector<std::string>& argv, int) {
         launched.push_back(argv);
         return hx5::ProgramRun{true, 0, 1, false, 0};
       }});
  widget_.show();
  Click("7000");
  hx5console::SetHelpServices(saved);
  // One launch is expected, with the page's full path as a single argument. The prompt stays open,
  // since asking for help is no answer to it.
  EXPECT_EQ(launched, (std::vector<std::vector<std::string>>{{"xdg-open", temp.home() + "help/20400.html"}}));
  EXPECT_TRUE(widget_.isVisible());
}

TEST(AccessCodeDialogTest, WipesTheOldCodeWhenReplaced) {
  CAccessCodeDlg dialog;
  dialog.SetText("topsecret");
  // Remembers where the old code lies, so that the same bytes can be looked at after the
  // replacement.
  const char* bytes = dialog.Text().data();
  dialog.SetText("ab");
  // The pointer means something only if the new code was put into the same buffer, so the test
  // stops here when it was not.
  ASSERT_EQ(dialog.Text().data(), bytes) << "the code moved to a new buffer";
  // The old code had nine characters and a terminator, ten bytes in all: two now hold "ab" and the
  // other eight must be zero. The length is given because a literal would otherwise end at its
  // first zero.
  EXPECT_EQ(std::string(bytes, 10), std::string("ab\0\0\0\0\0\0\0\0", 10));

  std::string secret = "another";
  hx5::WipeString(secret);
  EXPECT_TRUE(secret.empty());
  EXPECT_EQ(std::string(secret.data(), 7), std::string(7, '\0'));
}

}  // namespace

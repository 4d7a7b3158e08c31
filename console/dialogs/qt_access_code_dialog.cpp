/*
 * Shows the access code box over a CAccessCodeDlg and carries the code between its Shift-JIS text
 * and the Qt edit. Every way of ending passes through done, which hands over the text or reports a
 * cancel, empties the edit and leaves the register of open dialogs. AskAccessCode runs the box
 * modally and replaces the caller's code only on OK. Byte copies made on the way are wiped after
 * use.
 */
#include "console/dialogs/qt_access_code_dialog.h"

#include "platform/wipe.h"

#include <string.h>

#include <QByteArray>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QValidator>
#include <QVBoxLayout>

#include "alertlib_ui/qt_text.h"
#include "console/dialogs/qt_font.h"
#include "platform/cp932.h"

namespace {

QString Id(int id) { return QString::number(id); }

// Shift-JIS of an edit's text; the UTF-8 copy on the way is wiped.
std::string SecretCp932(const QString& text) {
  QByteArray utf8 = text.toUtf8();
  std::string cp932 = hx5::cp932::FromUtf8(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
  // explicit_bzero is used because a plain memset on a buffer about to be freed may be optimized
  // away.
  if (!utf8.isEmpty()) explicit_bzero(utf8.data(), static_cast<std::size_t>(utf8.size()));
  return cp932;
}

// Qt's text of a Shift-JIS secret; the UTF-8 copy on the way is wiped.
QString SecretQtText(const std::string& cp932) {
  std::string utf8 = hx5::cp932::ToUtf8(cp932);
  const QString text = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
  hx5::WipeString(utf8);
  return text;
}

// The code is kept in a field of 50 bytes: a character that would not fit
// is refused, whatever its width.
class Cp932LengthValidator : public QValidator {
 public:
  // Counts Shift-JIS bytes, not characters: 25 two-byte characters fill a 50-byte field, and one
  // more is refused. Returning Invalid makes the edit reject the change, so the text before it
  // stays.
  Cp932LengthValidator(int maxBytes, QObject* parent) : QValidator(parent), maxBytes_(maxBytes) {}
  State validate(QString& input, int&) const override {
    std::string bytes = SecretCp932(input);
    const bool fits = bytes.size() <= static_cast<std::size_t>(maxBytes_);
    hx5::WipeString(bytes);
    return fits ? Acceptable : Invalid;
  }

 private:
  int maxBytes_;
};

QPushButton* Button(const char* text, int id, QWidget* parent) {
  auto* button = new QPushButton(hx5ui::QtText(text), parent);
  button->setObjectName(Id(id));
  // Buttons in a QDialog are auto-default and would take Enter when focused; switching that off
  // leaves Enter to the OK button set as default below.
  button->setAutoDefault(false);
  return button;
}

}  // namespace

AccessCodeDialogWidget::AccessCodeDialogWidget(CAccessCodeDlg& dialog, QWidget* parent)
    : QDialog(parent), dialog_(dialog) {
  setObjectName(Id(CAccessCodeDlg::kDialogId));
  setWindowTitle(hx5ui::QtText(CAccessCodeDlg::Caption()));
  setFont(console_font::ConsoleFont());

  auto* prompt = new QLabel(hx5ui::QtText(CAccessCodeDlg::kPrompt), this);
  edit_ = new QLineEdit(this);
  edit_->setObjectName(Id(CAccessCodeDlg::kEditId));
  edit_->setEchoMode(QLineEdit::Password);
  edit_->setMaxLength(CAccessCodeDlg::kMaxLength);
  // setMaxLength counts characters, so the byte limit needs the validator as well. The edit is its
  // parent and deletes it.
  edit_->setValidator(new Cp932LengthValidator(CAccessCodeDlg::kMaxLength, edit_));
  edit_->setText(SecretQtText(dialog_.Text()));
  edit_->setMinimumWidth(220);
  auto* label = new QLabel(hx5ui::QtText(CAccessCodeDlg::kLabel), this);
  label->setBuddy(edit_);

  QPushButton* ok = Button(CAccessCodeDlg::kOkText, 1, this);
  ok->setDefault(true);
  QPushButton* cancel = Button(CAccessCodeDlg::kCancelText, 2, this);
  QPushButton* help = Button(CAccessCodeDlg::kHelpText, CAccessCodeDlg::kHelpId, this);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(help, &QPushButton::clicked, this, [this] { dialog_.OnHelp(); });

  auto* field = new QHBoxLayout;
  field->addWidget(label);
  field->addWidget(edit_, 1);
  auto* left = new QVBoxLayout;
  left->addWidget(prompt);
  left->addSpacing(6);
  left->addLayout(field);
  left->addStretch();
  auto* buttons = new QVBoxLayout;
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  buttons->addWidget(help);
  buttons->addStretch();
  auto* layout = new QHBoxLayout(this);
  layout->addLayout(left, 1);
  layout->addSpacing(8);
  layout->addLayout(buttons);
  edit_->setFocus();
}

AccessCodeDialogWidget::~AccessCodeDialogWidget() { ClearEdit(); }

void AccessCodeDialogWidget::showEvent(QShowEvent* event) {
  // A widget can be shown more than once, for instance after being minimized; the check keeps it
  // to one entry in the register.
  if (!open_) {
    open_.emplace(CAccessCodeDlg::Caption(), hx5console::OpenDialogKind::kDialog, [this] { CloseDialog(); });
  }
  QDialog::showEvent(event);
}

// Runs as the register's close callback. reject leads to done, so OnCancel follows OnCloseDialog,
// and the entry is removed while the register is still inside its Close.
void AccessCodeDialogWidget::CloseDialog() {
  dialog_.OnCloseDialog();
  reject();
}

void AccessCodeDialogWidget::TakeText() {
  std::string entered = SecretCp932(edit_->text());
  dialog_.OnOK(entered);
  hx5::WipeString(entered);
}

// The edit's own copy cannot be wiped in place; it is emptied as soon as
// the dialog ends.
void AccessCodeDialogWidget::ClearEdit() {
  if (edit_ != nullptr) edit_->clear();
}

// The order matters: the text has to be taken before the edit is cleared, and the base call comes
// last because it hides the dialog and lets exec return.
void AccessCodeDialogWidget::done(int result) {
  if (result == QDialog::Accepted) {
    TakeText();
  } else {
    dialog_.OnCancel();
  }
  ClearEdit();
  open_.reset();
  QDialog::done(result);
}

// The code passed in is the text first shown in the edit. On any result but OK it is left as it
// was.
bool AskAccessCode(QWidget* parent, std::string& code) {
  CAccessCodeDlg dialog;
  dialog.SetText(code);
  AccessCodeDialogWidget widget(dialog, parent);
  if (widget.exec() != QDialog::Accepted) return false;
  // Wiped before the assignment, which may release the old buffer with its contents still in it.
  hx5::WipeString(code);
  code = dialog.Text();
  return true;
}

/*
 * Builds a box of label and text pairs from one set of PropertyTexts. The constructor makes a grid
 * row for each entry of kRows, with the text taken from the CPropertyDlg member. showEvent enters
 * the box in the register of open dialogs, and done takes it out again.
 */
#include "console/dialogs/qt_property_dialog.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "alertlib_ui/qt_text.h"
#include "console/dialogs/qt_font.h"

namespace {

struct TextRow {
  int id;
  const char* label;
};
// Table order is row order on screen. Each id both fetches the text and becomes the object name of
// its label.
constexpr TextRow kRows[] = {
    {CPropertyDlg::kComputerNameId, "ｺﾝﾋﾟｭｰﾀ名:"},    {CPropertyDlg::kAddressId, "IPｱﾄﾞﾚｽ:"},
    {CPropertyDlg::kOsNameId, "OS:"},                  {CPropertyDlg::kConsoleVersionId, "ｺﾝｿｰﾙ ﾊﾞｰｼﾞｮﾝ:"},
    {CPropertyDlg::kSoftwareInfoId, "ｿﾌﾄｳｪｱ情報:"},
};

QString Id(int id) { return QString::number(id); }

}  // namespace

PropertyDialogWidget::PropertyDialogWidget(const PropertyTexts& texts, QWidget* parent)
    : QDialog(parent), dialog_(texts) {
  setObjectName(Id(CPropertyDlg::kDialogId));
  setWindowTitle(hx5ui::QtText(CPropertyDlg::Caption()));
  setFont(console_font::ConsoleFont());

  auto* rows = new QGridLayout;
  int row = 0;
  for (const TextRow& r : kRows) {
    auto* text = new QLabel(hx5ui::QtText(dialog_.ControlText(r.id)), this);
    text->setObjectName(Id(r.id));
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    rows->addWidget(new QLabel(hx5ui::QtText(r.label), this), row, 0);
    rows->addWidget(text, row, 1);
    ++row;
  }
  rows->setColumnStretch(1, 1);
  rows->setHorizontalSpacing(12);

  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setObjectName(QStringLiteral("1"));
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ok);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(rows);
  layout->addSpacing(6);
  layout->addLayout(buttons);
  setMinimumWidth(360);
}

void PropertyDialogWidget::showEvent(QShowEvent* event) {
  // Qt can send another show event while the box is open, for instance after it was minimised, so
  // an existing registration is kept.
  if (!open_) {
    open_.emplace(CPropertyDlg::Caption(), hx5console::OpenDialogKind::kDialog, [this] { CloseDialog(); });
  }
  QDialog::showEvent(event);
}

void PropertyDialogWidget::done(int result) {
  // OK, Esc and the frame's close request all arrive here, so the registration ends however the
  // box is closed.
  open_.reset();
  QDialog::done(result);
}

void ShowPropertyBox(QWidget* parent, const PropertyTexts& texts) {
  // The box lives on the stack; exec blocks until it is closed.
  PropertyDialogWidget box(texts, parent);
  box.exec();
}

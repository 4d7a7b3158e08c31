/*
 * Builds the about box and opens it without blocking. The constructor makes a CConsoleAboutDlg
 * from the live data, takes the caption, release number and row texts from it, and lays them out
 * beside an icon painted in memory. The texts are read once, while the box is built, so labels
 * already on screen do not follow later changes in the data. OK accepts the box directly;
 * CloseDialog is the path that tells the dialog object first.
 */
#include "console/shell/qt_about_box.h"

#include <QColor>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include <string>

#include "alertlib_ui/qt_text.h"
#include "console/dialogs/captions.h"
#include "console/dialogs/qt_font.h"

namespace {

constexpr int kIconSize = 32;

struct TextRow {
  int id;
  const char* label;
};
// The order here is the order on screen: the first entry lands in grid row 0, the fifth in row 4.
// ControlText is asked for each id, which also becomes the object name of the value's label.
constexpr TextRow kRows[] = {
    {CConsoleAboutDlg::kComputerNameId, "ｺﾝﾋﾟｭｰﾀ名:"}, {CConsoleAboutDlg::kAddressId, "IPｱﾄﾞﾚｽ:"},
    {CConsoleAboutDlg::kOsNameId, "OS:"},               {CConsoleAboutDlg::kUpsNameId, "UPS名:"},
    {CConsoleAboutDlg::kFirmwareId, "ﾌｧｰﾑｳｪｱ:"},
};

QString Id(int id) { return QString::number(id); }

// The program's icon: a UPS cabinet with a lightning bolt on its front.
QPixmap ProgramIcon() {
  QPixmap icon(kIconSize, kIconSize);
  icon.fill(Qt::transparent);
  QPainter painter(&icon);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(QColor(40, 40, 40), 1));
  painter.setBrush(QColor(90, 110, 140));
  // The half-pixel origin keeps the one-pixel outline sharp under antialiasing: an edge centred on
  // x = 6.5 covers exactly 6 to 7.
  painter.drawRoundedRect(QRectF(6.5, 2.5, 19, 27), 2, 2);
  painter.setBrush(QColor(60, 200, 80));
  painter.drawEllipse(QRectF(9.5, 24.5, 3, 3));
  QPainterPath bolt;
  bolt.moveTo(18, 5);
  bolt.lineTo(11, 16);
  bolt.lineTo(16, 16);
  bolt.lineTo(13, 26);
  bolt.lineTo(22, 13);
  bolt.lineTo(17, 13);
  // Joins the last point (17, 13) back to the start (18, 5), so the outline has no gap there.
  bolt.closeSubpath();
  painter.setPen(QPen(QColor(120, 80, 0), 1));
  painter.setBrush(QColor(255, 210, 0));
  painter.drawPath(bolt);
  return icon;
}

}  // namespace

AboutBoxWidget::AboutBoxWidget(const CMngData& live, QWidget* parent) : QDialog(parent), dialog_(live) {
  setObjectName(Id(CConsoleAboutDlg::kDialogId));
  setWindowTitle(hx5ui::QtText(dialog_.Caption()));
  setFont(console_font::ConsoleFont());
  const AboutBoxColour colour = CConsoleAboutDlg::kBackground;
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, QColor(colour.red, colour.green, colour.blue));
  setPalette(palette);
  setAutoFillBackground(true);

  auto* icon = new QLabel(this);
  icon->setObjectName(Id(CConsoleAboutDlg::kIconId));
  icon->setPixmap(ProgramIcon());
  icon->setFixedSize(kIconSize, kIconSize);

  const std::string release = std::string(console_caption::kProductName) + " Ver " + dialog_.ReleaseNumber();
  auto* product = new QLabel(hx5ui::QtText(release), this);

  auto* texts = new QGridLayout;
  int row = 0;
  for (const TextRow& r : kRows) {
    auto* text = new QLabel(hx5ui::QtText(dialog_.ControlText(r.id)), this);
    text->setObjectName(Id(r.id));
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    texts->addWidget(new QLabel(hx5ui::QtText(r.label), this), row, 0);
    texts->addWidget(text, row, 1);
    ++row;
  }
  // Spare width goes to the value column; the labels keep their natural width.
  texts->setColumnStretch(1, 1);

  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setObjectName(QStringLiteral("1"));
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);

  auto* column = new QVBoxLayout;
  column->addWidget(product);
  column->addLayout(texts);
  auto* top = new QHBoxLayout;
  top->addWidget(icon, 0, Qt::AlignTop);
  top->addLayout(column, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ok);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addLayout(buttons);
  setMinimumWidth(360);
}

void AboutBoxWidget::CloseDialog() {
  dialog_.OnCloseDialog();
  reject();
}

void ShowAboutBox(QWidget* parent, const CMngData& live) {
  auto* box = new AboutBoxWidget(live, parent);
  // open() returns while the box is still up, so the box has to live on the heap; a local one
  // would be destroyed as this function ends.
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::WindowModal);
  box->open();
}

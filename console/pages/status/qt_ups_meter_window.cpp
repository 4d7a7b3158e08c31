/*
 * Shows the measurement page's state in Qt controls and passes phase choices back to the page. The
 * constructor creates the controls and names each by its decimal dialog id; Sync later finds them
 * by that name and copies texts, positions, enabling and visibility from the page. Bars are child
 * widgets that paint themselves, while the value texts are drawn by this window's own paint event.
 * The page is held by reference and must outlive the window, and Sync has to run after a page
 * change for the controls to follow.
 */
#include "console/pages/status/qt_ups_meter_window.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>

#include <vector>

#include "alertlib_ui/qt_text.h"
#include "console/dialogs/qt_font.h"
#include "console/pages/status/qt_bar_meter.h"
#include "console/pages/status/ups_meter_page.h"

namespace hx5console {

namespace {

constexpr char kValueFace[] = "ＭＳ Ｐゴシック";
constexpr int kWidth = 500, kHeight = 370;

struct Caption {
  // Becomes the label's object name, the key for the enabling in Sync.
  int id;
  const char* text;
  int meter;   // placed over this meter
  int dx;      // from the meter's left edge
};

// Each meter's caption and unit, in the row above its scale labels.
const std::vector<Caption>& Captions() {
  static const std::vector<Caption> kCaptions = {
      {1092, "入力電圧", kMeterInputVoltage, 0},         {4036, "[Volts]", kMeterInputVoltage, 70},
      {1093, "出力電圧", kMeterOutputVoltage, 0},        {4037, "[Volts]", kMeterOutputVoltage, 70},
      {1094, "入力周波数", kMeterInputFrequency, 0},     {4038, "[Hz]", kMeterInputFrequency, 70},
      {1095, "出力周波数", kMeterOutputFrequency, 0},    {4039, "[Hz]", kMeterOutputFrequency, 70},
      {1096, "負荷率", kMeterLoad, 0},                   {4040, "[％]", kMeterLoad, 70},
      {1097, "装置温度", kMeterTemperature, 0},          {1101, "[℃]", kMeterTemperature, 70},
      {1098, "ﾊﾞｯﾃﾘ状態", kMeterBattery, 0},             {4041, "[％]", kMeterBattery, 160},
      {1099, "ﾊﾞｯﾃﾘ給電予測時間", kMeterRemaining, 0}, {1100, "残り [分]", kMeterRemaining, 110},
  };
  return kCaptions;
}

// The controls of each enabling group.
const std::array<std::vector<int>, CUpsMeterPage::kGroupCount>& Groups() {
  // The position in the array is the group number passed to GroupEnabled. Ids without a widget may
  // be listed, as Sync skips them.
  static const std::array<std::vector<int>, CUpsMeterPage::kGroupCount> kGroups = {{
      {1092, 4036, 4027, 4028, 4045, 4046, 1061},
      {1093, 4037, 4029, 4030, 4047, 4048, 1062},
      {1094, 4038, 4049, 4050, 1067},
      {1095, 4039, 4052, 4051, 1063},
      {1096, 4040, 4053, 4054, 1064, 1065},
      {1097, 1101, 4031, 4032, 4044, 4058, 4059},
      {1098},
      {4042, 4033, 1066},
      {1099, 1100, 4034, 4035, 4043},
      {1102, 4060, 4062, 4063, 4061, 4064, 1068},
      {4041},
  }};
  return kGroups;
}

// The frequency meters' scale labels, hidden when the UPS has none.
bool IsFrequencyLabel(int id) {
  return id == 4049 || id == 4050 || id == 1067 || id == 4052 || id == 4051 || id == 1063;
}

// The parent owns the label. The decimal id as object name is what lets findChild reach it later.
QLabel* MakeLabel(QWidget* parent, int id, const char* text, QFont font) {
  auto* label = new QLabel(hx5ui::QtText(text), parent);
  label->setObjectName(QString::number(id));
  label->setFont(font);
  label->adjustSize();
  return label;
}

}  // namespace

UpsMeterWindow::UpsMeterWindow(CUpsMeterPage& page, QWidget* parent) : QWidget(parent), page_(page) {
  setObjectName(QString::number(CUpsMeterPage::kDialogId));
  setMinimumSize(kWidth, kHeight);
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Button);
  const QFont font = console_font::ConsoleFont();
  // For the value texts drawn in paintEvent; the controls use the console font.
  valueFont_ = QFont(console_font::QtFamily(kValueFace));
  valueFont_.setPixelSize(12);
  valueFont_.setWeight(QFont::Normal);

  auto* name = new QLineEdit(this);
  name->setObjectName("2026");
  name->setReadOnly(true);
  name->setFont(font);
  name->setGeometry(15, 10, 130, 22);

  for (const Caption& caption : Captions()) {
    const MeterRect at = CUpsMeterPage::Placement(caption.meter);
    MakeLabel(this, caption.id, caption.text, font)->move(at.left + caption.dx, at.top - 30);
  }
  // Created empty, since Sync supplies text and place. A label the page adds after construction
  // gets no widget and is passed over there.
  for (const auto& [id, label] : page_.Labels()) MakeLabel(this, id, "", font);
  // The page's labels may already include 4074; a second widget of that name would make findChild
  // ambiguous.
  auto* stateText = findChild<QLabel*>("4074");
  if (!stateText) stateText = MakeLabel(this, 4074, "", font);
  // Sync does not fit this label to its text, so the width is set once here.
  stateText->setFixedWidth(100);

  const char* phases[] = {"ﾌｪｰｽﾞ1", "ﾌｪｰｽﾞ2", "ﾌｪｰｽﾞ3"};
  for (int id : {4055, 4056, 4057}) {
    auto* combo = new QComboBox(this);
    combo->setObjectName(QString::number(id));
    combo->setFont(font);
    for (const char* phase : phases) combo->addItem(hx5ui::QtText(phase));
    combo->setEnabled(false);
    // 4056 and 4057 both stand for the output phase; 4057 is hidden below.
    const int selector = id == 4055 ? CUpsMeterPage::kInputPhase : CUpsMeterPage::kOutputPhase;
    // The activated signal comes from a user's choice only, so setCurrentIndex in Sync does not
    // lead back into SelectPhase.
    connect(combo, &QComboBox::activated, this, [this, selector](int index) { page_.SelectPhase(selector, index); });
  }
  const MeterRect inputRow = CUpsMeterPage::Placement(kMeterInputVoltage);
  const MeterRect outputRow = CUpsMeterPage::Placement(kMeterOutputVoltage);
  // Left edge at right - 80 with width 80 ends the box flush with the meter's right edge.
  findChild<QComboBox*>("4055")->setGeometry(inputRow.right - 80, 10, 80, 22);
  findChild<QComboBox*>("4056")->setGeometry(outputRow.right - 80, 10, 80, 22);
  findChild<QComboBox*>("4057")->hide();

  // The bypass section and two statics of the dialog stay hidden.
  for (int id : {1102, 4060, 4061, 4062, 4063, 4064, 1068, 4065, 4075, 1106, 409}) {
    // A child hidden explicitly stays hidden when its parent is shown, and enabling it in Sync
    // does not reveal it.
    MakeLabel(this, id, "", font)->hide();
  }

  for (int meter = 0; meter < kMeterCount; ++meter) {
    // The bar refers to the page's own meter object and places itself from it.
    auto* bar = new CBarMeterWnd(page_.Meter(meter), this);
    bar->setObjectName(QString::number(401 + meter));
    meters_[static_cast<std::size_t>(meter)] = bar;
  }

  auto* help = new QPushButton(hx5ui::QtText("ﾍﾙﾌﾟ"), this);
  help->setObjectName("7000");
  help->setFont(font);
  help->setGeometry(kWidth - 90, kHeight - 34, 75, 24);
  // Comes last because Sync uses the phase boxes without a null check and therefore needs them to
  // exist.
  Sync();
}

void UpsMeterWindow::Sync() {
  if (auto* name = findChild<QLineEdit*>("2026")) name->setText(hx5ui::QtText(page_.UpsName()));
  for (const auto& [id, placed] : page_.Labels()) {
    auto* label = findChild<QLabel*>(QString::number(id));
    if (!label) continue;
    label->setText(hx5ui::QtText(placed.text));
    // 4074 keeps its fixed width and gets its place beside the battery caption in the block below.
    if (id != 4074) {
      // The page's text may have grown, and a label left at its old size would clip it.
      label->adjustSize();
      label->move(placed.pos.x, placed.pos.y);
    }
  }
  if (auto* stateText = findChild<QLabel*>("4074")) {
    const MeterRect battery = CUpsMeterPage::Placement(kMeterBattery);
    stateText->setText(hx5ui::QtText(page_.BatteryText()));
    stateText->move(battery.left + 70, battery.top - 30);
    stateText->setEnabled(page_.BatteryTextEnabled());
  }
  for (int group = 0; group < CUpsMeterPage::kGroupCount; ++group) {
    for (int id : Groups()[static_cast<std::size_t>(group)]) {
      QWidget* control = findChild<QWidget*>(QString::number(id));
      if (!control) continue;
      control->setEnabled(page_.GroupEnabled(group));
      // The controls of group 9 are the ones the constructor hid; only their enabled state is kept
      // up.
      if (group == 9) continue;
      if (IsFrequencyLabel(id)) control->setVisible(!page_.FrequencyMetersOff());
    }
  }
  findChild<QComboBox*>("4055")->setEnabled(page_.PhaseSelectorEnabled(CUpsMeterPage::kInputPhase));
  findChild<QComboBox*>("4056")->setEnabled(page_.PhaseSelectorEnabled(CUpsMeterPage::kOutputPhase));
  auto select = [this](const char* id, int selector) {
    auto* combo = findChild<QComboBox*>(id);
    // Sets the box only when it differs from the page's selection.
    if (combo->currentIndex() != page_.PhaseSelection(selector)) combo->setCurrentIndex(page_.PhaseSelection(selector));
  };
  select("4055", CUpsMeterPage::kInputPhase);
  select("4056", CUpsMeterPage::kOutputPhase);
  // Repaints the value texts; the bars are widgets of their own and are updated one by one after
  // it.
  update();
  for (CBarMeterWnd* meter : meters_) {
    if (meter) meter->update();
  }
}

void UpsMeterWindow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setFont(valueFont_);
  const QFontMetrics metrics(valueFont_);
  for (int meter = 0; meter < kMeterCount; ++meter) {
    const MeterValueText& text = page_.ValueText(meter);
    painter.setPen(QColor(text.colour.r, text.colour.g, text.colour.b));
    // drawText expects the baseline while pos gives the top of the text, so the ascent is added.
    painter.drawText(text.pos.x, text.pos.y + metrics.ascent(), hx5ui::QtText(text.text));
  }
}

}  // namespace hx5console

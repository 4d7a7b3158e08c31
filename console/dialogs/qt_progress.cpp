/*
 * Shows a CProgressDlg and passes the operator's actions back to it, so that the dialog object,
 * not Qt, decides when the window ends. The constructor hands the dialog two callbacks: ShowState
 * copies its state into the widgets, and OnEnded hides the window and tells the owner. Enter, Esc,
 * Cancel and the close button go to the dialog first. The dialog is held by reference and must
 * outlive the window, whose destructor still uses it.
 */
#include "console/dialogs/qt_progress.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

#include "alertlib_ui/qt_text.h"
#include "console/dialogs/progress.h"
#include "console/dialogs/qt_font.h"

namespace {

constexpr char kCancelText[] = "ｷｬﾝｾﾙ";

}  // namespace

ProgressDialogWidget::ProgressDialogWidget(CProgressDlg& dialog, std::function<void()> cancelAsked,
                                           std::function<void()> ended, QWidget* parent)
    : QDialog(parent), dialog_(dialog), ended_(std::move(ended)) {
  setObjectName(QStringLiteral("194"));
  setWindowModality(Qt::WindowModal);
  setFont(console_font::ConsoleFont());

  text_ = new QLabel(this);
  text_->setObjectName(QStringLiteral("2021"));
  bar_ = new QProgressBar(this);
  bar_->setObjectName(QStringLiteral("1043"));
  bar_->setTextVisible(false);
  retryLine_ = new QLabel(this);
  retryLine_->setObjectName(QStringLiteral("2022"));
  cancel_ = new QPushButton(hx5ui::QtText(kCancelText), this);
  cancel_->setObjectName(QStringLiteral("2"));
  // Enter must not reach Cancel through a default button.
  cancel_->setAutoDefault(false);
  cancel_->setDefault(false);
  connect(cancel_, &QPushButton::clicked, this, [this] { dialog_.OnCancel(); });

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(cancel_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(text_);
  layout->addWidget(bar_);
  layout->addWidget(retryLine_);
  layout->addLayout(buttons);
  setMinimumWidth(320);

  closeTimer_.setSingleShot(false);
  connect(&closeTimer_, &QTimer::timeout, this, [this] { dialog_.OnCloseTimer(); });

  dialog_.SetCancelAskedHandler(std::move(cancelAsked));
  // Set after the widgets exist, because ShowState writes to them.
  dialog_.SetView([this] { ShowState(); }, [this] { OnEnded(); });
}

ProgressDialogWidget::~ProgressDialogWidget() {
  // The callbacks capture this, so they must be cleared before the window is gone.
  dialog_.SetView({}, {});
  dialog_.SetCancelAskedHandler({});
}

void ProgressDialogWidget::Open(bool frameEnding) {
  dialog_.Open(frameEnding);
  show();
  raise();
  activateWindow();
}

void ProgressDialogWidget::ShowState() {
  setWindowTitle(hx5ui::QtText(dialog_.Caption()));
  text_->setText(hx5ui::QtText(dialog_.ShownText()));
  retryLine_->setText(hx5ui::QtText(dialog_.RetryLine()));
  const ProgressBarState& bar = dialog_.Bar();
  bar_->setRange(bar.low, bar.high);
  bar_->setValue(bar.pos);
  cancel_->setEnabled(dialog_.CancelButtonEnabled());
  cancel_->setVisible(dialog_.CancelButtonVisible());
  // A running timer is restarted only when the dialog's start count has moved. With 3 seen and
  // still 3, a mere text update leaves the countdown alone; at 4 the full interval begins again.
  if (!dialog_.CloseTimerRunning()) {
    closeTimer_.stop();
  } else if (!closeTimer_.isActive() || closeTimerStartsSeen_ != dialog_.CloseTimerStarts()) {
    closeTimer_.start(dialog_.CloseTimerIntervalMs());
  }
  closeTimerStartsSeen_ = dialog_.CloseTimerStarts();
}

void ProgressDialogWidget::OnEnded() {
  closeTimer_.stop();
  // Calls done directly, since reject is overridden to ask the dialog for a cancel and would not
  // hide the window.
  done(QDialog::Rejected);
  if (ended_) ended_();
}

void ProgressDialogWidget::accept() { dialog_.OnOk(); }

void ProgressDialogWidget::reject() { dialog_.OnCancel(); }

void ProgressDialogWidget::closeEvent(QCloseEvent* event) {
  // The title bar's close button is the operator's Cancel, too.
  event->ignore();
  if (dialog_.IsOpen()) dialog_.OnCancel();
}

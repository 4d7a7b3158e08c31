// The progress window: shows a CProgressDlg and forwards the operator to
// it. Object names are the control ids: "2021" the text, "1043" the bar,
// "2022" the retry line, "2" Cancel.
//
// Window-modal and opened with show(), never exec(): the frame's events
// (datagrams, ticks, queued requests) keep flowing through the one event
// loop while it is up.
#pragma once

#include <QDialog>
#include <QTimer>

#include <functional>

class CProgressDlg;
class QLabel;
class QProgressBar;
class QPushButton;

class ProgressDialogWidget : public QDialog {
 public:
  // cancelAsked: the operator pressed Cancel or Esc (the dialog stays up).
  // ended: the dialog has ended and is hidden.
  ProgressDialogWidget(CProgressDlg& dialog, std::function<void()> cancelAsked, std::function<void()> ended,
                       QWidget* parent = nullptr);
  ~ProgressDialogWidget() override;

  // Initialises the dialog and shows it over its parent.
  void Open(bool frameEnding);

  CProgressDlg& Dialog() { return dialog_; }
  QTimer& CloseTimer() { return closeTimer_; }

 protected:
  void accept() override;  // Enter
  void reject() override;  // Esc
  void closeEvent(QCloseEvent* event) override;

 private:
  void ShowState();
  void OnEnded();

  CProgressDlg& dialog_;
  std::function<void()> ended_;
  QLabel* text_ = nullptr;
  QProgressBar* bar_ = nullptr;
  QLabel* retryLine_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QTimer closeTimer_;
  unsigned closeTimerStartsSeen_ = 0;
};

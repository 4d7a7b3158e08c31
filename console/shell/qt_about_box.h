// The about box as a window: shows a CConsoleAboutDlg. Object names are the
// control ids: "100" the box, "1046".."1050" the texts, "1062" the icon,
// "1" OK. The icon is drawn here; the program carries no image files.
#pragma once

#include <QDialog>

#include "console/shell/about_box.h"

class CMngData;
class QWidget;

class AboutBoxWidget : public QDialog {
 public:
  AboutBoxWidget(const CMngData& live, QWidget* parent = nullptr);

  const CConsoleAboutDlg& Dialog() const { return dialog_; }
  // The frame closing its open dialogs.
  void CloseDialog();

 private:
  CConsoleAboutDlg dialog_;
};

// Opens the about box over parent, window-modal, and returns at once; the
// box deletes itself when it closes.
void ShowAboutBox(QWidget* parent, const CMngData& live);

/*
 * Builds the modal browser warning in its constructor and leaves the answer to be read from the
 * dialog after exec() returns. The buttons set the result code and the box keeps its own state, so
 * the choice to hide the dialog counts whichever way the user leaves it.
 */
#include "alertlib_ui/qt_browser_dialog.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "alertlib_ui/check_texts.h"
#include "alertlib_ui/qt_text.h"

namespace hx5ui {

BrowserDialog::BrowserDialog(std::string_view title, std::string_view message) {
  setObjectName(QStringLiteral("2002"));
  setWindowTitle(QtText(title));
  setModal(true);

  auto* text = new QLabel(QtText(message), this);
  text->setObjectName(QStringLiteral("2007"));
  text->setWordWrap(true);

  // Owned by the dialog as its parent, so the pointer stays good for as long as the dialog lives.
  doNotShowAgain_ = new QCheckBox(QtText(kDoNotShowAgainText), this);
  doNotShowAgain_->setObjectName(QStringLiteral("2008"));
  auto* note = new QLabel(QtText(kBrowserCheckNote), this);

  auto* proceed = new QPushButton(QtText(kContinueButtonText), this);
  proceed->setObjectName(QStringLiteral("1"));
  proceed->setDefault(true);
  connect(proceed, &QPushButton::clicked, this, &QDialog::accept);
  auto* exit = new QPushButton(QtText(kExitButtonText), this);
  exit->setObjectName(QStringLiteral("2"));
  // accept() gives 1 and closing the window gives 0, so kExit (2) is the one result that
  // exitChosen() takes as exit.
  connect(exit, &QPushButton::clicked, this, [this] { done(kExit); });

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(proceed);
  buttons->addWidget(exit);
  // Constructed with this, it becomes the dialog's layout; addLayout below hands it the parentless
  // button row.
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(text);
  layout->addWidget(doNotShowAgain_);
  layout->addWidget(note);
  layout->addLayout(buttons);
}

bool BrowserDialog::doNotShowAgain() const { return doNotShowAgain_->isChecked(); }

}  // namespace hx5ui

/*
 * Builds the modal memory warning with a single confirm button. Confirming and closing the window
 * are not told apart by the caller: what counts is the box, read through doNotShowAgain() after
 * exec() and before the dialog is destroyed.
 */
#include "alertlib_ui/qt_resource_dialog.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "alertlib_ui/check_texts.h"
#include "alertlib_ui/qt_text.h"

namespace hx5ui {

ResourceDialog::ResourceDialog(std::string_view title, std::string_view message) {
  setObjectName(QStringLiteral("2000"));
  setWindowTitle(QtText(title));
  setModal(true);

  auto* text = new QLabel(QtText(message), this);
  text->setObjectName(QStringLiteral("2001"));
  text->setWordWrap(true);

  doNotShowAgain_ = new QCheckBox(QtText(kDoNotShowAgainText), this);
  // The same name as the dialog itself; a findChild on the dialog searches only its descendants
  // and so still reaches the box.
  doNotShowAgain_->setObjectName(QStringLiteral("2000"));
  auto* note = new QLabel(QtText(kResourceCheckNote), this);

  auto* confirm = new QPushButton(QtText(kConfirmButtonText), this);
  confirm->setObjectName(QStringLiteral("1"));
  // Enter confirms without touching the box, which starts unticked.
  confirm->setDefault(true);
  connect(confirm, &QPushButton::clicked, this, &QDialog::accept);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(confirm);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(text);
  layout->addWidget(doNotShowAgain_);
  layout->addWidget(note);
  layout->addLayout(buttons);
}

bool ResourceDialog::doNotShowAgain() const { return doNotShowAgain_->isChecked(); }

}  // namespace hx5ui

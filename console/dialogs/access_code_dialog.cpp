#include "console/dialogs/access_code_dialog.h"

#include "console/dialogs/captions.h"
#include "console/dialogs/help.h"
#include "platform/wipe.h"

CAccessCodeDlg::CAccessCodeDlg() {
  // Room for the longest code up front, so a code never moves to a new
  // buffer and leaves its old one unwiped.
  text_.reserve(kMaxLength + 1);
}

CAccessCodeDlg::~CAccessCodeDlg() { Wipe(); }

std::string CAccessCodeDlg::Caption() { return console_caption::kProductNameBlank; }

void CAccessCodeDlg::Wipe() { hx5::WipeString(text_); }

void CAccessCodeDlg::SetText(std::string_view text) {
  Wipe();
  text_.assign(text);
}

void CAccessCodeDlg::OnOK(std::string_view edited) {
  SetText(edited);
  result_ = Result::kOk;
}

void CAccessCodeDlg::OnCancel() { result_ = Result::kCancel; }

void CAccessCodeDlg::OnHelp() const { hx5console::ShowHelp(kHelpContextId, hx5console::kHelpContext); }

// CAccessCodeDlg: the access-code prompt (dialog 205). The text is the
// access code the frame signs on with: a secret, never logged, and every
// copy the dialog held is overwritten with zeros when it is replaced and
// when the dialog goes. The window (AccessCodeDialogWidget) only shows it.
#pragma once

#include <string>
#include <string_view>

class CAccessCodeDlg {
 public:
  static constexpr int kDialogId = 205;
  static constexpr int kEditId = 2101;
  static constexpr int kHelpId = 7000;
  static constexpr int kMaxLength = 50;  // bytes of the access code
  static constexpr unsigned long kHelpContextId = 0x20400;

  static constexpr char kPrompt[] = "ｱｸｾｽｺｰﾄﾞを入力してください";
  static constexpr char kLabel[] = "ｱｸｾｽｺｰﾄﾞ(&A)";
  static constexpr char kOkText[] = "OK(&O)";
  static constexpr char kCancelText[] = "ｷｬﾝｾﾙ(&C)";
  static constexpr char kHelpText[] = "ﾍﾙﾌﾟ(&H)";

  enum class Result { kOpen, kOk, kCancel };

  CAccessCodeDlg();
  ~CAccessCodeDlg();
  CAccessCodeDlg(const CAccessCodeDlg&) = delete;
  CAccessCodeDlg& operator=(const CAccessCodeDlg&) = delete;

  // The program title and one blank.
  static std::string Caption();

  // The text the edit starts with, and after OK the text entered.
  void SetText(std::string_view text);
  const std::string& Text() const { return text_; }

  // OK: the edit's text becomes the dialog's.
  void OnOK(std::string_view edited);
  // Cancel, Esc, and the frame's close request: the text stays.
  void OnCancel();
  void OnCloseDialog() { OnCancel(); }
  // Help (7000): the prompt's help page.
  void OnHelp() const;

  Result GetResult() const { return result_; }

 private:
  void Wipe();

  std::string text_;
  Result result_ = Result::kOpen;
};

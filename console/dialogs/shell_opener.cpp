/*
 * Opens log files through a replaceable pair of services and explains failures in a message box.
 * OpenLogFile turns the path into a native one, calls the open service and, for a result of 32 or
 * less, looks up the text for the box. The services are one static object shared by all
 * CShellOpener instances, so SetServices affects each of them.
 */
#include "console/dialogs/shell_opener.h"

#include <QApplication>
#include <QMessageBox>

#include <array>
#include <cstdio>
#include <utility>

#include "alertlib_ui/qt_text.h"
#include "common/file_names.h"
#include "console/dialogs/captions.h"
#include "console/dialogs/open_dialogs.h"
#include "platform/locations.h"
#include "platform/shell_open.h"

namespace hx5console {

namespace {

struct ResultText {
  int result;
  const char* text;
};

// The -1 entry must stay last, because ShellErrorText falls back on the final element.
constexpr std::array<ResultText, 14> kShellErrorTexts = {{
    {0, "ﾒﾓﾘまたはﾘｿｰｽが不足しています。"},
    {2, "指定されたﾌｧｲﾙが見つかりませんでした。"},
    {3, "指定されたﾊﾟｽが見つかりませんでした。"},
    {5, "ｵﾍﾟﾚｰｼｮﾝｼｽﾃﾑが、指定されたﾌｧｲﾙへのｱｸｾｽを拒否しました。"},
    {8, "操作を完了するのに十分なﾒﾓﾘがありません。 "},
    {11, ".exe ﾌｧｲﾙが無効です。Win32 の .exe ではないか、.exe ｲﾒｰｼﾞ内にｴﾗｰがあります。"},
    {26, "共有違反が発生しました。"},
    {27, "ﾌｧｲﾙ名の関連付けが不完全または無効です。"},
    {28, "要求がﾀｲﾑｱｳﾄしたので、DDE ﾄﾗﾝｻﾞｸｼｮﾝを完了できませんでした。"},
    {29, "DDE ﾄﾗﾝｻﾞｸｼｮﾝが失敗しました。"},
    {30, "ほかの DDE ﾄﾗﾝｻﾞｸｼｮﾝが現在処理中なので、DDE ﾄﾗﾝｻﾞｸｼｮﾝを完了できませんでした。"},
    {31, "指定されたﾌｧｲﾙ拡張子に関連付けられたｱﾌﾟﾘｹｰｼｮﾝがありません。"},
    {32, "指定されたﾀﾞｲﾅﾐｯｸﾘﾝｸﾗｲﾌﾞﾗﾘ（DLL）が見つかりませんでした。"},
    {-1, "不明なｴﾗｰが発生しました。"},  // any other result up to 32
}};

void ShowMessageBox(const std::string& text, const std::string& caption) {
  QMessageBox box(QMessageBox::Warning, hx5ui::QtText(caption), hx5ui::QtText(text), QMessageBox::Ok);
  // The frame's exit ends the console's message boxes.
  const OpenDialogGuard open(caption, OpenDialogKind::kMessageBox, [&box] { box.reject(); });
  box.exec();
}

int Open(const std::string& path) { return hx5::ShellOpenFile(path); }

ShellOpenerServices& Services() {
  static ShellOpenerServices services{ShowMessageBox, Open};
  return services;
}

}  // namespace

const char* ShellErrorText(int result) {
  // Results above 32 mean success and have no text. A result of 7 is not in the table and gets the
  // unknown-error text.
  if (result > 32) return nullptr;
  for (const ResultText& entry : kShellErrorTexts) {
    if (entry.result == result) return entry.text;
  }
  return kShellErrorTexts.back().text;
}

ShellOpenerServices CShellOpener::SetServices(ShellOpenerServices services) {
  // Copied before the members are overwritten, so the caller can pass it back later to restore the
  // old services.
  ShellOpenerServices previous = Services();
  Services().messageBox = services.messageBox ? std::move(services.messageBox) : ShowMessageBox;
  Services().open = services.open ? std::move(services.open) : Open;
  return previous;
}

int CShellOpener::OpenLogFile(const std::string& path, bool showErrors) {
  const int result = Services().open(hx5::NativePath(path));
  if (showErrors && result <= 32) {
    // ShellErrorText cannot return null here, as the result is at most 32. The box shows the path
    // as the caller wrote it, not the native one.
    Services().messageBox(path + "\n\n" + ShellErrorText(result), console_caption::kProductName);
  }
  return result;
}

std::string MonthlyLogPath(std::string_view folder, int year, int month) {
  char name[32];
  std::snprintf(name, sizeof name, hx5::files::kMonthlyLogFormat, year, month);
  return hx5::ProgramDir() + hx5::files::kSettingsLogFolder + "/" + std::string(folder) + "/" + name;
}

}  // namespace hx5console

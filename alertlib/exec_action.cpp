// The program-execution alert action: starts a configured command line and
// logs in HXACmnd.LOG whether the program could be started. The program
// itself runs unwatched.
#include <cstddef>
#include <string>

#include "alertlib/action_frame.h"
#include "alertlib/hxaact.h"
#include "platform/diag_log.h"
#include "platform/process.h"

namespace hx5::alert {

namespace {

constexpr std::size_t kMaxCommandLine = 255;
constexpr int kTries = 4;

void ExecuteCommand(ActionLog& log, const std::string& commandLine) {
  if (commandLine.empty()) {
    log.Append("実行コマンド文字列が設定されていません。");
    return;
  }
  // A cut command line could run another program than the one configured.
  if (commandLine.size() > kMaxCommandLine) {
    log.Append("実行コマンド文字列が255バイトを超えるため実行しません(" +
               std::to_string(commandLine.size()) + "バイト)。");
    DiagLogf(Severity::kError, "command line of %zu bytes refused (at most %zu): %.64s...",
             commandLine.size(), kMaxCommandLine, commandLine.c_str());
    return;
  }
  for (int attempt = 1; attempt <= kTries; ++attempt) {
    const ProcessStart start = StartProcess(commandLine);
    if (start.ok) {
      log.Append("コマンド実行成功。");
      log.Append("実行ファイル=" + commandLine);
      return;
    }
    if (attempt == 1) {
      log.AppendSystemError(start.error);
      log.Append("実行失敗ファイル=" + commandLine);
    }
  }
}

}  // namespace

}  // namespace hx5::alert

extern "C" HXAACT_EXPORT int D_cm_ExecuteCommand(const char* commandLine) {
  using namespace hx5::alert;
  std::string line = commandLine != nullptr ? commandLine : "";
  const bool started = StartAction(ActionKind::kCommand, [line = std::move(line)](ActionLog& log) {
    ExecuteCommand(log, line);
  });
  return started ? 1 : 0;
}

/*
 * Sends an alert text through the current messenger, to one name or to the client of each listed
 * session, on a thread from StartAction. D_cm_BcastCommand copies its arguments and starts the
 * thread; RunBcastCommand picks the way by mode and checks the target; both ways end in
 * SendNetMessage, which does the tries and logs the outcome. Each path writes its own separator
 * line, because StartAction adds none for this kind.
 */
#include "alertlib/bcast_action.h"

#include <string>

#include "alertlib/hxaact.h"
#include "alertlib/messenger_service.h"
#include "platform/cp932.h"
#include "platform/diag_log.h"

namespace hx5::alert {

// A first try that fails with code 5 and a second that returns 0 log the failure and then the
// success, and the result is 1. If all kBcastTries fail, only the first code is in the log.
int SendNetMessage(ActionLog& log, std::string_view name, std::string_view message) {
  const std::u16string name16 = cp932::ToUtf16(name);
  const std::u16string message16 = cp932::ToUtf16(message);
  MessengerService& messenger = CurrentMessenger();
  int result = 1;  // no messenger: nothing to report but the separator
  for (int attempt = 1; attempt <= kBcastTries; ++attempt) {
    const std::optional<long> error = messenger.Send(name16, message16);
    // An empty result means there is no messenger, so further tries are pointless.
    if (!error) break;
    if (*error == 0) {
      log.Append("ブロードキャスト送信成功！");
      log.Append("送信先=" + std::string(name));
      result = 1;
      break;
    }
    result = 0;
    // One report per message, not one per try.
    if (attempt == 1) {
      log.Append("ブロードキャスト送信失敗！");
      log.Append("入力送信先=" + std::string(name) + "  :エラー=" + std::to_string(*error));
    }
  }
  log.AppendSeparator();
  return result;
}

int SendToAllSessions(ActionLog& log, std::string_view message) {
  MessengerService& messenger = CurrentMessenger();
  std::uint32_t resumeHandle = 0;
  bool found = false;
  int result = 0;
  for (int page = 0;; ++page) {
    if (page == kMaxSessionPages) {
      DiagLogf(Severity::kError, "session list still not complete after %d pages; sent to those read",
               kMaxSessionPages);
      break;
    }
    const std::optional<MessengerService::SessionPage> sessions = messenger.EnumSessions(resumeHandle);
    if (!sessions) {
      log.Append("ＯＳが対応してません。");
      log.AppendSeparator();
      return 0;
    }
    if (sessions->status != 0 && sessions->status != MessengerService::kMoreData) {
      log.Append("A system error has occurred: " + std::to_string(sessions->status));
      log.AppendSeparator();
      return 0;
    }
    for (const std::u16string& client : sessions->clients) {
      found = true;
      // Overwritten for each client: if the first send fails and the second succeeds, the result
      // is 1. SendNetMessage has already written the separator.
      result = SendNetMessage(log, cp932::FromUtf16(client), message);
    }
    if (sessions->status != MessengerService::kMoreData) break;
  }
  // Also reached when the page limit ended the loop, so pages without a single client are reported
  // as no user found.
  if (!found) {
    log.Append("ネットワーク・ログインユーザが見つかりません。");
    log.AppendSeparator();
    return 0;
  }
  return result;
}

void RunBcastCommand(ActionLog& log, std::string_view target, std::string_view message,
                     std::uint16_t mode) {
  // Tested before the target, which this mode ignores and which may therefore be empty.
  if (mode == kBcastAllSessions) {
    SendToAllSessions(log, message);
    return;
  }
  if (target.empty()) {
    log.Append("ブロードキャスト送信先が設定されていません。");
    log.AppendSeparator();
    return;
  }
  // A cut name could reach someone else: an overlong target is refused.
  if (target.size() > kMaxBcastText) {
    const std::string shown(target.substr(0, 64));
    DiagLogf(Severity::kError, "network message target of %zu bytes refused (at most %zu): %s...", target.size(),
             kMaxBcastText, shown.c_str());
    log.Append("ブロードキャスト送信先が長すぎます。(" + std::to_string(target.size()) + "バイト)");
    log.AppendSeparator();
    return;
  }
  std::string name(target);
  // The messenger delivers "NAME*" to every computer of the domain NAME.
  if (CurrentMessenger().IsDomainName(cp932::ToUtf16(name))) name += '*';
  SendNetMessage(log, name, message);
}

}  // namespace hx5::alert

extern "C" HXAACT_EXPORT int D_cm_BcastCommand(const char* target, const char* message,
                                               unsigned short mode) {
  using namespace hx5;
  // Both texts are copied because the thread can outlive the caller's buffers. The message is cut
  // to its limit, but the target keeps its full length so that RunBcastCommand can refuse it.
  std::string targetText = target != nullptr ? target : "";
  std::string messageText = cp932::Cut(message != nullptr ? message : "", alert::kMaxBcastText);
  const bool started = alert::StartAction(
      alert::ActionKind::kBcast,
      [targetText = std::move(targetText), messageText = std::move(messageText),
       mode](alert::ActionLog& log) { alert::RunBcastCommand(log, targetText, messageText, mode); });
  // 1 says that the thread was started, not that the message was delivered.
  return started ? 1 : 0;
}

/*
 * Chooses the operator's message for a failed or cancelled exchange. ReplyErrorMessage asks
 * ByTelegram first, and only an id it does not know goes on to the table of the current mode,
 * where tab and id decide. The status line is appended next, and a few status values then replace
 * the whole text. Nothing is remembered between calls: flags and counts go back to the caller in
 * the result.
 */
#include "console/shell/error_texts.h"

#include <algorithm>
#include <cstdio>
#include <initializer_list>

namespace hx5console {

namespace {

// These endings close with a line break because the status line is appended directly behind them.
constexpr char kReconnect[] = "ﾒﾆｭｰﾊﾞｰ内の「再接続」を行ってください。\n";
constexpr char kReconnectAndFetch[] = "ﾒﾆｭｰﾊﾞｰ内の「再接続」を行い\n構成管理情報の取得を行ってください。\n";
constexpr char kSwitchTabs[] = "ｴﾗｰｺｰﾄﾞを確認し、ﾀﾌﾞの切り替えを行ってください。\n";
constexpr char kSetAgain[] = "ｴﾗｰｺｰﾄﾞを確認し、再度、設定を行ってください。\n";

bool In(int id, std::initializer_list<int> ids) { return std::find(ids.begin(), ids.end(), id) != ids.end(); }
bool IsFetch(int id) { return (id >= 113 && id <= 122) || id == 231 || id == 232; }

std::string ChangeNoticeLost() { return std::string("構成管理変更情報の取得に失敗しました。\n") + kReconnectAndFetch; }

// Table A: the frame's own telegrams and the fetch. nullopt: not in it.
std::optional<ReplyErrorText> ByTelegram(int id, const ReplyErrorContext& where) {
  // At count 0 the advice is to reconnect, even after a timeout. From 1 on, a timeout asks for the
  // code again. Otherwise 1 shows the notice about the modes and asks for the count to become 2,
  // and any other count stays silent.
  if (id == 123) {
    constexpr char kFailed[] = "ｱｸｾｽｺｰﾄﾞの認証に失敗しました。\n";
    if (where.authFailures == 0) return ReplyErrorText{std::string(kFailed) + kReconnect};
    if (where.timeout) {
      return ReplyErrorText{std::string(kFailed) + "ｴﾗｰｺｰﾄﾞを確認し、再度、ｱｸｾｽｺｰﾄﾞの入力を行ってください。\n"};
    }
    if (where.authFailures == 1) {
      return ReplyErrorText{std::string(kFailed) +
                                "設定ﾓｰﾄﾞ、制御ﾓｰﾄﾞは使用できません。\n設定ﾓｰﾄﾞ、制御ﾓｰﾄﾞを使用する場合は\n"
                                "ﾒﾆｭｰﾊﾞｰ内の「ｱｸｾｽｺｰﾄﾞ入力」を行ってください。\n",
                            false, 2};
    }
    // An empty text, not nullopt: the id is dealt with here, so the tab tables are not asked and
    // nothing is shown.
    return ReplyErrorText{};
  }
  if (id == 111) return ReplyErrorText{std::string("構成管理情報の取得に失敗しました。\n") + kReconnect};
  if (id == 112) return ReplyErrorText{ChangeNoticeLost()};
  if (IsFetch(id)) {
    if (where.cancelled) return ReplyErrorText{std::string("ｷｬﾝｾﾙ通知の取得に失敗しました。\n") + kReconnectAndFetch};
    return ReplyErrorText{ChangeNoticeLost()};
  }
  // On the first tab of mode 1 the text leaves out the advice to switch tabs; CancelNoticeMessage
  // makes the same exception.
  if (id == 214) {
    if (where.mode == 1 && where.tab == 0) return ReplyErrorText{"ｷｬﾝｾﾙ通知の取得に失敗しました。\n"};
    return ReplyErrorText{"ｷｬﾝｾﾙ通知の取得に失敗しました。\n通信を再開させるには、ﾀﾌﾞの切り替えを行ってください。\n"};
  }
  return std::nullopt;
}

// The tab alone decides here, because ByTelegram has already taken the ids with texts of their
// own.
ReplyErrorText DisplayTab(int tab) {
  switch (tab) {
    case 0:
      return {ChangeNoticeLost()};
    case 1:
      return {std::string("ﾁｬｰﾄ表示ﾃﾞｰﾀの取得に失敗しました。\n") + kSwitchTabs};
    case 2:
      return {std::string("ｸﾞﾗﾌ表示ﾃﾞｰﾀの取得に失敗しました。\n") + kSwitchTabs};
    case 3:
      return {std::string("電源ﾛｸﾞﾃﾞｰﾀの取得に失敗しました。\n") + kSwitchTabs};
    case 4:
      return {std::string("計測ﾛｸﾞﾃﾞｰﾀの取得に失敗しました。\n") + kSwitchTabs};
    default:
      return {std::string("通信ｴﾗｰです。\n") + kSwitchTabs};
  }
}

// The id tells which step failed, and an id in no list counts as a failed setting. On tab 2, for
// example, 182 reports that the yearly schedule could not be fetched, while 183 reports that it
// could not be set.
ReplyErrorText SettingTab(int tab, int id, bool wizardOpen) {
  switch (tab) {
    case 0:
      if (In(id, {114, 115, 116, 117, 118, 119, 120, 121, 122, 172, 231, 232})) {
        // With the wizard open the advice is to set again; without it, to switch tabs.
        return {std::string("構成管理情報の設定に失敗しました。\n") + (wizardOpen ? kSetAgain : kSwitchTabs)};
      }
      if (id == 174) {
        return {std::string("構成管理情報の取得に失敗しました。\n") +
                (wizardOpen ? "ｴﾗｰｺｰﾄﾞを確認し、設定を行ってください。\n" : kSwitchTabs)};
      }
      return {std::string("構成管理情報の設定に失敗しました。\n") + kSetAgain};
    case 1:
      if (In(id, {118, 119, 120, 121, 122, 178, 180, 231, 232})) {
        return {std::string("ｼｬｯﾄﾀﾞｳﾝﾀｲﾐﾝｸﾞﾃﾞｰﾀの取得に失敗しました。\n") + kSwitchTabs};
      }
      return {std::string("ｼｬｯﾄﾀﾞｳﾝﾀｲﾐﾝｸﾞの設定に失敗しました。\n") + kSetAgain};
    case 2:
      if (In(id, {182, 184, 186, 188, 190, 192})) return {std::string("年間ｽｹｼﾞｭｰﾙﾃﾞｰﾀの取得に失敗しました。\n") + kSwitchTabs};
      return {std::string("年間ｽｹｼﾞｭｰﾙの設定に失敗しました。\n") + kSetAgain};
    case 3:
      if (id == 194) return {"電源ﾛｸﾞﾌｧｲﾙの保存に失敗しました。\nｴﾗｰｺｰﾄﾞを確認してください。\n"};
      if (In(id, {91, 159, 195})) return {"ﾛｸﾞﾌｧｲﾙの削除に失敗しました。\nｴﾗｰｺｰﾄﾞを確認してください。\n"};
      if (In(id, {89, 138, 153, 154})) return {std::string("ﾛｸﾞ設定ﾃﾞｰﾀの取得に失敗しました。\n") + kSwitchTabs};
      return {std::string("ﾛｸﾞ設定ﾃﾞｰﾀの設定に失敗しました。\n") + kSetAgain};
    case 4:
      if (In(id, {132, 135, 144, 147, 148, 167, 170, 196})) {
        return {std::string("警告ｶｽﾀﾏｲｽﾞﾃﾞｰﾀの取得に失敗しました。\n") + kSwitchTabs};
      }
      if (In(id, {134, 137, 146, 169})) {
        return {"警告ｶｽﾀﾏｲｽﾞのﾃｽﾄに失敗しました。\nｴﾗｰｺｰﾄﾞを確認し、再度、ﾃｽﾄを行ってください。\n"};
      }
      return {std::string("警告ｶｽﾀﾏｲｽﾞの設定に失敗しました。\n") + kSetAgain};
    default:
      // Takes every tab outside 0 to 4, and asks the caller to lift the request block.
      return {std::string("ｱｸｾｽｺｰﾄﾞの設定に失敗しました。\n") + kSetAgain, true};
  }
}

ReplyErrorText ControlTab(int tab, int id) {
  if (tab == 0) {
    if (id == 178 || id == 180) {
      return {std::string("ｼｬｯﾄﾀﾞｳﾝ/ﾘﾌﾞｰﾄのﾃﾞｰﾀの取得に失敗しました。\n") + kSwitchTabs};
    }
    return {"ｼｬｯﾄﾀﾞｳﾝ/ﾘﾌﾞｰﾄの実行に失敗しました。\nｴﾗｰｺｰﾄﾞを確認し、再度、ｼｬｯﾄﾀﾞｳﾝ/ﾘﾌﾞｰﾄを行ってください。\n"};
  }
  if (tab == 1) {
    if (id == 216) return {std::string("UPSｾﾙﾌﾃｽﾄﾛｸﾞの取得に失敗しました。\n") + kSwitchTabs, true};
    return {"ｾﾙﾌﾃｽﾄの実行に失敗しました。\nｴﾗｰｺｰﾄﾞを確認し、再度、ｾﾙﾌﾃｽﾄを行ってください。\n", true};
  }
  return {};
}

std::string StatusLine(std::uint8_t status) {
  char line[48];
  // Two hex digits at least, so status 4 reads 0x04, the form MissingChangeNoticeMessage writes
  // out itself.
  std::snprintf(line, sizeof line, "　ｴﾗｰｺｰﾄﾞ： 0x%02x", static_cast<unsigned>(status));
  return line;
}

}  // namespace

ReplyErrorText ReplyErrorMessage(int id, std::uint8_t status, const ReplyErrorContext& where) {
  if (std::optional<ReplyErrorText> own = ByTelegram(id, where)) {
    // An empty text must stay empty, or the silent case would show a bare status line.
    if (!own->text.empty()) own->text += StatusLine(status);
    return *own;
  }
  ReplyErrorText byTab;
  switch (where.mode) {
    case 0:
      byTab = DisplayTab(where.tab);
      break;
    case 1:
      byTab = SettingTab(where.tab, id, where.wizardOpen);
      break;
    case 2:
      byTab = ControlTab(where.tab, id);
      break;
    default:
      break;
  }
  // Added here even to an empty text, so a mode or tab without a table shows the status line
  // alone.
  byTab.text += StatusLine(status);
  // From here on only the text is replaced, status line included; the unblock flag chosen by the
  // tab stays. Status 0x14 counts only for id 194, the others for any id that gets this far.
  if (status == 0x14 && id == 194) {
    byTab.text = "指定した年月の電源ﾛｸﾞが存在しないため、ﾌｧｲﾙ出力が実行できません。";
  } else if ((status >= 0x15 && status <= 0x19) || status == 0x20 || status == 0x21) {
    byTab.text = "設定･制御ﾛｸﾞﾌｧｲﾙが使用中のため処理が行えません。\nﾛｸﾞﾌｧｲﾙを閉じてください。";
  }
  return byTab;
}

// After these two ids the message advises a reconnect; after any other it asks for a restart of
// the program.
bool CommErrorIsFatal(int id) { return id != 111 && id != 123; }

std::string CommErrorMessage(int id) {
  if (!CommErrorIsFatal(id)) return std::string("通信開始処理に失敗しました。\n") + kReconnect;
  return "ｿｹｯﾄ通信で回復不能の異常を検出しました。\nこのｱﾌﾟﾘｹｰｼｮﾝを再起動してください。\n";
}

std::string MissingChangeNoticeMessage() { return ChangeNoticeLost() + "　ｴﾗｰｺｰﾄﾞ： 0x04"; }

CancelNoticeText CancelNoticeMessage(int id, bool treeEmpty, int mode, int tab) {
  // Tested before mode and tab: without a tree there is nothing to go back to, so even the first
  // setting tab gets the advice to reconnect and fetch.
  if (id == 113 || treeEmpty) {
    return {std::string("通信がｷｬﾝｾﾙされました。\n") + kReconnectAndFetch, true};
  }
  if (mode == 1 && tab == 0) return {"通信がｷｬﾝｾﾙされました。\n"};
  return {"通信がｷｬﾝｾﾙされました。\n通信を再開させるには、ﾀﾌﾞの切り替えを行ってください。\n"};
}

}  // namespace hx5console

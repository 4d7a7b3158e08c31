// What the frame tells the operator when an exchange fails: by the telegram
// for its own and the fetch's, else by the mode and tab on screen, with the
// status line, and the log-file statuses that replace the whole text.
#include "console/shell/error_texts.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace hx5console;

// Without a newline, find gives npos and substr returns the whole text, so one-line messages work
// too.
std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }
bool EndsWith(const std::string& text, const std::string& tail) {
  // The length is compared first because the subtraction would wrap around for a text shorter than
  // the tail.
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(ErrorTextsTest, OwnTelegramsByIdWithTheStatusLine) {
  struct Case {
    int id;
    ReplyErrorContext where;
    const char* firstLine;
    const char* secondLine;
  };
  // Context fields not named in a row keep their defaults. The two rows for 123 with one earlier
  // failure differ only in the time-out: with it the operator is asked to enter the code again,
  // without it the setting and control modes are declared unusable. For 214, tab 0 has no advice,
  // so its second line is already the status line, while tab 2 adds the advice to switch tabs.
  const Case cases[] = {
      {111, {}, "構成管理情報の取得に失敗しました。", "ﾒﾆｭｰﾊﾞｰ内の「再接続」を行ってください。"},
      {112, {}, "構成管理変更情報の取得に失敗しました。", "ﾒﾆｭｰﾊﾞｰ内の「再接続」を行い"},
      {118, {}, "構成管理変更情報の取得に失敗しました。", "ﾒﾆｭｰﾊﾞｰ内の「再接続」を行い"},
      {231, {.cancelled = true}, "ｷｬﾝｾﾙ通知の取得に失敗しました。", "ﾒﾆｭｰﾊﾞｰ内の「再接続」を行い"},
      {123, {.authFailures = 0}, "ｱｸｾｽｺｰﾄﾞの認証に失敗しました。", "ﾒﾆｭｰﾊﾞｰ内の「再接続」を行ってください。"},
      {123, {.authFailures = 1, .timeout = true}, "ｱｸｾｽｺｰﾄﾞの認証に失敗しました。",
       "ｴﾗｰｺｰﾄﾞを確認し、再度、ｱｸｾｽｺｰﾄﾞの入力を行ってください。"},
      {123, {.authFailures = 1}, "ｱｸｾｽｺｰﾄﾞの認証に失敗しました。", "設定ﾓｰﾄﾞ、制御ﾓｰﾄﾞは使用できません。"},
      {214, {.mode = 1, .tab = 0}, "ｷｬﾝｾﾙ通知の取得に失敗しました。", "　ｴﾗｰｺｰﾄﾞ： 0x03"},
      {214, {.mode = 1, .tab = 2}, "ｷｬﾝｾﾙ通知の取得に失敗しました。", "通信を再開させるには、ﾀﾌﾞの切り替えを行ってください。"},
  };
  for (const Case& c : cases) {
    const ReplyErrorText text = ReplyErrorMessage(c.id, 0x03, c.where);
    EXPECT_EQ(FirstLine(text.text), c.firstLine) << c.id;
    // Drops the first line. If there were no newline, npos + 1 wraps to 0 and the whole text would
    // be compared, failing the check on the second line.
    const std::string rest = text.text.substr(text.text.find('\n') + 1);
    EXPECT_EQ(FirstLine(rest), c.secondLine) << c.id;
    EXPECT_TRUE(EndsWith(text.text, "　ｴﾗｰｺｰﾄﾞ： 0x03")) << c.id;
  }
}

TEST(ErrorTextsTest, TheSecondRefusedCodeIsToldOnceThenNotAgain) {
  // One failure before this refusal makes two after it. Fed back as the next call's count, 2
  // yields an empty text, so the caller has to carry the count forward for the silence to work.
  const ReplyErrorText first = ReplyErrorMessage(123, 0x03, {.authFailures = 1});
  EXPECT_EQ(first.authFailuresAfter, 2);
  EXPECT_TRUE(ReplyErrorMessage(123, 0x03, {.authFailures = 2}).text.empty());
}

TEST(ErrorTextsTest, OtherTelegramsByModeAndTab) {
  struct Case {
    int id, mode, tab;
    bool wizard;
    const char* firstLine;
    bool unblock;
  };
  // Here the telegram, mode and tab together choose the text. Only the rows for 197 and 216 expect
  // unblock to be set; the others must leave it false.
  const Case cases[] = {
      {4, 0, 1, false, "ﾁｬｰﾄ表示ﾃﾞｰﾀの取得に失敗しました。", false},
      {92, 0, 2, false, "ｸﾞﾗﾌ表示ﾃﾞｰﾀの取得に失敗しました。", false},
      {89, 0, 4, false, "計測ﾛｸﾞﾃﾞｰﾀの取得に失敗しました。", false},
      {5, 0, 5, false, "通信ｴﾗｰです。", false},
      {172, 1, 0, true, "構成管理情報の設定に失敗しました。", false},
      {174, 1, 0, false, "構成管理情報の取得に失敗しました。", false},
      {180, 1, 1, false, "ｼｬｯﾄﾀﾞｳﾝﾀｲﾐﾝｸﾞﾃﾞｰﾀの取得に失敗しました。", false},
      {181, 1, 1, false, "ｼｬｯﾄﾀﾞｳﾝﾀｲﾐﾝｸﾞの設定に失敗しました。", false},
      {186, 1, 2, false, "年間ｽｹｼﾞｭｰﾙﾃﾞｰﾀの取得に失敗しました。", false},
      {195, 1, 3, false, "ﾛｸﾞﾌｧｲﾙの削除に失敗しました。", false},
      {146, 1, 4, false, "警告ｶｽﾀﾏｲｽﾞのﾃｽﾄに失敗しました。", false},
      {197, 1, 5, false, "ｱｸｾｽｺｰﾄﾞの設定に失敗しました。", true},
      {29, 2, 0, false, "ｼｬｯﾄﾀﾞｳﾝ/ﾘﾌﾞｰﾄの実行に失敗しました。", false},
      {216, 2, 1, false, "UPSｾﾙﾌﾃｽﾄﾛｸﾞの取得に失敗しました。", true},
  };
  for (const Case& c : cases) {
    const ReplyErrorText text = ReplyErrorMessage(c.id, 0x07, {.mode = c.mode, .tab = c.tab, .wizardOpen = c.wizard});
    EXPECT_EQ(FirstLine(text.text), c.firstLine) << c.id << " " << c.mode << "/" << c.tab;
    EXPECT_TRUE(EndsWith(text.text, "　ｴﾗｰｺｰﾄﾞ： 0x07")) << c.id;
    EXPECT_EQ(text.unblock, c.unblock) << c.id;
  }
  // The wizard decides whether the operator sets again or switches tabs.
  EXPECT_NE(ReplyErrorMessage(172, 1, {.mode = 1, .wizardOpen = true}).text,
            ReplyErrorMessage(172, 1, {.mode = 1, .wizardOpen = false}).text);
  // Mode 3 has no wording of its own for this telegram, so the status line stands alone, without
  // even a leading newline.
  EXPECT_EQ(ReplyErrorMessage(5, 0x09, {.mode = 3}).text, "　ｴﾗｰｺｰﾄﾞ： 0x09");
}

TEST(ErrorTextsTest, LogFileStatusesReplaceTheWholeText) {
  const std::string inUse = "設定･制御ﾛｸﾞﾌｧｲﾙが使用中のため処理が行えません。\nﾛｸﾞﾌｧｲﾙを閉じてください。";
  // The statuses are picked one by one and not as a range: 0x1A lies between 0x19 and 0x20 and is
  // checked below to keep the ordinary text.
  for (std::uint8_t status : {0x15, 0x19, 0x20, 0x21}) {
    // Compared whole, so the usual status line must be absent. The braces print the status as a
    // number, not as a character.
    EXPECT_EQ(ReplyErrorMessage(153, status, {.mode = 1, .tab = 3}).text, inUse) << int{status};
  }
  EXPECT_NE(ReplyErrorMessage(153, 0x1A, {.mode = 1, .tab = 3}).text, inUse);
  // This status also replaces everything, with a text of its own.
  EXPECT_EQ(ReplyErrorMessage(194, 0x14, {.mode = 1, .tab = 3}).text,
            "指定した年月の電源ﾛｸﾞが存在しないため、ﾌｧｲﾙ出力が実行できません。");
  // A time-out of the start-up notice names the request's own status byte.
  EXPECT_TRUE(EndsWith(ReplyErrorMessage(111, 0xFF, {.timeout = true}).text, "0xff"));
}

TEST(ErrorTextsTest, CommunicationErrorsAndCancelNotices) {
  // Telegrams 111 and 123 are not fatal, while 4 is. The messages below differ in the same way:
  // 123 reports a failed start of communication, 4 an unrecoverable socket error.
  EXPECT_FALSE(CommErrorIsFatal(111));
  EXPECT_FALSE(CommErrorIsFatal(123));
  EXPECT_TRUE(CommErrorIsFatal(4));
  EXPECT_EQ(FirstLine(CommErrorMessage(123)), "通信開始処理に失敗しました。");
  EXPECT_EQ(FirstLine(CommErrorMessage(4)), "ｿｹｯﾄ通信で回復不能の異常を検出しました。");
  // Takes no status argument; the 0x04 at its end is fixed.
  EXPECT_TRUE(EndsWith(MissingChangeNoticeMessage(), "　ｴﾗｰｺｰﾄﾞ： 0x04"));

  EXPECT_TRUE(CancelNoticeMessage(113, false, 1, 0).returnsToDisplay);
  // Differs from the 214 case with tab 2 below in its second argument as well as its tab.
  EXPECT_TRUE(CancelNoticeMessage(214, true, 1, 0).returnsToDisplay);
  EXPECT_EQ(CancelNoticeMessage(214, false, 1, 0).text, "通信がｷｬﾝｾﾙされました。\n");
  // With tab 2 the operator stays where he is, so the text has to tell him to switch tabs; with
  // tab 0 the text is the bare cancel line.
  EXPECT_FALSE(CancelNoticeMessage(214, false, 1, 2).returnsToDisplay);
  EXPECT_NE(CancelNoticeMessage(214, false, 1, 2).text.find("ﾀﾌﾞの切り替え"), std::string::npos);
}

}  // namespace

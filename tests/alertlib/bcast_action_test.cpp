/*
 * Drives D_cm_BcastCommand with a fake messenger and checks which names and texts it was asked to
 * send and what the log says. The fixture installs the fake for the length of one test. Run makes
 * the call, waits for the action to end and only then reads the log, so the fake's records are
 * complete when a test looks at them. The log is not emptied between calls: a later Run also
 * returns the texts of the earlier ones, oldest first.
 */
#include "alertlib/bcast_action.h"

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "alertlib/hxaact.h"
#include "alertlib/messenger_service.h"
#include "platform/cp932.h"
#include "support/action_log_reader.h"
#include "support/temp_root.h"

namespace hx5::alert {
namespace {

using hx5test::kActionSeparator;
using Texts = std::vector<std::string>;

constexpr long kNameNotFound = 2273;

// Records what is sent and answers from tables the tests fill in before they call Run.
class FakeMessenger : public MessengerService {
 public:
  struct Sent {
    std::u16string name, message;
  };

  std::optional<long> Send(std::u16string_view name, std::u16string_view message) override {
    sent.push_back({std::u16string(name), std::u16string(message)});
    // A reference, so the erase below uses up the scripted result. A name without a script gets an
    // empty entry here and is answered with 0, a success.
    auto& results = sendResults[std::u16string(name)];
    if (results.empty()) return 0;
    const long result = results.front();
    results.erase(results.begin());
    return result;
  }

  std::optional<SessionPage> EnumSessions(std::uint32_t& resumeHandle) override {
    // The handle is the index of the next page and is advanced through the reference. Asking past
    // the last page gives status 5, so a caller that missed the end of the list would get an
    // error.
    if (resumeHandle >= pages.size()) return SessionPage{5, {}};
    return pages[resumeHandle++];
  }

  // Only the presence of the name counts, in its exact case; the stored bool is not looked at.
  bool IsDomainName(std::u16string_view name) override { return domains.count(std::u16string(name)) != 0; }

  std::vector<Sent> sent;
  std::map<std::u16string, std::vector<long>> sendResults;  // per try; sent once they run out
  std::vector<SessionPage> pages;
  std::map<std::u16string, bool> domains;
};

class BcastActionTest : public testing::Test {
 protected:
  BcastActionTest() { SetMessengerForTest(&messenger_); }
  // The messenger is set for the whole process, so it is withdrawn here, before messenger_ is
  // destroyed.
  ~BcastActionTest() override { SetMessengerForTest(nullptr); }

  Texts Run(const char* target, const char* message, unsigned short mode) {
    // EXPECT, as the fatal ASSERT forms cannot be used in a function that returns a value.
    EXPECT_EQ(D_cm_BcastCommand(target, message, mode), 1);
    EXPECT_TRUE(WaitForActions(10000));
    return hx5test::ActionLogTexts(ActionLog(ActionKind::kBcast).LogPath());
  }

  hx5test::TempRoot temp_;
  FakeMessenger messenger_;
};

TEST_F(BcastActionTest, EveryConnectedComputerGetsItsOwnSendBlock) {
  // The status of the first page says more follows, so the list is asked for again; 0 on the
  // second ends it.
  messenger_.pages = {{MessengerService::kMoreData, {u"PC1", u"PC2"}}, {0, {u"PC3"}}};
  // There must be at least kBcastTries failures here, since a name whose results have run out is
  // sent to successfully.
  messenger_.sendResults[u"PC2"] = {kNameNotFound, kNameNotFound, kNameNotFound, kNameNotFound};

  EXPECT_EQ(Run("", "alert", kBcastAllSessions),
            (Texts{"ブロードキャスト送信成功！", "送信先=PC1", kActionSeparator,
                   "ブロードキャスト送信失敗！", "入力送信先=PC2  :エラー=2273", kActionSeparator,
                   "ブロードキャスト送信成功！", "送信先=PC3", kActionSeparator}));
  // PC1 and PC3 take one send each and PC2 all its tries, so a failing computer does not keep the
  // next from being reached.
  ASSERT_EQ(messenger_.sent.size(), 1u + kBcastTries + 1u);
  EXPECT_EQ(messenger_.sent.back().name, u"PC3");
}

TEST_F(BcastActionTest, AFailedTryIsReportedOnceAndALaterTrySucceeds) {
  // Two failures and then the default success make three sends, yet the failure is logged only
  // once.
  messenger_.sendResults[u"PC1"] = {kNameNotFound, kNameNotFound};
  EXPECT_EQ(Run("PC1", "alert", 0),
            (Texts{"ブロードキャスト送信失敗！", "入力送信先=PC1  :エラー=2273", "ブロードキャスト送信成功！",
                   "送信先=PC1", kActionSeparator}));
  EXPECT_EQ(messenger_.sent.size(), 3u);
}

TEST_F(BcastActionTest, SessionListTroubleIsLogged) {
  // An empty list is reported the same way whether it comes as one page or two. A page with an
  // error status logs the error, and its names are not used.
  const struct {
    std::vector<MessengerService::SessionPage> pages;
    Texts log;
  } cases[] = {
      {{{0, {}}}, {"ネットワーク・ログインユーザが見つかりません。", kActionSeparator}},
      {{{MessengerService::kMoreData, {}}, {0, {}}}, {"ネットワーク・ログインユーザが見つかりません。", kActionSeparator}},
      {{{53, {u"PC1"}}}, {"A system error has occurred: 53", kActionSeparator}},
  };
  for (const auto& c : cases) {
    // Run returns the whole log, so each case has to start without one.
    std::remove(ActionLog(ActionKind::kBcast).LogPath().c_str());
    messenger_.pages = c.pages;
    EXPECT_EQ(Run("", "alert", kBcastAllSessions), c.log);
  }
  EXPECT_TRUE(messenger_.sent.empty());
}

TEST_F(BcastActionTest, DomainNamesReachTheWholeDomain) {
  messenger_.domains[u"WORKGROUP"] = true;
  Run("WORKGROUP", "alert", 0);
  Run("workgroup", "alert", 0);  // case counts: a computer of that name
  Run("PC1", "alert", 0);
  ASSERT_EQ(messenger_.sent.size(), 3u);
  // A domain is addressed by its name with an asterisk added, and the log shows that form too.
  EXPECT_EQ(messenger_.sent[0].name, u"WORKGROUP*");
  EXPECT_EQ(messenger_.sent[1].name, u"workgroup");
  EXPECT_EQ(messenger_.sent[2].name, u"PC1");
  // Each run logs a result, a target and a separator, so index 1 is the target of the first run.
  EXPECT_EQ(hx5test::ActionLogTexts(ActionLog(ActionKind::kBcast).LogPath())[1], "送信先=WORKGROUP*");
}

TEST_F(BcastActionTest, TextsReachTheMessengerAsUtf16) {
  const std::string message = "停電が発生しました。UPS=１";
  Run("端末１", message.c_str(), 0);
  ASSERT_EQ(messenger_.sent.size(), 1u);
  EXPECT_EQ(messenger_.sent[0].name, u"端末１");
  EXPECT_EQ(messenger_.sent[0].message, u"停電が発生しました。UPS=１");
  // Its byte length is that of the UTF-16 form, not of the Shift-JIS one.
  EXPECT_EQ(messenger_.sent[0].message.size() * 2, 30u);
  // In Shift-JIS the ten characters before "UPS=" and the wide digit take two bytes each and
  // "UPS=" four, 26 in all. In UTF-16 the same 15 characters take 30.
  EXPECT_NE(message.size(), 30u);
}

TEST_F(BcastActionTest, LongMessageIsCutAtACharacterBoundary) {
  std::string longText = "x";
  for (int i = 0; i < 150; ++i) longText += "停";  // 301 bytes
  // A message over the limit is shortened and still sent, unlike a target over the limit, which is
  // refused.
  Run("PC1", longText.c_str(), 0);
  ASSERT_EQ(messenger_.sent.size(), 1u);
  EXPECT_EQ(messenger_.sent[0].message.size(), 1u + 127u);  // 255 bytes hold "x" and 127 characters
}

TEST_F(BcastActionTest, NoTargetSendsNothing) {
  EXPECT_EQ(Run("", "alert", 0), (Texts{"ブロードキャスト送信先が設定されていません。", kActionSeparator}));
  // The two texts of the call before plus two more: a null target is treated as an empty one.
  EXPECT_EQ(Run(nullptr, nullptr, 0).size(), 4u);
  // Cut short, a name could reach someone else.
  const Texts texts = Run(std::string(kMaxBcastText + 1, 'n').c_str(), "alert", 0);
  // Four texts are left from the two calls above, so this refusal starts at index 4.
  ASSERT_EQ(texts.size(), 6u);
  EXPECT_EQ(Texts(texts.begin() + 4, texts.end()),
            (Texts{"ブロードキャスト送信先が長すぎます。(256バイト)", kActionSeparator}));
  EXPECT_NE(temp_.DiagLogText().find("network message target of 256 bytes refused"), std::string::npos);
  EXPECT_TRUE(messenger_.sent.empty());
}

TEST_F(BcastActionTest, TargetOfTheFullLengthGoesOutWhole) {
  const std::string target(kMaxBcastText, 'n');
  Run(target.c_str(), "alert", 0);
  ASSERT_EQ(messenger_.sent.size(), 1u);
  // kMaxBcastText itself is still allowed; one byte more is refused in the test above.
  EXPECT_EQ(messenger_.sent[0].name, std::u16string(kMaxBcastText, u'n'));
}

TEST(BcastDefaultBackendTest, AnswersAsASystemWithoutMessenger) {
  hx5test::TempRoot temp;
  // Null brings back the built-in messenger, which knows no domains. A send to one name then logs
  // just the separator, while a send to all sessions also reports that the system does not support
  // it.
  SetMessengerForTest(nullptr);
  EXPECT_FALSE(CurrentMessenger().IsDomainName(u"WORKGROUP"));
  const std::string logPath = ActionLog(ActionKind::kBcast).LogPath();

  ASSERT_EQ(D_cm_BcastCommand("PC1", "alert", 0), 1);
  ASSERT_TRUE(WaitForActions(10000));
  EXPECT_EQ(hx5test::ActionLogTexts(logPath), Texts{kActionSeparator});

  ASSERT_EQ(D_cm_BcastCommand("", "alert", kBcastAllSessions), 1);
  ASSERT_TRUE(WaitForActions(10000));
  // The first separator is still that of the call before.
  EXPECT_EQ(hx5test::ActionLogTexts(logPath), (Texts{kActionSeparator, "ＯＳが対応してません。", kActionSeparator}));
}

}  // namespace
}  // namespace hx5::alert

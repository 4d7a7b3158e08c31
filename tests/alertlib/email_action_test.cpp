/*
 * Sends mail with D_cm_EmailCommand to a scripted SMTP server on the loopback address and compares
 * the log and the received bytes with what is expected. The port, time-out, echo request and
 * network check come from an EmailEnvironment that the tests install, and dialling from a
 * replaceable service; the fixture withdraws both at its end. An invalid setting is logged before
 * the call returns. Everything else happens on the action's own thread, so a test must install its
 * replacements first and call WaitForActions before it reads the log or the server's record.
 */
#include "alertlib/email_action.h"

#include <cstdio>
#include <ctime>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "alertlib/dial_up.h"
#include "alertlib/hxaact.h"
#include "alertlib/mail_headers.h"
#include "platform/host_info.h"
#include "support/action_log_reader.h"
#include "support/scripted_smtp_server.h"
#include "support/temp_root.h"

namespace hx5::alert {
namespace {

using hx5test::kActionSeparator;
using Texts = std::vector<std::string>;

// Server, sender and recipients are separated by blanks, the recipients among themselves by
// semicolons. Two of them make the mail need more than one RCPT command.
constexpr char kSetting[] = "127.0.0.1 ups@example.org a@example.org;b@example.org";

// What a mail that went through logs, oldest first, with a line for each recipient. It is compared
// as a whole, so one line too many fails as well.
const Texts kDelivered{"送信先：127.0.0.1",       "送信者：ups@example.org",
                       "受信者：a@example.org",    "受信者：b@example.org",
                       "送信メッセージ：停電です", kActionSeparator};

class EmailActionTest : public testing::Test {
 protected:
  EmailActionTest() {
    // Short, so that the test with a silent server does not wait long for it to answer.
    environment_.timeoutMs = 500;
    // Reads the member when it is called, so a test may change loopbackOnly_ after the fixture is
    // built.
    environment_.isLoopbackOnly = [this] { return loopbackOnly_; };
    // Actions run on threads of their own, one after the other under a lock
    // of the file system that the race checker cannot see.
    environment_.pingHost = [this](const std::string& address) {
      std::lock_guard guard(pingedMutex_);
      pinged_ = address;
      return pingAnswers_;
    };
  }
  ~EmailActionTest() override {
    // The body of a destructor runs before the members go, so environment_ still exists while it
    // is withdrawn.
    SetEmailEnvironmentForTest(nullptr);
    SetDialUpForTest(nullptr);
  }

  // Sends one mail to the server and waits for it to end.
  void Mail(const hx5test::ScriptedSmtpServer& server, const char* setting = kSetting,
            const char* body = "停電です") {
    // Each server has its own port, so the environment is completed and installed before the
    // command that uses it.
    environment_.smtpPort = server.port();
    SetEmailEnvironmentForTest(&environment_);
    D_cm_EmailCommand(setting, body);
    // A failure here leaves only Mail, not the test that called it.
    ASSERT_TRUE(WaitForActions(20000));
  }

  std::string Pinged() {
    std::lock_guard guard(pingedMutex_);
    return pinged_;
  }
  Texts LogTexts() const { return hx5test::ActionLogTexts(ActionLog(ActionKind::kEmail).LogPath()); }

  hx5test::TempRoot temp_;
  EmailEnvironment environment_;
  bool loopbackOnly_ = false;
  bool pingAnswers_ = true;
  std::mutex pingedMutex_;
  std::string pinged_;  // under pingedMutex_
};

// One conversation: how the server behaves, the complete log that follows, and a text that must
// not reach the server. An empty neverSent means there is nothing to rule out.
struct DialogueCase {
  const char* name;
  hx5test::SmtpScript script;
  Texts log;
  const char* neverSent;  // what the server must not have received
};

class EmailDialogueTest : public EmailActionTest, public testing::WithParamInterface<DialogueCase> {};

TEST_P(EmailDialogueTest, LogsWhatTheServerSaid) {
  const DialogueCase& c = GetParam();
  hx5test::ScriptedSmtpServer server({c.script});
  Mail(server);
  EXPECT_EQ(LogTexts(), c.log);
  // One connection for one mail, asserted because the next lines read element 0.
  ASSERT_EQ(server.Received().size(), 1u);
  // A search for an empty text succeeds at position 0, so the check below would fail for the cases
  // that rule nothing out.
  if (c.neverSent[0] != '\0') {
    EXPECT_EQ(server.Received()[0].find(c.neverSent), std::string::npos);
  }
}

// A script with set replies to the named commands, such as RCPT; the dialogue goes on as usual at
// the others.
hx5test::SmtpScript Replying(std::map<std::string, std::string> replies) {
  hx5test::SmtpScript script;
  script.replies = std::move(replies);
  return script;
}

// A script whose greeting goes out in the given pieces, which need not end where a line does.
hx5test::SmtpScript Greeting(std::vector<std::string> greeting) {
  hx5test::SmtpScript script;
  script.greeting = std::move(greeting);
  return script;
}

// A reply is judged by the code at its start: "550 no such user 250" is a refusal in spite of the
// 250 in it. "220-" announces a further line and "220 " is the last, even when a piece ends inside
// a word. Of a refusal in several lines the first is logged. Control bytes and a stray lead byte
// appear as "?" in the log, one for each byte. After any refusal the dialogue stops, so the
// command that would come next must not show up at the server.
INSTANTIATE_TEST_SUITE_P(
    Dialogues, EmailDialogueTest,
    testing::Values(
        DialogueCase{"Delivered", {}, kDelivered, ""},
        DialogueCase{"MultiLineGreetingInTwoSegments",
                     Greeting({"220-mail.example.org wel", "come\r\n220 ready\r\n"}), kDelivered, ""},
        DialogueCase{"GreetingRefused",
                     Greeting({"421 Service not available\r\n"}),
                     {"送信者：ups@example.org", "応答内容：421 Service not available", kActionSeparator},
                     "MAIL"},
        DialogueCase{"RecipientRefusedNamingAnotherCode",
                     Replying({{"RCPT", "550 no such user 250\r\n"}}),
                     {"送信先：127.0.0.1", "送信者：ups@example.org", "受信者：a@example.org",
                      "応答内容：550 no such user 250", kActionSeparator},
                     "DATA"},
        DialogueCase{"MultiLineRefusal",
                     Replying({{"MAIL", "550-5.7.1 sender\r\n550 5.7.1 refused\r\n"}}),
                     {"送信先：127.0.0.1", "送信者：ups@example.org", "応答内容：550-5.7.1 sender", kActionSeparator},
                     "RCPT"},
        DialogueCase{"JunkBytesInReplyAreNotLoggedAsTheyCame",
                     Greeting({std::string("421 bad\x01\x7f" "end\x81\r\n")}),
                     {"送信者：ups@example.org", "応答内容：421 bad??end?", kActionSeparator},
                     "MAIL"},
        // A server that does not ask for the text must not get it: its
        // lines would run as commands.
        DialogueCase{"DataRefused",
                     Replying({{"DATA", "503 bad sequence\r\n"}}),
                     {"送信先：127.0.0.1", "送信者：ups@example.org", "受信者：a@example.org",
                      "受信者：b@example.org", "送信者：ups@example.org", "応答内容：503 bad sequence",
                      kActionSeparator},
                     "From:"},
        DialogueCase{"TextRefused",
                     Replying({{".", "554 rejected as spam\r\n"}}),
                     {"送信先：127.0.0.1", "送信者：ups@example.org", "受信者：a@example.org",
                      "受信者：b@example.org", "送信メッセージ：停電です", "応答内容：554 rejected as spam",
                      kActionSeparator},
                     ""}),
    [](const testing::TestParamInfo<DialogueCase>& info) { return std::string(info.param.name); });

TEST_F(EmailActionTest, SilentServerEndsTheMailAndTheNextMailGoesThrough) {
  hx5test::SmtpScript silent;
  silent.silent = true;
  // The scripts are used in the order of the connections: the first mail meets silence, the second
  // an ordinary server.
  hx5test::ScriptedSmtpServer server({silent, hx5test::SmtpScript{}});
  environment_.smtpPort = server.port();
  SetEmailEnvironmentForTest(&environment_);
  // Both mails are started without a wait in between. Actions of one kind run one at a time, so
  // the second gets its turn only once the first has timed out and written its separator.
  D_cm_EmailCommand(kSetting, "停電です");
  D_cm_EmailCommand(kSetting, "停電です");
  ASSERT_TRUE(WaitForActions(20000));

  Texts expected{"エラー:Connection timed out", kActionSeparator};
  expected.insert(expected.end(), kDelivered.begin(), kDelivered.end());
  EXPECT_EQ(LogTexts(), expected);
}

// The value of the header field name in wire, replaced there by "*"; empty
// when the field is missing.
std::string TakeHeader(std::string& wire, const std::string& name) {
  // The line end in front makes the name match only at the start of a line, not inside a value or
  // a longer field name.
  const std::size_t at = wire.find("\r\n" + name + ": ");
  if (at == std::string::npos) return "";
  // Skips the line end, the name and the colon with its blank: 2 + name.size() + 2 bytes.
  const std::size_t begin = at + name.size() + 4;
  const std::size_t end = wire.find("\r\n", begin);
  const std::string value = wire.substr(begin, end - begin);
  // Changes the caller's text, so that what is left can be compared with a fixed one.
  wire.replace(begin, end - begin, "*");
  return value;
}

TEST_F(EmailActionTest, WireCarriesHeadersRecipientsAndTheDotStuffedBody) {
  hx5test::ScriptedSmtpServer server({hx5test::SmtpScript{}});
  // The mail takes its date somewhere between the two readings of the clock.
  const std::time_t before = std::time(nullptr);
  // The second line would end the mail if it went out as it is. Each line that starts with a dot
  // gets one more, so "." becomes ".." and "..x" becomes "...x", and the bare line feeds become
  // full line ends.
  Mail(server, kSetting, "停電です\n.\n..x\nend");
  const std::time_t after = std::time(nullptr);
  ASSERT_EQ(server.Received().size(), 1u);
  std::string wire = server.Received()[0];
  const std::string host = ComputerNameFor(HostName());

  // Date and id differ from mail to mail: checked here, then left out.
  const std::string date = TakeHeader(wire, "Date");
  bool dateOfTheMail = false;
  // Tries each second of the span: a mail begun in one second and dated in the next still matches.
  for (std::time_t t = before; t <= after; ++t) dateOfTheMail = dateOfTheMail || date == MailDate(t);
  EXPECT_TRUE(dateOfTheMail) << date;
  const std::string id = TakeHeader(wire, "Message-ID");
  // Checks the form alone: three groups of digits, then a host part without blanks, brackets or a
  // second "@".
  EXPECT_TRUE(std::regex_match(id, std::regex("<[0-9]{14}\\.[0-9]+\\.[0-9]+@[^<>@ ]+>"))) << id;

  // One comparison of the whole conversation also fixes the order of commands and headers, the
  // blank line before the text and the single dot after it.
  EXPECT_EQ(wire,
            "HELO 127.0.0.1\r\n"
            "MAIL FROM:<ups@example.org>\r\n"
            "RCPT TO: <a@example.org>\r\n"
            "RCPT TO: <b@example.org>\r\n"
            "DATA\r\n"
            "From: ups@example.org\r\n"
            "X-Mailer: HalvoNEX-Mailer\r\n"
            "Subject: Halvo-NEX Alert from " + host + "\r\n"
            "To: <a@example.org>,<b@example.org>\r\n"
            "Date: *\r\n"
            "Message-ID: *\r\n"
            "MIME-Version: 1.0\r\n"
            "Content-Type: text/plain; charset=Shift_JIS\r\n"
            "Content-Transfer-Encoding: 8bit\r\n"
            "\r\n"
            "停電です\r\n..\r\n...x\r\nend\r\n.\r\n"
            "QUIT\r\n");
  // The echo request goes to the server named in the setting.
  EXPECT_EQ(Pinged(), "127.0.0.1");
}

struct InputErrorCase {
  const char* setting;
  Texts log;
};

TEST_F(EmailActionTest, InvalidSettingsAreLoggedByTheCallerAndNothingIsSent) {
  // One byte over the limit even before the domain is added below.
  const std::string longSender(kMaxMailSender + 1, 's');
  const InputErrorCase cases[] = {
      {"127.0.0.1　ups@example.org a@example.org",
       {"全角スペースを認識しました。半角スペースだけ有効です", "入力エラー：127.0.0.1　ups@example.org a@example.org",
        kActionSeparator}},
      {"127.0.0.1 ups@example.org",
       {"入力パラメータを確認してください。入力は、「メールサーバ 送信者 受信者」です。",
        "入力エラー：127.0.0.1 ups@example.org", kActionSeparator}},
      {"127.0.0.1 ups@example.org a@example.org extra",
       {"入力パラメータを確認してください。入力は、「メールサーバ 送信者 受信者」です。",
        "入力エラー：127.0.0.1 ups@example.org a@example.org extra", kActionSeparator}},
      {"", {"入力パラメータを確認してください。入力は、「メールサーバ 送信者 受信者」です。", "入力エラー：", kActionSeparator}},
      // A line end would smuggle in a command of its own.
      {"127.0.0.1 ups@example.org a@example.org\r\nRCPT TO:<x@example.org>",
       {"入力エラー：127.0.0.1 ups@example.org a@example.org??RCPT TO:<x@example.org>", kActionSeparator}},
      {"127.0.0.1\tups@example.org a@example.org", {"入力エラー：127.0.0.1?ups@example.org a@example.org", kActionSeparator}},
  };
  hx5test::ScriptedSmtpServer server({hx5test::SmtpScript{}});
  environment_.smtpPort = server.port();
  SetEmailEnvironmentForTest(&environment_);
  for (const InputErrorCase& c : cases) {
    // The texts of the case before would otherwise be compared as well.
    std::remove(ActionLog(ActionKind::kEmail).LogPath().c_str());
    D_cm_EmailCommand(c.setting, "body");
    EXPECT_EQ(LogTexts(), c.log) << c.setting;  // written before the call returns
  }

  std::remove(ActionLog(ActionKind::kEmail).LogPath().c_str());
  D_cm_EmailCommand(("127.0.0.1 " + longSender + "@example.org a@example.org").c_str(), "body");
  const Texts texts = LogTexts();
  // The input line and the separator; no hint on the format, as the setting does have three parts.
  ASSERT_EQ(texts.size(), 2u);
  // With position 0, rfind looks at the start of the text only.
  EXPECT_EQ(texts[0].rfind("入力エラー：127.0.0.1 sss", 0), 0u);
  EXPECT_NE(temp_.DiagLogText().find("e-mail setting refused"), std::string::npos);

  // A mail started by mistake would still be on its thread, so the actions are waited for before
  // the server's record is taken as empty.
  ASSERT_TRUE(WaitForActions(20000));
  EXPECT_TRUE(server.Received().empty());
}

TEST_F(EmailActionTest, RunsOfBlanksSeparateOnce) {
  ActionLog log(ActionKind::kEmail);
  EmailRequest request;
  // Called directly, without an action. Blanks at both ends are ignored, the recipients stay one
  // text with their semicolons, and a valid setting logs nothing.
  ASSERT_TRUE(CheckEmailSetting(log, " mail.example.org  ups@example.org   a@example.org;b@example.org ", request));
  EXPECT_EQ(request.server, "mail.example.org");
  EXPECT_EQ(request.sender, "ups@example.org");
  EXPECT_EQ(request.recipients, "a@example.org;b@example.org");
  EXPECT_TRUE(LogTexts().empty());
}

TEST_F(EmailActionTest, SenderWithoutAtSignIsReportedButMailed) {
  hx5test::ScriptedSmtpServer server({hx5test::SmtpScript{}});
  Mail(server, "127.0.0.1 ups a@example.org");
  const Texts texts = LogTexts();
  ASSERT_GE(texts.size(), 3u);
  EXPECT_EQ(texts[0], "入力アドレスに誤りがあります。");
  // The line feeds are part of a single log text, as a log line ends only at a carriage return
  // with line feed.
  EXPECT_EQ(texts[1], "メール・サーバ=127.0.0.1 \n送信者=ups \n受信者=a@example.org");
  // The text just before the final separator shows that the mail went through to its end.
  EXPECT_EQ(texts.end()[-2], "送信メッセージ：停電です");
}

TEST_F(EmailActionTest, RecipientsWithoutAtSignEndTheMail) {
  hx5test::ScriptedSmtpServer server({hx5test::SmtpScript{}});
  Mail(server, "127.0.0.1 ups@example.org a;b");
  // With no usable recipient the mail ends after the report, before the server is contacted.
  EXPECT_EQ(LogTexts(), (Texts{"入力アドレスに誤りがあります。",
                                "メール・サーバ=127.0.0.1 \n送信者=ups@example.org \n受信者=a;b", kActionSeparator}));
  EXPECT_TRUE(server.Received().empty());
}

// Always has a phone book entry, gives the result set by the test and counts how often it is asked
// to hang up.
class FakeDialUp : public DialUpService {
 public:
  bool HasPhoneBookEntries() override { return true; }
  DialResult DialFirstEntry(ActionLog&) override { return result; }
  void HangUp() override { ++hangUps; }
  DialResult result = DialResult::kFailed;
  int hangUps = 0;
};

TEST_F(EmailActionTest, NetworkAndDialUpDecideWhetherTheMailIsTried) {
  using Dial = DialUpService::DialResult;
  // The mail is tried when there is a network or a dialled or existing connection. Only a
  // connection this mail dialled itself is closed afterwards, hence the single 1 under hangUps.
  // The refusal text tells a computer that cannot dial from one whose dialling failed.
  const struct {
    bool phoneBook;
    Dial dial;
    bool loopbackOnly;
    bool mailed;
    const char* refusal;
    int hangUps;
  } cases[] = {
      {false, Dial::kFailed, true, false, "ローカル設定でのダイヤルアップ接続が出来ません。", 0},
      {false, Dial::kFailed, false, true, "", 0},
      {true, Dial::kFailed, true, false, "ダイヤルアップ接続に失敗しました。", 0},
      // A failed dial on a computer with a network still mails over it.
      {true, Dial::kFailed, false, true, "", 0},
      {true, Dial::kDialled, true, true, "", 1},
      // A connection that was open before stays open.
      {true, Dial::kAlreadyConnected, true, true, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "phone book " << c.phoneBook << ", dial " << static_cast<int>(c.dial)
                                    << ", loopback only " << c.loopbackOnly);
    std::remove(ActionLog(ActionKind::kEmail).LogPath().c_str());
    // New for each case, so hangUps starts at 0.
    FakeDialUp dialUp;
    dialUp.result = c.dial;
    // Without a phone book the fake is not installed, and the dial value of that case plays no
    // part.
    SetDialUpForTest(c.phoneBook ? &dialUp : nullptr);
    loopbackOnly_ = c.loopbackOnly;
    hx5test::ScriptedSmtpServer server({hx5test::SmtpScript{}});
    Mail(server);
    // dialUp ends with this round of the loop, so it is withdrawn first. Mail has already waited
    // for the action that used it.
    SetDialUpForTest(nullptr);
    if (c.mailed) {
      EXPECT_EQ(LogTexts(), kDelivered);
    } else {
      EXPECT_EQ(LogTexts(), (Texts{c.refusal, kActionSeparator}));
      EXPECT_TRUE(server.Received().empty());
    }
    // Read after the action has ended, so a plain int is enough for a count made on another
    // thread.
    EXPECT_EQ(dialUp.hangUps, c.hangUps);
  }
}

TEST_F(EmailActionTest, UnansweredEchoIsLoggedAndTheConnectDecides) {
  std::uint16_t closedPort;
  {
    // Borrows a port from a server that is gone at the end of the block, so that a connection to
    // it is refused.
    hx5test::ScriptedSmtpServer gone({hx5test::SmtpScript{}});
    closedPort = gone.port();
  }
  // Logged when the echo request stays unanswered. It is only a note: the connection is tried all
  // the same, and its texts follow.
  const std::string preConnect = "メールサーバ入力エラー(pre connect ERR)！入力：127.0.0.1";
  const Texts refused{"エラー:Connection refused", "メールサーバ入力エラー(connect ERR)！入力：127.0.0.1",
                      kActionSeparator};
  Texts deliveredAfterNote{preConnect};
  deliveredAfterNote.insert(deliveredAfterNote.end(), kDelivered.begin(), kDelivered.end());
  Texts refusedAfterNote{preConnect};
  refusedAfterNote.insert(refusedAfterNote.end(), refused.begin(), refused.end());
  // An answered echo with a server that is up is the ordinary delivery of the tests above.
  const struct {
    bool echoAnswered;
    bool serverUp;
    Texts log;
  } cases[] = {
      {true, false, refused},
      // Many networks drop echo requests and still carry mail.
      {false, true, deliveredAfterNote},
      {false, false, refusedAfterNote},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "echo answered " << c.echoAnswered << ", server up " << c.serverUp);
    std::remove(ActionLog(ActionKind::kEmail).LogPath().c_str());
    pingAnswers_ = c.echoAnswered;
    hx5test::ScriptedSmtpServer server({hx5test::SmtpScript{}});
    // The server runs in every case, but the mail is pointed at it only when serverUp is set.
    // Otherwise it must have seen no connection.
    environment_.smtpPort = c.serverUp ? server.port() : closedPort;
    SetEmailEnvironmentForTest(&environment_);
    D_cm_EmailCommand(kSetting, "停電です");
    ASSERT_TRUE(WaitForActions(20000));
    EXPECT_EQ(LogTexts(), c.log);
    EXPECT_EQ(server.Received().size(), c.serverUp ? 1u : 0u);
  }
}

// The name ends up in the Subject header, where a line end would start a header of its own. 31
// bytes are kept and 32 are too many; such a name is replaced as a whole, not cut.
TEST(ComputerNameTest, HostNameUpTo31PrintableBytesElseUnknown) {
  const struct {
    std::string host, name;
  } cases[] = {
      {"ups-host", "ups-host"},
      {std::string(31, 'h'), std::string(31, 'h')},
      {std::string(32, 'h'), "UNKNOWN"},
      {"", "UNKNOWN"},
      {"bad\r\nname", "UNKNOWN"},
  };
  for (const auto& c : cases) EXPECT_EQ(ComputerNameFor(c.host), c.name) << c.host;
}

}  // namespace
}  // namespace hx5::alert

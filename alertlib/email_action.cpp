#include "alertlib/email_action.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <vector>

#include "alertlib/dial_up.h"
#include "alertlib/hxaact.h"
#include "alertlib/mail_headers.h"
#include "platform/cp932.h"
#include "platform/diag_log.h"
#include "platform/host_info.h"
#include "platform/icmp_echo.h"
#include "platform/ipv4_lookup.h"
#include "platform/time_source.h"

namespace hx5::alert {

namespace {

constexpr char kIdeographicSpace[] = "　";
constexpr char kSubjectPrefix[] = "Halvo-NEX Alert from";
constexpr char kUnknownComputer[] = "UNKNOWN";
constexpr char kMimeHeaders[] =
    "MIME-Version: 1.0\r\n"
    "Content-Type: text/plain; charset=Shift_JIS\r\n"
    "Content-Transfer-Encoding: 8bit\r\n";

// Set while a connection this action dialled is open.
std::atomic<bool> dialled{false};

std::mutex environmentMutex;
std::optional<EmailEnvironment> testEnvironment;

EmailEnvironment CurrentEnvironment() {
  EmailEnvironment environment;
  {
    std::lock_guard guard(environmentMutex);
    if (testEnvironment) environment = *testEnvironment;
  }
  if (!environment.isLoopbackOnly) environment.isLoopbackOnly = IsLoopbackOnly;
  if (!environment.pingHost) environment.pingHost = PingHost;
  return environment;
}

bool IsControl(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7F;
}

bool HasControl(std::string_view text) {
  for (char c : text) {
    if (IsControl(c)) return true;
  }
  return false;
}

// A text from outside as one log line: control bytes and lead bytes
// without their second byte shown as '?'.
std::string Printable(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (cp932::IsLeadByte(static_cast<unsigned char>(c))) {
      const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
      if (next >= 0x40 && next != 0x7F) {
        out += c;
        out += text[++i];
        continue;
      }
      out += '?';
      continue;
    }
    out += IsControl(c) ? '?' : c;
  }
  return out;
}

// The non-empty pieces between separators.
std::vector<std::string> Split(std::string_view text, char separator) {
  std::vector<std::string> pieces;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find(separator, at);
    if (end == std::string_view::npos) end = text.size();
    if (end > at) pieces.emplace_back(text.substr(at, end - at));
    at = end + 1;
  }
  return pieces;
}

// The dotted address of the server: as given, else the first one of its
// name. Failure is logged with the resolver's reason.
std::optional<std::string> ServerAddress(ActionLog& log, const std::string& server) {
  const Ipv4Lookup lookup = LookUpIpv4(server);
  if (!lookup.address.empty()) return lookup.address;
  if (lookup.reason.empty()) {
    log.AppendSystemError(lookup.systemError);
  } else {
    log.Append("エラー:" + lookup.reason);
  }
  return std::nullopt;
}

// The dialogue with a connected server; every failure is logged and ends it.
void SendMail(ActionLog& log, SmtpClient& client, const EmailRequest& request, const std::string& subject) {
  const std::string senderLine = "送信者：" + request.sender;
  auto send = [&](const std::string& data) {
    if (client.Send(data)) return true;
    log.AppendSystemError(client.error());
    return false;
  };
  auto expect = [&](int code, const std::string& partyLine) {
    SmtpReply reply;
    if (!client.ReadReply(reply)) {
      log.AppendSystemError(client.error());
      return false;
    }
    if (reply.code == code) return true;
    log.Append(partyLine);
    log.Append("応答内容：" + Printable(reply.firstLine));
    return false;
  };

  if (!expect(220, senderLine)) return;
  if (!client.Send("HELO " + request.server + "\r\n")) {
    log.AppendSystemError(client.error());
    log.Append("入力データ(Send ERR)：" + request.server);
    return;
  }
  log.Append("送信先：" + request.server);
  if (!expect(250, senderLine)) return;

  if (!send("MAIL FROM:<" + request.sender + ">\r\n") || !expect(250, senderLine)) return;
  log.Append(senderLine);

  const std::vector<std::string> recipients = Split(request.recipients, ';');
  std::string toLine = "To: ";
  for (const std::string& recipient : recipients) {
    const std::string recipientLine = "受信者：" + recipient;
    if (!send("RCPT TO: <" + recipient + ">\r\n") || !expect(250, recipientLine)) return;
    log.Append(recipientLine);
    if (&recipient != &recipients.front()) toLine += ',';
    toLine += "<" + recipient + ">";
  }

  // Only a server that asked for the text may get it: anywhere else its
  // lines would be taken as commands.
  if (!send("DATA\r\n") || !expect(354, senderLine)) return;
  const std::time_t now = CurrentTime();
  const std::string header = "From: " + request.sender + "\r\nX-Mailer: HalvoNEX-Mailer\r\nSubject: " + subject +
                             "\r\n" + toLine + "\r\nDate: " + MailDate(now) + "\r\nMessage-ID: " +
                             MessageId(now, HostName()) + "\r\n" + kMimeHeaders;
  if (!send(header) || !send("\r\n" + DotStuffed(request.body) + "\r\n.\r\n")) return;
  log.Append("送信メッセージ：" + request.body);

  SmtpReply reply;
  if (!client.ReadReply(reply)) {
    log.AppendSystemError(client.error());
    return;
  }
  if (reply.code != 250) log.Append("応答内容：" + Printable(reply.firstLine));
  // The mail is taken or refused by now; the server's goodbye changes
  // nothing.
  if (client.Send("QUIT\r\n")) client.ReadReply(reply);
}

}  // namespace

bool CheckEmailSetting(ActionLog& log, std::string_view setting, EmailRequest& request) {
  const std::vector<std::string> fields = Split(setting, ' ');
  if (cp932::Find(setting, kIdeographicSpace) != std::string_view::npos) {
    log.Append("全角スペースを認識しました。半角スペースだけ有効です");
  } else if (HasControl(setting)) {
    // A line end in an address would end the SMTP command it is sent in.
    DiagLog(Severity::kError, "e-mail setting refused: it holds control characters");
  } else if (fields.size() != 3) {
    log.Append("入力パラメータを確認してください。入力は、「メールサーバ 送信者 受信者」です。");
  } else if (fields[0].size() > kMaxMailServer || fields[1].size() > kMaxMailSender ||
             fields[2].size() > kMaxMailRecipients) {
    DiagLogf(Severity::kError,
             "e-mail setting refused: server, sender or recipients longer than %zu, %zu or %zu bytes",
             kMaxMailServer, kMaxMailSender, kMaxMailRecipients);
  } else {
    request.server = fields[0];
    request.sender = fields[1];
    request.recipients = fields[2];
    return true;
  }
  log.Append("入力エラー：" + Printable(setting));
  log.AppendSeparator();
  return false;
}

std::string ComputerNameFor(std::string_view hostName) {
  if (hostName.empty() || hostName.size() > kMaxComputerName || HasControl(hostName)) return kUnknownComputer;
  return std::string(hostName);
}

bool IsLoopbackOnly() {
  const std::vector<std::string> addresses = Ipv4Addresses();
  return addresses.empty() || addresses.front().rfind("127.", 0) == 0;
}

void SetEmailEnvironmentForTest(const EmailEnvironment* environment) {
  std::lock_guard guard(environmentMutex);
  if (environment != nullptr) {
    testEnvironment = *environment;
  } else {
    testEnvironment.reset();
  }
}

void RunEmail(ActionLog& log, const EmailRequest& request, const EmailEnvironment& environment) {
  const std::string subject = std::string(kSubjectPrefix) + " " + ComputerNameFor(HostName());

  auto logAddressError = [&] {
    log.Append("入力アドレスに誤りがあります。");
    log.Append("メール・サーバ=" + request.server + " \n送信者=" + request.sender + " \n受信者=" +
               request.recipients);
  };
  if (cp932::Find(request.sender, "@") == std::string::npos) logAddressError();
  if (cp932::Find(request.recipients, "@") == std::string::npos) {
    logAddressError();
    return;
  }

  DialUpService& dialUp = CurrentDialUp();
  if (!dialUp.HasPhoneBookEntries()) {
    if (environment.isLoopbackOnly()) {
      log.Append("ローカル設定でのダイヤルアップ接続が出来ません。");
      return;
    }
  } else {
    const DialUpService::DialResult dial = dialUp.DialFirstEntry(log);
    if (dial == DialUpService::DialResult::kDialled) {
      dialled = true;
    } else if (dial == DialUpService::DialResult::kFailed && environment.isLoopbackOnly()) {
      log.Append("ダイヤルアップ接続に失敗しました。");
      return;
    }
  }

  SmtpClient client(environment.timeoutMs);
  // The common end of a started mail, however it ends: the socket closed
  // and a connection we dialled hung up.
  struct MailEnd {
    SmtpClient& client;
    DialUpService& dialUp;
    ~MailEnd() {
      client.Close();
      if (dialled.exchange(false)) dialUp.HangUp();
    }
  } end{client, dialUp};

  if (!client.Open()) {
    log.AppendSystemError(client.error());
    return;
  }
  const std::optional<std::string> address = ServerAddress(log, request.server);
  if (!address) {
    log.Append("メールサーバ入力エラー(gethostbyname ERR)！入力：" + request.server);
    return;
  }
  // Many networks and relays drop echo requests and still take mail on
  // port 25: an unanswered echo is noted, and the connect's own time-out
  // bounds the wait for a server that is really gone.
  if (!environment.pingHost(*address)) {
    log.Append("メールサーバ入力エラー(pre connect ERR)！入力：" + request.server);
  }
  if (!client.Connect(*address, environment.smtpPort)) {
    log.AppendSystemError(client.error());
    log.Append("メールサーバ入力エラー(connect ERR)！入力：" + request.server);
    return;
  }
  SendMail(log, client, request, subject);
}

}  // namespace hx5::alert

extern "C" HXAACT_EXPORT void D_cm_EmailCommand(const char* setting, const char* body) {
  using namespace hx5::alert;
  // Input errors are reported here, in the caller's thread.
  ActionLog log(ActionKind::kEmail);
  EmailRequest request;
  if (!CheckEmailSetting(log, setting != nullptr ? setting : "", request)) return;
  request.body = hx5::cp932::Cut(body != nullptr ? body : "", kMaxMailBody);
  StartAction(ActionKind::kEmail, [request = std::move(request), environment = CurrentEnvironment()](
                                      ActionLog& threadLog) { RunEmail(threadLog, request, environment); });
}

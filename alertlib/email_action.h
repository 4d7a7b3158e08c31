// The e-mail action: mails the alert text through an SMTP server and logs
// every step in HXAEMail.LOG. The setting is checked in the caller's
// thread; a valid one starts the mail thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "alertlib/action_frame.h"
#include "alertlib/smtp_client.h"

namespace hx5::alert {

// Field sizes of a request, in bytes.
inline constexpr std::size_t kMaxMailServer = 255;
inline constexpr std::size_t kMaxMailSender = 255;
inline constexpr std::size_t kMaxMailRecipients = 511;
inline constexpr std::size_t kMaxMailBody = 4095;
inline constexpr std::size_t kMaxComputerName = 31;

struct EmailRequest {
  std::string server;      // host name or dotted IPv4 address
  std::string sender;
  std::string recipients;  // separated by ';'
  std::string body;
};

// Checks a setting "server sender recipients" (runs of blanks separate).
// A valid one fills the request's three fields; otherwise the reason, the
// setting (control bytes as '?') and the separator line go to the log.
bool CheckEmailSetting(ActionLog& log, std::string_view setting, EmailRequest& request);

// The computer's name in the subject: the host name when it has 1 to 31
// printable bytes, else "UNKNOWN".
std::string ComputerNameFor(std::string_view hostName);

// No network: the first own address is a loopback one, or there is none.
bool IsLoopbackOnly();

// What the mail thread depends on outside the dialogue; tests put in their
// own to reach a server on a high port and to choose the host's answers.
struct EmailEnvironment {
  std::uint16_t smtpPort = SmtpClient::kDefaultPort;
  std::uint32_t timeoutMs = SmtpClient::kDefaultTimeoutMs;
  std::function<bool()> isLoopbackOnly;                     // default IsLoopbackOnly
  std::function<bool(const std::string&)> pingHost;         // default PingHost
};
// nullptr restores the defaults. Each request takes the one set when it is made.
void SetEmailEnvironmentForTest(const EmailEnvironment* environment);

// What the mail thread does with one request while it holds the mutex.
void RunEmail(ActionLog& log, const EmailRequest& request, const EmailEnvironment& environment);

}  // namespace hx5::alert

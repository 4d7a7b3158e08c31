// The client side of an SMTP dialogue over TCP: whole replies, every wait
// bounded by a time-out, so a silent or broken server ends one mail and
// not every later one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/tcp_connection.h"

namespace hx5::alert {

struct SmtpReply {
  // The reply's code; 0 when a line has no code, the lines disagree, the
  // reply is overlong or the server closed the connection within it.
  int code = 0;
  std::string firstLine;  // without its line end, at most kMaxReply bytes
};

class SmtpClient {
 public:
  static constexpr std::uint16_t kDefaultPort = 25;
  static constexpr std::uint32_t kDefaultTimeoutMs = 60000;
  // A reply longer than this is no reply of a sound server.
  static constexpr std::size_t kMaxReply = 16384;

  // timeoutMs bounds each connect, each send and each reply.
  explicit SmtpClient(std::uint32_t timeoutMs = kDefaultTimeoutMs);
  ~SmtpClient();
  SmtpClient(const SmtpClient&) = delete;
  SmtpClient& operator=(const SmtpClient&) = delete;

  // Each returns false on failure, with the errno value in error()
  // (ETIMEDOUT when the time-out passed).
  // A TCP socket bound to any local address and port.
  bool Open();
  bool Connect(const std::string& dottedAddress, std::uint16_t port = kDefaultPort);
  bool Send(std::string_view data);
  // Reads one whole reply: continuation lines "NNN-" up to the line
  // "NNN " (or "NNN"), however the bytes are segmented. A reply that is
  // malformed or cut by the server closing is still read (code 0).
  bool ReadReply(SmtpReply& reply);
  void Close();

  int error() const { return error_; }

 private:
  bool Fail(int errnoValue);
  // The reply at the front of received_, when it is complete or cannot
  // become a sound reply; false when more bytes are needed.
  bool TakeReply(SmtpReply& reply);

  std::uint32_t timeoutMs_;
  TcpConnection connection_;
  int error_ = 0;
  std::string received_;  // bytes not yet taken as a reply
};

// The body as the DATA phase carries it: every line end (CR LF, LF or CR)
// becomes CR LF and a line that begins with "." gets a second one.
std::string DotStuffed(std::string_view body);

}  // namespace hx5::alert

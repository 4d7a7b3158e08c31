#include "alertlib/smtp_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace hx5::alert {

namespace {

std::int64_t MonotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Waits until the socket is ready for events or the deadline passes. 0
// when ready, else the errno value.
int WaitReady(int fd, short events, std::int64_t deadlineMs) {
  for (;;) {
    const std::int64_t remaining = deadlineMs - MonotonicMs();
    if (remaining <= 0) return ETIMEDOUT;
    pollfd p{fd, events, 0};
    const int ready = poll(&p, 1, static_cast<int>(remaining));
    if (ready > 0) return 0;
    if (ready == 0) return ETIMEDOUT;
    if (errno != EINTR) return errno;
  }
}

std::string FirstLineOf(std::string_view text) {
  std::string_view line = text.substr(0, text.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return std::string(line.substr(0, SmtpClient::kMaxReply));
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

SmtpClient::SmtpClient(std::uint32_t timeoutMs) : timeoutMs_(timeoutMs) {}

SmtpClient::~SmtpClient() { Close(); }

bool SmtpClient::Fail(int errnoValue) {
  error_ = errnoValue;
  return false;
}

bool SmtpClient::Open() {
  Close();
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return Fail(errno);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  if (bind(fd_, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) return Fail(errno);
  return true;
}

bool SmtpClient::Connect(const std::string& dottedAddress, std::uint16_t port) {
  if (fd_ < 0) return Fail(EBADF);
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(port);
  if (inet_pton(AF_INET, dottedAddress.c_str(), &server.sin_addr) != 1) return Fail(EINVAL);
  if (connect(fd_, reinterpret_cast<const sockaddr*>(&server), sizeof server) == 0) return true;
  if (errno != EINPROGRESS) return Fail(errno);
  const int waited = WaitReady(fd_, POLLOUT, MonotonicMs() + timeoutMs_);
  if (waited != 0) return Fail(waited);
  int result = 0;
  socklen_t length = sizeof result;
  if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &result, &length) != 0) return Fail(errno);
  if (result != 0) return Fail(result);
  return true;
}

bool SmtpClient::Send(std::string_view data) {
  if (fd_ < 0) return Fail(EBADF);
  const std::int64_t deadline = MonotonicMs() + timeoutMs_;
  while (!data.empty()) {
    const int waited = WaitReady(fd_, POLLOUT, deadline);
    if (waited != 0) return Fail(waited);
    // A server that went away must not end the whole process by SIGPIPE.
    const ssize_t sent = send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return Fail(errno);
    }
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

bool SmtpClient::TakeReply(SmtpReply& reply) {
  int code = 0;
  std::size_t at = 0;
  bool sound = true;
  for (;;) {
    const std::size_t end = received_.find('\n', at);
    if (end == std::string::npos) {
      if (received_.size() <= kMaxReply) return false;
      sound = false;
      break;
    }
    std::string_view line(received_.data() + at, end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    at = end + 1;
    if (line.size() < 3 || !IsDigit(line[0]) || !IsDigit(line[1]) || !IsDigit(line[2]) ||
        (line.size() > 3 && line[3] != ' ' && line[3] != '-')) {
      sound = false;
      break;
    }
    const int lineCode = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
    if ((code != 0 && lineCode != code) || at > kMaxReply) {
      sound = false;
      break;
    }
    code = lineCode;
    if (line.size() == 3 || line[3] == ' ') break;
  }
  reply.firstLine = FirstLineOf(received_);
  if (sound) {
    reply.code = code;
    received_.erase(0, at);
  } else {
    // Nothing after a broken reply can be trusted to start a reply.
    reply.code = 0;
    received_.clear();
  }
  return true;
}

bool SmtpClient::ReadReply(SmtpReply& reply) {
  const std::int64_t deadline = MonotonicMs() + timeoutMs_;
  while (!TakeReply(reply)) {
    if (fd_ < 0) return Fail(EBADF);
    const int waited = WaitReady(fd_, POLLIN, deadline);
    if (waited != 0) return Fail(waited);
    char buffer[1024];
    const ssize_t got = recv(fd_, buffer, sizeof buffer, 0);
    if (got > 0) {
      received_.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0) {
      // Closed within the reply: what came is shown, and it is no answer.
      reply.code = 0;
      reply.firstLine = FirstLineOf(received_);
      received_.clear();
      return true;
    } else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
      return Fail(errno);
    }
  }
  return true;
}

void SmtpClient::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  received_.clear();
}

std::string DotStuffed(std::string_view body) {
  std::string out;
  out.reserve(body.size() + body.size() / 8 + 2);
  bool lineStart = true;
  for (std::size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < body.size() && body[i + 1] == '\n') ++i;
      out += "\r\n";
      lineStart = true;
      continue;
    }
    // Bytes below 0x40 never trail a two-byte character, so a '.' here is
    // always a character of its own.
    if (lineStart && c == '.') out += '.';
    out += c;
    lineStart = false;
  }
  return out;
}

}  // namespace hx5::alert

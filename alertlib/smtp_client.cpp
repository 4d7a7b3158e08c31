/*
 * Runs the client side of an SMTP dialogue and turns the byte stream into whole replies. ReadReply
 * gathers received bytes in received_ until TakeReply can cut a reply off the front, and bytes
 * beyond it wait there for the next call. Open must come before Connect, and Connect before
 * sending or reading. The connection calls return 0 or an errno value, which Fail stores for
 * error().
 */
#include "alertlib/smtp_client.h"

namespace hx5::alert {

namespace {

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
  // Drops the old connection and any unread bytes, so that a new dialogue cannot take them for its
  // first reply.
  Close();
  const int error = connection_.Open();
  return error == 0 || Fail(error);
}

bool SmtpClient::Connect(const std::string& dottedAddress, std::uint16_t port) {
  const int error = connection_.Connect(dottedAddress, port, Deadline::In(timeoutMs_));
  return error == 0 || Fail(error);
}

bool SmtpClient::Send(std::string_view data) {
  const int error = connection_.SendAll(data, Deadline::In(timeoutMs_));
  return error == 0 || Fail(error);
}

// Starts again at the front of received_ on each call and changes neither it nor the reply while
// more bytes are needed.
bool SmtpClient::TakeReply(SmtpReply& reply) {
  int code = 0;
  std::size_t at = 0;
  bool sound = true;
  for (;;) {
    const std::size_t end = received_.find('\n', at);
    if (end == std::string::npos) {
      // A missing line feed means waiting for more, but only up to 16384 buffered bytes, so a
      // server that never ends its line cannot grow the buffer without bound.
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
    // "250-a" keeps the loop going, while "250 b" or a bare "250" ends the reply.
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
  // One deadline covers the whole reply, so a server that trickles single bytes cannot extend the
  // wait.
  const Deadline deadline = Deadline::In(timeoutMs_);
  while (!TakeReply(reply)) {
    char buffer[1024];
    std::size_t got = 0;
    const int error = connection_.Receive(buffer, sizeof buffer, got, deadline);
    if (error != 0) return Fail(error);
    if (got == 0) {
      // Closed within the reply: what came is shown, and it is no answer.
      reply.code = 0;
      reply.firstLine = FirstLineOf(received_);
      received_.clear();
      return true;
    }
    received_.append(buffer, got);
  }
  return true;
}

void SmtpClient::Close() {
  connection_.Close();
  received_.clear();
}

std::string DotStuffed(std::string_view body) {
  std::string out;
  out.reserve(body.size() + body.size() / 8 + 2);
  bool lineStart = true;
  for (std::size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    if (c == '\r' || c == '\n') {
      // Skips the line feed of a CR LF pair, so that the pair gives one line end and not two.
      // "a\n.b" becomes "a\r\n..b"; a last line without a line end gets none here.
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

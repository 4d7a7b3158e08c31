/*
 * Runs one thread that accepts connections and serves them one after another, so a second client
 * waits until the first is done. For each connection it sends the greeting, then cuts the incoming
 * bytes into lines and answers by verb from the script or with the usual reply. Received bytes are
 * shared with the test under a mutex, and every wait for input watches the stop flag that the
 * destructor sets.
 */
#include "support/scripted_smtp_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>

#include <gtest/gtest.h>

namespace hx5test {

namespace {

constexpr int kTickMs = 50;

// Waits for input in short ticks so that a stop is seen; false on stop.
bool WaitReadable(int fd, const std::atomic<bool>& stop) {
  while (!stop) {
    pollfd p{fd, POLLIN, 0};
    // A hangup or error also counts as ready; the recv that follows then reports it and ends the
    // connection.
    if (poll(&p, 1, kTickMs) > 0) return true;
  }
  return false;
}

void SendAll(int fd, const std::string& bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    const ssize_t sent = send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (sent <= 0) return;
    at += static_cast<std::size_t>(sent);
  }
}

// Cuts at the first space or colon and raises the case: "mail FROM:<a>" gives "MAIL".
std::string VerbOf(const std::string& line) {
  std::string verb;
  for (char c : line) {
    if (c == ' ' || c == ':') break;
    verb += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return verb;
}

}  // namespace

ScriptedSmtpServer::ScriptedSmtpServer(std::vector<SmtpScript> scripts) : scripts_(std::move(scripts)) {
  listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listenFd_ < 0 || bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listenFd_, 8) != 0 || getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ADD_FAILURE() << "scripted SMTP server cannot listen";
    return;
  }
  // The bind asked for port 0, so the kernel chose a free one and getsockname read it back. It is
  // stored before the thread starts.
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { Run(); });
}

ScriptedSmtpServer::~ScriptedSmtpServer() {
  // The flag must be set before the join, or the thread would go on waiting; the listening socket
  // is closed only once the thread no longer uses it.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (listenFd_ >= 0) close(listenFd_);
}

std::vector<std::string> ScriptedSmtpServer::Received() const {
  std::lock_guard guard(mutex_);
  return received_;
}

void ScriptedSmtpServer::Record(std::size_t connection, const std::string& bytes) {
  std::lock_guard guard(mutex_);
  received_[connection] += bytes;
}

void ScriptedSmtpServer::Run() {
  for (std::size_t connection = 0; WaitReadable(listenFd_, stop_); ++connection) {
    const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    {
      std::lock_guard guard(mutex_);
      received_.emplace_back();
    }
    // With two scripts, connections 0 and 1 play their own, and connection 5 gets min(5, 1), the
    // second script again.
    Serve(fd, scripts_[std::min(connection, scripts_.size() - 1)], connection);
    close(fd);
  }
}

void ScriptedSmtpServer::Serve(int fd, const SmtpScript& script, std::size_t connection) {
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  if (!script.silent) {
    for (std::size_t i = 0; i < script.greeting.size(); ++i) {
      if (i > 0) usleep(kTickMs * 1000);
      SendAll(fd, script.greeting[i]);
    }
    if (script.closeAfterGreeting) return;
  }
  // Returns the chosen text even when a silent script sends nothing, so the DATA state below
  // changes in the same way.
  auto reply = [&](const std::string& key, const std::string& usual) {
    const auto found = script.replies.find(key);
    const std::string text = found != script.replies.end() ? found->second : usual;
    if (!script.silent) SendAll(fd, text);
    return text;
  };

  // Holds a line's bytes until its CRLF arrives: "QU" and then "IT\r\n" in two reads make one
  // QUIT.
  std::string pending;
  bool inText = false;
  while (WaitReadable(fd, stop_)) {
    char buffer[4096];
    const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) return;
    const std::string bytes(buffer, static_cast<std::size_t>(got));
    Record(connection, bytes);
    pending += bytes;
    for (std::size_t end; (end = pending.find("\r\n")) != std::string::npos;) {
      const std::string line = pending.substr(0, end);
      pending.erase(0, end + 2);
      if (inText) {
        if (line == ".") {
          inText = false;
          reply(".", "250 queued\r\n");
        }
        continue;
      }
      const std::string verb = VerbOf(line);
      if (verb == "HELO" || verb == "MAIL" || verb == "RCPT") {
        reply(verb, "250 ok\r\n");
      } else if (verb == "DATA") {
        // Mail text follows only if the reply starts with 354. After a scripted "554 no\r\n" the
        // next lines are still read as commands.
        inText = reply(verb, "354 go ahead\r\n").rfind("354", 0) == 0;
      } else if (verb == "QUIT") {
        reply(verb, "221 bye\r\n");
        return;
      } else {
        reply(verb, "500 unknown command\r\n");
      }
    }
  }
}

}  // namespace hx5test

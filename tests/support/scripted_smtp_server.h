// A small SMTP server on 127.0.0.1 that plays a script per connection, for
// tests of replies a real server would not give: refusals, odd segmenting,
// broken lines, silence.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace hx5test {

struct SmtpScript {
  // The greeting, sent in these pieces with a pause between them, so each
  // arrives in a segment of its own.
  std::vector<std::string> greeting{"220 scripted ready\r\n"};
  bool silent = false;             // says nothing at all, listens until the client goes
  bool closeAfterGreeting = false;
  // Replies by command verb ("HELO", "MAIL", "RCPT", "DATA", "QUIT"), and
  // by "." for the end of the mail text. Verbs not named get the usual
  // answer (250; DATA 354; QUIT 221); unknown verbs 500.
  std::map<std::string, std::string> replies;
};

class ScriptedSmtpServer {
 public:
  // Connection n plays scripts[n]; the last script plays for any further.
  explicit ScriptedSmtpServer(std::vector<SmtpScript> scripts);
  ~ScriptedSmtpServer();
  ScriptedSmtpServer(const ScriptedSmtpServer&) = delete;
  ScriptedSmtpServer& operator=(const ScriptedSmtpServer&) = delete;

  std::uint16_t port() const { return port_; }
  // The bytes each connection has received so far, in order.
  std::vector<std::string> Received() const;

 private:
  void Run();
  void Serve(int fd, const SmtpScript& script, std::size_t connection);
  void Record(std::size_t connection, const std::string& bytes);

  std::vector<SmtpScript> scripts_;
  int listenFd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> received_;
  std::thread thread_;
};

}  // namespace hx5test

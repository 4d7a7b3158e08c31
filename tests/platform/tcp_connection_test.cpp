#include "platform/tcp_connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include <gtest/gtest.h>

namespace hx5 {
namespace {

// A listener on 127.0.0.1 whose accept queue holds one connection; once
// that is taken, the kernel drops every further SYN unanswered.
class FullListener {
 public:
  FullListener() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd_, 0) != 0 || getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
  }
  ~FullListener() {
    if (fd_ >= 0) close(fd_);
  }
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

TEST(TcpConnectionTest, ConnectToAServerThatNeverAnswersTimesOut) {
  FullListener listener;
  ASSERT_NE(listener.port(), 0);
  TcpConnection first;
  ASSERT_EQ(first.Open(), 0);
  ASSERT_EQ(first.Connect("127.0.0.1", listener.port(), Deadline::In(5000)), 0);

  TcpConnection unanswered;
  ASSERT_EQ(unanswered.Open(), 0);
  const std::int64_t start = Deadline::NowMs();
  EXPECT_EQ(unanswered.Connect("127.0.0.1", listener.port(), Deadline::In(300)), ETIMEDOUT);
  const std::int64_t waited = Deadline::NowMs() - start;
  EXPECT_GE(waited, 290);
  EXPECT_LT(waited, 2000);  // well before the kernel's own SYN retries give up
}

}  // namespace
}  // namespace hx5

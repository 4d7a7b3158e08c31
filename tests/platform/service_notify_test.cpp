/*
 * Checks NotifyServiceManager from the receiving end: a Listener binds a Unix datagram socket, the
 * environment variable is pointed at its name, and the state text has to arrive there unchanged.
 * The listener must be bound before the notification is sent. Other tests leave the variable
 * unset, empty or aimed at an unusable name and look at the result and the log. The environment
 * belongs to the whole process, so the fixture clears the variable after each test.
 */
#include "platform/service_notify.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_root.h"

namespace {

// A datagram socket bound where a service manager would listen.
class Listener {
 public:
  // name: a path, or "@..." for an abstract name.
  explicit Listener(const std::string& name) {
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The name must not be empty, as its first character is read below, and it must fit into
    // sun_path.
    std::memcpy(address.sun_path, name.data(), name.size());
    socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
    // An abstract name begins with a zero byte and its length counts just its own bytes, while a
    // path also counts the ending zero left by address{}. So "@ab" adds 3 to the offset and "/ab"
    // adds 4.
    if (name[0] == '@') address.sun_path[0] = '\0'; else ++length;
    bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0;
    // Without this limit a notification that never came would block recv for good; with it Receive
    // returns "<nothing>" after 2 s.
    timeval wait{2, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  }
  ~Listener() { close(fd_); }
  bool bound() const { return bound_; }
  std::string Receive() {
    char buffer[256];
    const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    return n < 0 ? std::string("<nothing>") : std::string(buffer, static_cast<std::size_t>(n));
  }

 private:
  int fd_ = -1;
  bool bound_ = false;
};

class ServiceNotifyTest : public testing::Test {
 protected:
  ~ServiceNotifyTest() override { unsetenv(hx5::kNotifySocketVariable); }
  void Point(const std::string& name) { setenv(hx5::kNotifySocketVariable, name.c_str(), 1); }

  hx5test::TempRoot temp_;
};

TEST_F(ServiceNotifyTest, SendsTheStateToAPathOrAnAbstractName) {
  // Abstract names lie outside the file system, so the temporary folder cannot keep parallel runs
  // apart; the process id does.
  const std::string names[] = {
      temp_.base() + "notify",
      "@hx5test-notify-" + std::to_string(getpid()),
  };
  for (const std::string& name : names) {
    Listener manager(name);
    ASSERT_TRUE(manager.bound()) << name;
    Point(name);
    EXPECT_EQ(hx5::NotifyServiceManager("READY=1"), hx5::NotifyResult::kSent) << name;
    EXPECT_EQ(manager.Receive(), "READY=1") << name;
    EXPECT_EQ(hx5::NotifyServiceManager("STOPPING=1"), hx5::NotifyResult::kSent) << name;
    EXPECT_EQ(manager.Receive(), "STOPPING=1") << name;
  }
}

TEST_F(ServiceNotifyTest, WithoutAManagerNothingIsSent) {
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    if (value) Point(value); else unsetenv(hx5::kNotifySocketVariable);
    EXPECT_EQ(hx5::NotifyServiceManager("READY=1"), hx5::NotifyResult::kNoManager);
  }
  EXPECT_EQ(temp_.DiagLogText(), "");
}

TEST_F(ServiceNotifyTest, AMalformedOrUnreachableSocketIsLoggedOnly) {
  const std::string cases[] = {
      "relative/notify",
      "@",
      "/" + std::string(200, 'x'),
      temp_.base() + "nobody-listens",
      "vsock:2:1234",
  };
  for (const std::string& name : cases) {
    // Emptied for each name, so the line found below cannot come from an earlier case.
    hx5test::WriteFileText(temp_.diagLogPath(), "");
    Point(name);
    EXPECT_EQ(hx5::NotifyServiceManager("READY=1"), hx5::NotifyResult::kFailed) << name;
    EXPECT_NE(temp_.DiagLogText().find("READY=1"), std::string::npos) << name;
  }
}

}  // namespace

/*
 * Follows a window message from a sending process to a window. A datagram reaches the Unix socket
 * of a NamedWindowListener, is checked, gets the sender's uid and privilege attached and is queued
 * for the window's thread. That thread is the test's own, so RecordingWindow sees nothing until a
 * wait helper runs the message loop. Other tests count log lines, since a flood from one sender
 * may leave only one.
 */
#include "platform/session_bus.h"

#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>  // also the clocks: <chrono> itself does not compile for CP932
#include <vector>

#include <gtest/gtest.h>

#include "platform/diag_log_limit.h"
#include "platform/privilege.h"
#include "platform/window.h"
#include "support/temp_root.h"

namespace {

using namespace std::chrono_literals;

constexpr char kWindowName[] = "HalvoNEX UPS Controller";
constexpr std::uint32_t kNobody = 65534;

// Keeps what WindowProc receives for the test to inspect. Recording and reading take the same
// mutex, and Taken returns a copy that can be examined without holding it.
class RecordingWindow : public hx5::Window {
 public:
  std::vector<hx5::WindowMessage> Taken() {
    std::lock_guard guard(mutex_);
    std::vector<hx5::WindowMessage> copy;
    for (const auto& m : seen_) copy.push_back({m.message, m.wParam, m.lParam, {}, m.origin});
    return copy;
  }
  // Returns 0 while nothing has arrived, so 0 is no use as a message to wait for. It also spares
  // the polling loop a copy of thousands of records in each round.
  std::uint32_t LastMessage() {
    std::lock_guard guard(mutex_);
    return seen_.empty() ? 0 : seen_.back().message;
  }

 protected:
  std::int64_t WindowProc(hx5::WindowMessage& m) override {
    std::lock_guard guard(mutex_);
    seen_.push_back({m.message, m.wParam, m.lParam, {}, m.origin});
    return 0;
  }

 private:
  std::mutex mutex_;
  std::vector<hx5::WindowMessage> seen_;
};

class SessionBusTest : public testing::Test {
 protected:
  SessionBusTest() {
    chmod(temp_.base().c_str(), 0755);  // another user's sender must reach the bus folder
    me_ = hx5::CurrentThreadId();
    hx5::OpenMessageQueue(me_);
  }
  ~SessionBusTest() override {
    // The listener posts into this thread's queue, so it is stopped before the queue is closed.
    listener_.Stop();
    hx5::CloseMessageQueue(me_);
  }

  // The function passed last decides which sender uids are marked as privileged.
  bool Listen() {
    return listener_.Start(kWindowName, window_.Handle(), hx5::IsPrivilegedUser);
  }
  // Runs the loop until count messages reached the window, at most 2 s.
  std::vector<hx5::WindowMessage> WaitForMessages(std::size_t count) {
    // The inner loop empties the whole queue before the count is looked at again, so more than
    // count messages can come back. After the time limit there may be fewer, which is why callers
    // check the size.
    for (int i = 0; i < 2000 && window_.Taken().size() < count; ++i) {
      hx5::ThreadMessage m;
      while (hx5::PeekMessage(m, 0)) {
      }
      std::this_thread::sleep_for(1ms);
    }
    return window_.Taken();
  }
  // Runs the loop until message is the last to have reached the window, at
  // most 2 s.
  bool WaitForLast(std::uint32_t message) {
    // Only the newest message is compared, and only once the queue is empty. A message with others
    // queued behind it would be missed, so the marker has to be sent last.
    for (int i = 0; i < 2000 && window_.LastMessage() != message; ++i) {
      hx5::ThreadMessage m;
      while (hx5::PeekMessage(m, 0)) {
      }
      std::this_thread::sleep_for(1ms);
    }
    return window_.LastMessage() == message;
  }
  // Given "\n" as the text, this counts the lines of the log.
  std::size_t LogCount(const std::string& text) const {
    const std::string log = temp_.DiagLogText();
    std::size_t n = 0;
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }

  hx5test::TempRoot temp_;
  hx5::ThreadId me_ = 0;
  RecordingWindow window_;
  hx5::NamedWindowListener listener_;
};

// A datagram sent count times from one socket of a child process running
// as uid (this process's own uid: no change). A full queue makes the child
// wait, so every one arrives.
bool SendAs(std::uint32_t uid, const std::string& path, const void* bytes, std::size_t size,
            int count = 1) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // One byte is held back and the address starts zeroed, so the path always ends in a zero.
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  const pid_t child = fork();
  if (child == 0) {
    // The groups and the gid are changed before the uid, because a process that has given up uid 0
    // may no longer change them.
    if (uid != geteuid() &&
        (setgroups(0, nullptr) != 0 || setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0)) {
      // _exit and not exit: the child must not run the exit handlers or write out the buffers it
      // inherited from the test process.
      _exit(2);
    }
    const int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) _exit(1);
    for (int i = 0; i < count; ++i) {
      ssize_t sent;
      do {
        sent = send(fd, bytes, size, 0);
      } while (sent < 0 && errno == EINTR);
      if (sent != static_cast<ssize_t>(size)) _exit(1);
    }
    _exit(0);
  }
  int status = 0;
  // The test's thread is blocked until the child ends. A child that sends more than the socket can
  // hold therefore relies on the listener to read without help from the message loop.
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(SessionBusTest, TheSocketIsReachableByEveryoneButTheFolderWritableByNone) {
  ASSERT_TRUE(Listen());
  // Blanks in the window name become underscores in the file name, and ".wnd" is added.
  EXPECT_EQ(listener_.socketPath(), hx5::ServiceBusFolder() + "HalvoNEX_UPS_Controller.wnd");
  struct stat st;
  ASSERT_EQ(stat(listener_.socketPath().c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  // Sending to a Unix socket needs write permission on it, hence 0666. On the folder, 011 lets
  // other users pass through to the socket, while the cleared 022 bits keep them from replacing
  // it.
  EXPECT_EQ(st.st_mode & 0777, 0666u);
  ASSERT_EQ(stat(hx5::ServiceBusFolder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 022, 0u);
  EXPECT_EQ(st.st_mode & 011, 011u);

  listener_.Stop();
  EXPECT_NE(stat(listener_.socketPath().c_str(), &st), 0) << "the socket stayed";
  EXPECT_FALSE(hx5::PostToNamedWindow(kWindowName, 0x7F00, 0, 0)) << "no window listens";
}

TEST_F(SessionBusTest, AStaleSocketIsReplacedAndAnythingElseAtItsPlaceRefused) {
  ASSERT_TRUE(Listen());
  const std::string path = listener_.socketPath();
  {
    // A listener that ended without removing its socket.
    hx5::NamedWindowListener stale;
    ASSERT_TRUE(stale.Start(kWindowName, window_.Handle(), hx5::IsPrivilegedUser));
  }
  listener_.Stop();
  // Stop has freed the path, so a plain file can take its place. The next start has to fail there,
  // as only a socket may be replaced.
  hx5test::WriteFileText(path, "not a socket");
  EXPECT_FALSE(Listen());
  EXPECT_NE(temp_.DiagLogText().find("is no socket"), std::string::npos);
}

TEST_F(SessionBusTest, MessagesCarryTheSendersUserAndPrivilegeFromTheKernel) {
  ASSERT_TRUE(Listen());
  struct Case {
    std::uint32_t uid;
    bool privileged;
  };
  // Only root can switch to another uid, so without it the single case is the user running the
  // test.
  std::vector<Case> cases = {{geteuid(), geteuid() == 0}};
  if (geteuid() == 0) cases.push_back({kNobody, false});

  std::size_t expected = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uid);
    unsigned char bytes[hx5::kBusDatagramSize];
    // The four words are the magic, the message, wParam and lParam. The last is read as signed, so
    // 0xFFFFFFFF arrives as -1.
    const std::uint32_t words[] = {hx5::kBusMagic, 0x7F00, 5, 0xFFFFFFFF};
    std::memcpy(bytes, words, sizeof bytes);  // little-endian host
    ASSERT_TRUE(SendAs(c.uid, listener_.socketPath(), bytes, sizeof bytes));
    const auto seen = WaitForMessages(++expected);
    ASSERT_EQ(seen.size(), expected);
    const hx5::WindowMessage& m = seen.back();
    EXPECT_EQ(m.message, 0x7F00u);
    EXPECT_EQ(m.wParam, 5u);
    EXPECT_EQ(m.lParam, -1);
    EXPECT_TRUE(m.origin.otherProcess);
    EXPECT_EQ(m.origin.uid, c.uid);
    EXPECT_EQ(m.origin.privileged, c.privileged);
  }
}

TEST_F(SessionBusTest, MalformedDatagramsAreDroppedWithALogLineEach) {
  ASSERT_TRUE(Listen());
  // The fifth word is there for the 20-byte case, which is too long; 12 and 0 bytes are too short.
  // badMagic has the right size and fails on its first word alone. The valid sends below use only
  // the first kBusDatagramSize bytes of good.
  const std::uint32_t good[] = {hx5::kBusMagic, 0x7F00, 0, 0, 0};
  const std::uint32_t badMagic[] = {0x12345678, 0x7F00, 0, 0};
  struct Case {
    const void* bytes;
    std::size_t size;
  };
  const Case cases[] = {{good, 12}, {good, 0}, {badMagic, 16}, {good, 20}};
  const std::string uid = std::to_string(geteuid());
  std::size_t taken = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    hx5::ResetDiagLogLimits();  // a line for each, though all come from one user
    ASSERT_TRUE(hx5::SendBusDatagram(kWindowName, c.bytes, c.size));
    // A good one after it: once it is in, the bad one was looked at.
    ASSERT_TRUE(SendAs(geteuid(), listener_.socketPath(), good, hx5::kBusDatagramSize));
    const auto seen = WaitForMessages(++taken);
    ASSERT_EQ(seen.size(), taken);
    EXPECT_EQ(seen.back().message, 0x7F00u);
    EXPECT_EQ(LogCount("malformed datagram (" + std::to_string(c.size) + " bytes) from uid " + uid),
              1u)
        << temp_.DiagLogText();
  }
  // The total equals the number of bad datagrams, so the good ones between them added no such
  // line.
  EXPECT_EQ(LogCount("malformed datagram"), std::size(cases));
}

// Every user that can reach the socket could fill the disk with lines.
TEST_F(SessionBusTest, AFloodOfMalformedDatagramsGivesOneLinePerSender) {
  ASSERT_TRUE(Listen());
  const std::uint32_t badMagic[] = {0x12345678, 0x7F00, 0, 0};
  const std::uint32_t good[] = {hx5::kBusMagic, 2133, 0, 0};
  std::vector<std::uint32_t> senders = {geteuid()};
  if (geteuid() == 0) senders.push_back(kNobody);
  for (const std::uint32_t uid : senders) {
    ASSERT_TRUE(SendAs(uid, listener_.socketPath(), badMagic, sizeof badMagic, 10000));
  }
  ASSERT_TRUE(SendAs(geteuid(), listener_.socketPath(), good, sizeof good));
  ASSERT_TRUE(WaitForLast(2133));
  // The marker is the only message in the window: none of the malformed datagrams got through.
  EXPECT_EQ(window_.Taken().size(), 1u);
  for (const std::uint32_t uid : senders) {
    // The blank after the uid keeps a longer number that begins with the same digits from
    // matching.
    EXPECT_EQ(LogCount("malformed datagram (16 bytes) from uid " + std::to_string(uid) + " "), 1u)
        << uid;
  }
  EXPECT_EQ(LogCount("\n"), senders.size()) << temp_.DiagLogText();
}

TEST_F(SessionBusTest, AWindowThatTakesNoMoreGivesOneLinePerSender) {
  ASSERT_TRUE(Listen());
  // The window's thread takes nothing meanwhile: its queue fills at 10,000.
  const std::uint32_t good[] = {hx5::kBusMagic, 0x1234, 0, 0};
  // 500 more than the queue holds, sent while this thread waits for the child and takes nothing
  // out.
  ASSERT_TRUE(SendAs(geteuid(), listener_.socketPath(), good, sizeof good, 10500));
  ASSERT_GE(WaitForMessages(10000).size(), 10000u);
  // The marker comes after the last of them.
  const std::uint32_t last[] = {hx5::kBusMagic, 2133, 0, 0};
  ASSERT_TRUE(SendAs(geteuid(), listener_.socketPath(), last, sizeof last));
  // Running the loop has made room in the queue again, so the marker gets in.
  ASSERT_TRUE(WaitForLast(2133));
  // The marker is counted too, so a total below 10,500 means that messages were dropped, and the
  // single log line stands for all of them.
  EXPECT_LT(window_.Taken().size(), 10500u);
  EXPECT_EQ(LogCount("window gone or busy; message 0x1234 from uid " + std::to_string(geteuid())),
            1u);
  EXPECT_EQ(LogCount("\n"), 1u) << temp_.DiagLogText();
}

}  // namespace

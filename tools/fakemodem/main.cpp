// A modem on a pty for tests: prints the pty's device path, then answers
// each line it receives (ended by CR or LF) as a script says, and records
// every line in a file.
//
//   fakemodem [--record FILE] [--answer 'LINE=REPLY']... [--default REPLY]
//             [--delay MS]
//
// REPLY is OK or BUSY (echo, then "\r\nOK\r\n" or "\r\nBUSY\r\n"), ECHO
// (echo only) or SILENT (nothing). The echo is the line with the CR or LF
// that ended it, as a modem echoes what it is sent; the answer follows in a
// write of its own --delay ms later (default 400), since a caller reading
// every 250 ms must see it apart from the echo. Lines without an --answer
// get --default (default OK). Ends on SIGTERM or at the end of stdin.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <string>

namespace {

enum class Reply { kOk, kBusy, kEcho, kSilent };

struct Options {
  std::string recordPath;
  std::map<std::string, Reply> answers;
  Reply fallback = Reply::kOk;
  int delayMs = 400;
};

struct Pending {
  std::uint64_t dueMs;
  std::string bytes;
};

volatile sig_atomic_t stopRequested = 0;

void OnSigterm(int) { stopRequested = 1; }

std::uint64_t NowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000 +
         static_cast<std::uint64_t>(ts.tv_nsec) / 1000000;
}

bool ParseReply(const std::string& text, Reply* reply) {
  if (text == "OK")
    *reply = Reply::kOk;
  else if (text == "BUSY")
    *reply = Reply::kBusy;
  else if (text == "ECHO")
    *reply = Reply::kEcho;
  else if (text == "SILENT")
    *reply = Reply::kSilent;
  else
    return false;
  return true;
}

bool ParseOptions(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (i + 1 >= argc) return false;
    const std::string value = argv[++i];
    if (flag == "--record") {
      options->recordPath = value;
    } else if (flag == "--answer") {
      const std::size_t equals = value.rfind('=');
      if (equals == std::string::npos) return false;
      Reply reply;
      if (!ParseReply(value.substr(equals + 1), &reply)) return false;
      options->answers[value.substr(0, equals)] = reply;
    } else if (flag == "--default") {
      if (!ParseReply(value, &options->fallback)) return false;
    } else if (flag == "--delay") {
      options->delayMs = std::atoi(value.c_str());
      if (options->delayMs < 0) return false;
    } else {
      return false;
    }
  }
  return true;
}

bool WriteAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    done += static_cast<std::size_t>(put);
  }
  return true;
}

class FakeModem {
 public:
  FakeModem(const Options& options, int master, int record)
      : options_(options), master_(master), record_(record) {}

  // Takes bytes from the line; answers each complete line.
  void Receive(const char* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
      const char c = data[i];
      if (c != '\r' && c != '\n') {
        line_ += c;
        continue;
      }
      // The LF of a CR LF pair ends no line of its own.
      if (!line_.empty()) Answer(line_, c);
      line_.clear();
    }
  }

  // Sends the answers that are due; the time until the next one, or -1.
  int SendDue() {
    const std::uint64_t now = NowMs();
    while (!pending_.empty() && pending_.front().dueMs <= now) {
      WriteAll(master_, pending_.front().bytes);
      pending_.pop_front();
    }
    if (pending_.empty()) return -1;
    return static_cast<int>(pending_.front().dueMs - now);
  }

 private:
  void Answer(const std::string& line, char ending) {
    if (record_ >= 0) WriteAll(record_, line + "\n");
    const auto found = options_.answers.find(line);
    const Reply reply = found != options_.answers.end() ? found->second : options_.fallback;
    if (reply == Reply::kSilent) return;
    WriteAll(master_, line + ending);
    if (reply == Reply::kEcho) return;
    // Answers keep their order and their distance from each echo.
    std::uint64_t due = NowMs() + static_cast<std::uint64_t>(options_.delayMs);
    if (!pending_.empty() && pending_.back().dueMs > due) due = pending_.back().dueMs;
    pending_.push_back({due, reply == Reply::kOk ? "\r\nOK\r\n" : "\r\nBUSY\r\n"});
  }

  const Options& options_;
  int master_;
  int record_;
  std::string line_;
  std::deque<Pending> pending_;
};

int OpenPty(std::string* slavePath, int* slave) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return -1;
  const char* name = ptsname(master);
  if (name == nullptr) return -1;
  *slavePath = name;
  // Held open by us, so the line stays up while callers open and close it.
  *slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (*slave < 0) return -1;
  termios t;
  if (tcgetattr(*slave, &t) == 0) {
    cfmakeraw(&t);
    tcsetattr(*slave, TCSANOW, &t);
  }
  return master;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, &options)) {
    std::fprintf(stderr,
                 "usage: fakemodem [--record FILE] [--answer 'LINE=OK|BUSY|ECHO|SILENT']... "
                 "[--default OK|BUSY|ECHO|SILENT] [--delay MS]\n");
    return 2;
  }

  struct sigaction action {};
  action.sa_handler = OnSigterm;
  sigaction(SIGTERM, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);

  int record = -1;
  if (!options.recordPath.empty()) {
    record = open(options.recordPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (record < 0) {
      std::fprintf(stderr, "fakemodem: %s: %s\n", options.recordPath.c_str(), std::strerror(errno));
      return 1;
    }
  }

  std::string slavePath;
  int slave = -1;
  const int master = OpenPty(&slavePath, &slave);
  if (master < 0) {
    std::fprintf(stderr, "fakemodem: no pty: %s\n", std::strerror(errno));
    return 1;
  }
  std::printf("%s\n", slavePath.c_str());
  std::fflush(stdout);

  FakeModem modem(options, master, record);
  bool stdinOpen = true;
  while (stopRequested == 0 && stdinOpen) {
    pollfd fds[2] = {{master, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    const int ready = poll(fds, 2, modem.SendDue());
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents & POLLIN) {
      char buffer[4096];
      const ssize_t got = read(master, buffer, sizeof buffer);
      if (got > 0) modem.Receive(buffer, static_cast<std::size_t>(got));
    }
    if (fds[1].revents & (POLLNVAL | POLLERR)) {
      stdinOpen = false;
    } else if (fds[1].revents & (POLLIN | POLLHUP)) {
      char buffer[256];
      const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
      if (got == 0 || (got < 0 && errno != EINTR)) stdinOpen = false;
    }
  }
  close(slave);
  close(master);
  if (record >= 0) close(record);
  return 0;
}

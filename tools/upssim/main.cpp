// A UPS on a pty speaking the UPS side of the XCP block protocol, for the
// UPS link's tests and for running the service without a UPS.
//
//   upssim (--link PATH | --master-fd N) [--baud RATE] [--offer RATE,...]
//          [--block-gap MS] [--log FILE] [--control SOCKET]
//
// --link makes a pty and a symlink PATH to its slave; --master-fd serves the
// master of a pty the caller made, so a test can restart the simulator on
// the same port. The UPS answers only while the slave is set to its rate
// (--baud, default 9600); --offer lists the rates it reports for the switch
// (default: its own); --block-gap makes it pause between the blocks of one
// answer, as some UPSs do. Each accepted frame is logged in hex, one a line.
// --control takes scripted changes, one command per datagram (see
// control_command.h); a sender with an address gets "ok" or the error back.
// Prints the slave's path and runs until SIGTERM or SIGINT.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/xcp_frame.h"
#include "tools/upssim/control_command.h"
#include "tools/upssim/ups_model.h"

namespace {

using upssim::Bytes;

// A frame left unfinished this long is noise.
constexpr int kPartialFrameMs = 500;
constexpr int kPollMs = 50;
// The link sends no longer request; a longer length byte is noise.
constexpr std::size_t kMaxRequestData = 32;

volatile sig_atomic_t stopRequested = 0;
void OnStop(int) { stopRequested = 1; }

struct Options {
  std::string linkPath;
  int masterFd = -1;
  std::uint32_t baud = 9600;
  std::vector<std::uint16_t> offer;
  std::uint32_t blockGapMs = 0;
  std::string logPath;
  std::string controlPath;
};

struct RateCode {
  std::uint32_t baud;
  speed_t speed;
};
constexpr RateCode kRates[] = {{300, B300},     {600, B600},     {1200, B1200},
                               {2400, B2400},   {4800, B4800},   {9600, B9600},
                               {19200, B19200}, {38400, B38400}, {57600, B57600}};

// The rate the slave side is set to; 0 when unknown.
std::uint32_t LineRate(int master) {
  termios t;
  if (tcgetattr(master, &t) != 0) return 0;
  const speed_t speed = cfgetospeed(&t);
  for (const RateCode& rate : kRates)
    if (rate.speed == speed) return rate.baud;
  return 0;
}

bool ParseRate(const char* text, std::uint32_t* baud) {
  char* end = nullptr;
  const unsigned long value = std::strtoul(text, &end, 10);
  if (*end != '\0') return false;
  for (const RateCode& rate : kRates) {
    if (rate.baud == value) {
      *baud = rate.baud;
      return true;
    }
  }
  return false;
}

bool ParseOptions(int argc, char** argv, Options* options) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    const char* value = argv[i + 1];
    if (flag == "--link") {
      options->linkPath = value;
    } else if (flag == "--master-fd") {
      char* end = nullptr;
      const long fd = std::strtol(value, &end, 10);
      if (*end != '\0' || fd < 0 || fd > 65535) return false;
      options->masterFd = static_cast<int>(fd);
    } else if (flag == "--baud") {
      if (!ParseRate(value, &options->baud)) return false;
    } else if (flag == "--offer") {
      std::string list = value;
      for (std::size_t at = 0; at <= list.size();) {
        const std::size_t comma = std::min(list.find(',', at), list.size());
        // Any u16 is taken, rates no port can set too: a UPS may offer them.
        char* end = nullptr;
        const std::string word = list.substr(at, comma - at);
        const unsigned long rate = std::strtoul(word.c_str(), &end, 10);
        if (word.empty() || *end != '\0' || rate == 0 || rate > 0xFFFF) return false;
        options->offer.push_back(static_cast<std::uint16_t>(rate));
        at = comma + 1;
      }
    } else if (flag == "--block-gap") {
      char* end = nullptr;
      const unsigned long gap = std::strtoul(value, &end, 10);
      if (*value == '\0' || *end != '\0' || gap > upssim::kMaxBlockGapMs) return false;
      options->blockGapMs = static_cast<std::uint32_t>(gap);
    } else if (flag == "--log") {
      options->logPath = value;
    } else if (flag == "--control") {
      options->controlPath = value;
    } else {
      return false;
    }
  }
  return (argc % 2) == 1 && (options->linkPath.empty() != (options->masterFd < 0));
}

int MakePty(const std::string& linkPath, std::string* slavePath) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return -1;
  *slavePath = ptsname(master);
  unlink(linkPath.c_str());
  if (symlink(slavePath->c_str(), linkPath.c_str()) != 0) {
    close(master);
    return -1;
  }
  return master;
}

int OpenControl(const std::string& path) {
  sockaddr_un address{};
  if (path.size() >= sizeof address.sun_path) return -1;
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  unlink(path.c_str());
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

void ServeControl(int fd, upssim::UpsModel& ups) {
  char buffer[1024];
  sockaddr_un from{};
  socklen_t fromSize = sizeof from;
  const ssize_t got = recvfrom(fd, buffer, sizeof buffer - 1, MSG_DONTWAIT,
                               reinterpret_cast<sockaddr*>(&from), &fromSize);
  if (got < 0) return;
  std::string line(buffer, static_cast<std::size_t>(got));
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  const std::string error = upssim::ApplyControl(ups, line);
  if (!error.empty()) std::fprintf(stderr, "upssim: control \"%s\": %s\n", line.c_str(), error.c_str());
  if (fromSize > sizeof(sa_family_t)) {
    const std::string answer = error.empty() ? "ok" : "error: " + error;
    sendto(fd, answer.data(), answer.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from),
           fromSize);
  }
}

void LogFrame(std::FILE* log, const Bytes& frame) {
  if (!log) return;
  for (std::size_t i = 0; i < frame.size(); ++i)
    std::fprintf(log, i == 0 ? "%02X" : " %02X", frame[i]);
  std::fputc('\n', log);
  std::fflush(log);
}

bool WriteAll(int fd, const Bytes& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
    if (put > 0) {
      done += static_cast<std::size_t>(put);
    } else if (put < 0 && errno == EINTR) {
      continue;
    } else if (put < 0 && errno == EAGAIN) {
      pollfd p{fd, POLLOUT, 0};
      if (poll(&p, 1, 1000) <= 0) return false;  // nobody reads the line
    } else {
      return false;
    }
  }
  return true;
}

// The answer block by block, pausing gapMs before each block after the
// first. Requests that come meanwhile wait in the line, as with a UPS busy
// sending.
bool WriteAnswer(int fd, const upssim::Reply& reply, std::uint32_t gapMs) {
  if (gapMs == 0) return WriteAll(fd, reply.bytes);
  std::size_t from = 0;
  for (std::size_t at : reply.blockBreaks) {
    if (!WriteAll(fd, Bytes(reply.bytes.begin() + static_cast<std::ptrdiff_t>(from),
                            reply.bytes.begin() + static_cast<std::ptrdiff_t>(at)))) {
      return false;
    }
    poll(nullptr, 0, static_cast<int>(gapMs));
    from = at;
  }
  return WriteAll(fd, Bytes(reply.bytes.begin() + static_cast<std::ptrdiff_t>(from), reply.bytes.end()));
}

// Input queued before the simulator started belongs to no request of its.
void DiscardQueuedInput(int master) {
  tcflush(master, TCIFLUSH);
  std::uint8_t buffer[256];
  while (read(master, buffer, sizeof buffer) > 0) {
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, &options)) {
    std::fprintf(stderr,
                 "usage: upssim (--link PATH | --master-fd N) [--baud RATE] [--offer RATE,...] "
                 "[--block-gap MS] [--log FILE] [--control SOCKET]\n");
    return 2;
  }
  std::FILE* log = nullptr;
  if (!options.logPath.empty()) {
    log = std::fopen(options.logPath.c_str(), "ae");
    if (!log) {
      std::fprintf(stderr, "upssim: cannot open %s: %s\n", options.logPath.c_str(), strerror(errno));
      return 1;
    }
  }
  int control = -1;
  if (!options.controlPath.empty()) {
    control = OpenControl(options.controlPath);
    if (control < 0) {
      std::fprintf(stderr, "upssim: cannot bind %s: %s\n", options.controlPath.c_str(),
                   strerror(errno));
      return 1;
    }
  }

  std::string slavePath;
  int master = options.masterFd;
  if (master < 0) {
    master = MakePty(options.linkPath, &slavePath);
    if (master < 0) {
      std::fprintf(stderr, "upssim: cannot make the pty: %s\n", strerror(errno));
      return 1;
    }
  } else {
    const char* name = ptsname(master);
    if (!name) {
      std::fprintf(stderr, "upssim: descriptor %d is not a pty master\n", master);
      return 1;
    }
    slavePath = name;
  }
  // Held open so the line stays up while the link closes and reopens it.
  const int slave = open(slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave >= 0 && options.masterFd < 0) {
    // A fresh pty echoes: our answers would come back as input.
    termios t;
    if (tcgetattr(slave, &t) == 0) {
      cfmakeraw(&t);
      tcsetattr(slave, TCSANOW, &t);
    }
  }
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  DiscardQueuedInput(master);

  struct sigaction action{};
  action.sa_handler = OnStop;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);

  upssim::UpsModel ups(options.baud);
  if (!options.offer.empty()) ups.state.offeredRates = options.offer;
  ups.faults.blockGapMs = options.blockGapMs;
  Bytes pending;  // line bytes not yet taken as a request or noise
  std::printf("%s\n", slavePath.c_str());
  std::fflush(stdout);

  int quietMs = 0;
  while (!stopRequested) {
    pollfd fds[2] = {{master, POLLIN, 0}, {control, POLLIN, 0}};
    const int ready = poll(fds, control >= 0 ? 2 : 1, kPollMs);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (control >= 0 && (fds[1].revents & POLLIN)) ServeControl(control, ups);
    if (!(fds[0].revents & (POLLIN | POLLHUP))) {
      quietMs += kPollMs;
      if (quietMs >= kPartialFrameMs && !pending.empty()) pending.clear();
      continue;
    }
    quietMs = 0;
    std::uint8_t buffer[512];
    const ssize_t got = read(master, buffer, sizeof buffer);
    if (got <= 0) {
      // The slave is not open anywhere (we could not hold it): wait for it.
      if (got < 0 && errno != EAGAIN && errno != EINTR) poll(nullptr, 0, kPollMs);
      continue;
    }
    // Bytes sent at another rate are noise to this UPS.
    if (LineRate(master) != ups.baud()) {
      pending.clear();
      continue;
    }
    pending.insert(pending.end(), buffer, buffer + got);
    for (;;) {
      const hx5::xcp::ScannedRequest scan = hx5::xcp::ScanRequest(pending, kMaxRequestData);
      pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(scan.consumed));
      if (scan.result == hx5::xcp::RequestScan::kNeedMore) break;
      if (scan.result != hx5::xcp::RequestScan::kFrame) continue;
      const upssim::Request request{scan.command, scan.data};
      LogFrame(log, hx5::xcp::BuildRequest(request.command, request.data));
      const upssim::Reply reply = ups.Answer(request);
      if (!reply.bytes.empty() && !WriteAnswer(master, reply, ups.faults.blockGapMs))
        std::fprintf(stderr, "upssim: the answer could not be sent\n");
    }
  }

  if (log) std::fclose(log);
  if (control >= 0) {
    close(control);
    unlink(options.controlPath.c_str());
  }
  if (!options.linkPath.empty()) unlink(options.linkPath.c_str());
  if (slave >= 0) close(slave);
  close(master);
  return 0;
}

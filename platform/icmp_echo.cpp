/*
 * Probes a host with ICMP echo requests over one raw socket, sending the next only after the
 * previous one went a full wait unanswered. PingHost builds each packet with EchoRequest and
 * passes each one received to IsAnswerTo, which strips the IPv4 header through IcmpOf and checks
 * checksum, type and identifier. The sequence number is not compared, so a late reply to the first
 * request still counts while the second is awaited. The first socket error ends the test.
 */
#include "platform/icmp_echo.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/diag_log.h"
#include "platform/ready_wait.h"

namespace hx5 {

namespace {

constexpr std::uint8_t kEchoReply = 0;
constexpr std::uint8_t kEcho = 8;
constexpr std::uint8_t kTimeExceeded = 11;
constexpr std::size_t kIcmpHeader = 8;

// The Internet checksum: the complement of the sum of big-endian 16-bit words, with carries added
// back in. Bytes 08 00 00 00 sum to 0x0800 and give 0xF7FF; with that stored in the last two bytes
// the sum is 0xFFFF and the result 0, which is how IsAnswerTo verifies a message.
std::uint16_t Checksum(std::string_view data) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
    sum += static_cast<std::uint8_t>(data[i]) << 8 | static_cast<std::uint8_t>(data[i + 1]);
  }
  if (data.size() % 2 != 0) sum += static_cast<std::uint8_t>(data.back()) << 8;
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

std::uint16_t Read16(std::string_view data, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(data[at]) << 8 |
                                    static_cast<std::uint8_t>(data[at + 1]));
}

// The ICMP message inside an IPv4 packet; empty when the packet is not
// one.
std::string_view IcmpOf(std::string_view packet) {
  if (packet.size() < 20 || (static_cast<std::uint8_t>(packet[0]) >> 4) != 4) return {};
  // The low four bits count 4-byte words: 0x45 gives 5 * 4 = 20 bytes, and header options make it
  // more.
  const std::size_t headerLength = (static_cast<std::uint8_t>(packet[0]) & 0x0F) * 4u;
  // A non-empty result thus holds a whole ICMP header, which lets IsAnswerTo read the type and
  // identifier without further length checks.
  if (headerLength < 20 || packet.size() < headerLength + kIcmpHeader) return {};
  if (static_cast<std::uint8_t>(packet[9]) != IPPROTO_ICMP) return {};
  return packet.substr(headerLength);
}

}  // namespace

std::string EchoRequest(std::uint16_t identifier, std::uint16_t sequence, std::uint32_t tick) {
  std::string request(kEchoRequestSize, 'Y');
  request[0] = static_cast<char>(kEcho);
  request[1] = 0;
  // The checksum covers its own field, which must be zero while the sum is formed.
  request[2] = request[3] = 0;
  request[4] = static_cast<char>(identifier >> 8);
  request[5] = static_cast<char>(identifier);
  request[6] = static_cast<char>(sequence >> 8);
  request[7] = static_cast<char>(sequence);
  std::memcpy(&request[8], &tick, sizeof tick);
  const std::uint16_t sum = Checksum(request);
  request[2] = static_cast<char>(sum >> 8);
  request[3] = static_cast<char>(sum);
  return request;
}

bool IsAnswerTo(std::string_view packet, std::uint16_t identifier) {
  const std::string_view icmp = IcmpOf(packet);
  if (icmp.empty() || Checksum(icmp) != 0) return false;
  const auto type = static_cast<std::uint8_t>(icmp[0]);
  if (type == kEchoReply) return Read16(icmp, 4) == identifier;
  if (type == kTimeExceeded) {
    // It quotes the header of the packet that ran out of hops: count it
    // only when that was one of our echo requests.
    const std::string_view quoted = IcmpOf(icmp.substr(kIcmpHeader));
    return !quoted.empty() && static_cast<std::uint8_t>(quoted[0]) == kEcho && Read16(quoted, 4) == identifier;
  }
  return false;
}

bool PingHost(const std::string& dottedAddress) {
  sockaddr_in target{};
  target.sin_family = AF_INET;
  if (inet_pton(AF_INET, dottedAddress.c_str(), &target.sin_addr) != 1) return false;

  const int fd = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
  if (fd < 0) {
    DiagLogf(Severity::kError, "echo test of %s: raw ICMP socket: %s", dottedAddress.c_str(),
             std::strerror(errno));
    return false;
  }
  const timeval limit{kEchoWaitMs / 1000, (kEchoWaitMs % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);

  // The low 16 bits of the thread id, so that tests running at once in different threads normally
  // do not take each other's replies.
  const auto identifier = static_cast<std::uint16_t>(gettid());
  bool answered = false;
  int failure = 0;  // errno of a send or receive error
  for (int sequence = 0; sequence < kEchoRequests && !answered && failure == 0; ++sequence) {
    const std::string request =
        EchoRequest(identifier, static_cast<std::uint16_t>(sequence), static_cast<std::uint32_t>(Deadline::NowMs()));
    if (sendto(fd, request.data(), request.size(), 0, reinterpret_cast<const sockaddr*>(&target),
               sizeof target) < 0) {
      failure = errno;
      break;
    }
    // Every ICMP packet of the host reaches a raw socket (on loopback our
    // own request too); wait on until ours is answered or the second ends.
    const Deadline deadline = Deadline::In(kEchoWaitMs);
    // The deadline is set once per request, so unrelated packets and retries use up the wait
    // instead of extending it.
    for (;;) {
      const int waited = WaitReady(fd, POLLIN, deadline);
      if (waited == ETIMEDOUT) break;
      if (waited != 0) {
        failure = waited;
        break;
      }
      char packet[1500];
      const ssize_t got = recv(fd, packet, sizeof packet, MSG_DONTWAIT);
      if (got < 0) {
        // Readiness does not guarantee a packet; these errors go back to waiting until the
        // deadline.
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
        failure = errno;
        break;
      }
      if (IsAnswerTo(std::string_view(packet, static_cast<std::size_t>(got)), identifier)) {
        answered = true;
        break;
      }
    }
  }
  if (failure != 0) {
    DiagLogf(Severity::kWarning, "echo test of %s: %s", dottedAddress.c_str(), std::strerror(failure));
  }
  close(fd);
  return answered;
}

}  // namespace hx5

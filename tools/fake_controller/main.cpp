// fake-controller: a controller's service as far as a member's removal
// needs it, for tests and by hand. It binds one address and port, prints
// every datagram that comes, and answers the telegrams it is told to
// answer: the request itself, addressee and sender swapped, with the
// chosen result byte. Telegrams without a rule get no answer, so a
// controller that stays silent is the default.
//
//   fake-controller --bind ADDRESS:PORT [--answer ID=RESULT]... [--delay ID=MS]...
//                   [--for MS]
//
// Output, one line each, flushed at once:
//   bound ADDRESS:PORT
//   recv id=N result=N from=ADDRESS:PORT length=N hex=HEX   (the whole datagram)
//   sent id=N result=N to=ADDRESS:PORT
// It runs until --for has passed, or until a signal ends it.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <thread>  // also the clocks: <chrono> itself does not compile for CP932
#include <vector>

#include "common/telegram_header.h"
#include "platform/ipv4_subnet.h"
#include "platform/time_source.h"
#include "platform/udp_socket.h"

namespace {

namespace tg = hx5::telegram;

std::optional<unsigned long> Number(const std::string& text, unsigned long max) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const unsigned long value = std::strtoul(text.c_str(), &end, 0);
  if (*end != '\0' || value > max) return std::nullopt;
  return value;
}

// "ID=VALUE"
bool Rule(const std::string& text, unsigned long maxValue, std::map<std::uint8_t, unsigned long>& rules) {
  const std::size_t equals = text.find('=');
  if (equals == std::string::npos) return false;
  const auto id = Number(text.substr(0, equals), 255);
  const auto value = Number(text.substr(equals + 1), maxValue);
  if (!id || !value) return false;
  rules[static_cast<std::uint8_t>(*id)] = *value;
  return true;
}

std::string Hex(const std::vector<std::uint8_t>& bytes) {
  std::string text;
  char digits[3];
  for (std::uint8_t b : bytes) {
    std::snprintf(digits, sizeof digits, "%02X", b);
    text += digits;
  }
  return text;
}

// The reply a controller's service gives: the request with addressee and
// sender swapped and the result in byte 1.
std::vector<std::uint8_t> Reply(std::vector<std::uint8_t> request, std::uint8_t result) {
  std::uint8_t* b = request.data();
  b[tg::kResultOffset] = result;
  std::uint8_t text[tg::kTextSize];
  std::memcpy(text, b + tg::kAddresseeTextOffset, tg::kTextSize);
  std::memcpy(b + tg::kAddresseeTextOffset, b + tg::kSenderTextOffset, tg::kTextSize);
  std::memcpy(b + tg::kSenderTextOffset, text, tg::kTextSize);
  const std::uint16_t addresseeKind = tg::ReadU16(b, tg::kAddresseeKindOffset);
  tg::WriteU16(b, tg::kAddresseeKindOffset, tg::ReadU16(b, tg::kSenderKindOffset));
  tg::WriteU16(b, tg::kSenderKindOffset, addresseeKind);
  std::swap(b[tg::kAddresseeFormOffset], b[tg::kSenderFormOffset]);
  return request;
}

int Usage() {
  std::fprintf(stderr,
               "usage: fake-controller --bind ADDRESS:PORT [--answer ID=RESULT]... "
               "[--delay ID=MS]... [--for MS]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::uint32_t> address;
  std::uint16_t port = 0;
  std::map<std::uint8_t, unsigned long> answers;
  std::map<std::uint8_t, unsigned long> delays;
  std::optional<unsigned long> runFor;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return Usage();
    const std::string value = argv[++i];
    if (arg == "--bind") {
      const std::size_t colon = value.find(':');
      address = hx5::ParseDottedIpv4(value.substr(0, colon));
      const auto number = colon == std::string::npos ? std::nullopt : Number(value.substr(colon + 1), 65535);
      if (!address || !number) return Usage();
      port = static_cast<std::uint16_t>(*number);
    } else if (arg == "--answer") {
      if (!Rule(value, 255, answers)) return Usage();
    } else if (arg == "--delay") {
      if (!Rule(value, 600000, delays)) return Usage();
    } else if (arg == "--for") {
      runFor = Number(value, 0xFFFFFFFFul);
      if (!runFor) return Usage();
    } else {
      return Usage();
    }
  }
  if (!address) return Usage();

  hx5::UdpSocket socket;
  if (const int error = socket.Open(port, *address); error != 0) {
    std::fprintf(stderr, "fake-controller: bind: %s\n", std::strerror(error));
    return 1;
  }
  std::printf("bound %s:%u\n", hx5::DottedIpv4(*address).c_str(), static_cast<unsigned>(socket.LocalPort()));
  std::fflush(stdout);

  using Clock = std::chrono::steady_clock;
  const auto end = runFor ? Clock::now() + std::chrono::milliseconds(*runFor) : Clock::time_point::max();
  std::vector<std::uint8_t> buffer(65536);
  for (;;) {
    hx5::UdpSocket::Received info;
    if (socket.Receive(buffer.data(), buffer.size(), info) != 0) {
      std::uint32_t waitMs = hx5::INFINITE;
      if (runFor) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0) break;
        waitMs = static_cast<std::uint32_t>(left);
      }
      socket.WaitReadable(waitMs);
      continue;
    }
    const std::vector<std::uint8_t> datagram(buffer.begin(), buffer.begin() + static_cast<long>(info.length));
    const std::string from = hx5::DottedIpv4(info.source) + ":" + std::to_string(info.sourcePort);
    const unsigned id = datagram.size() > tg::kIdOffset ? datagram[tg::kIdOffset] : 0u;
    std::printf("recv id=%u result=%u from=%s length=%zu hex=%s\n", id,
                datagram.size() > tg::kResultOffset ? datagram[tg::kResultOffset] : 0u, from.c_str(),
                info.fullLength, Hex(datagram).c_str());
    std::fflush(stdout);
    const auto answer = answers.find(static_cast<std::uint8_t>(id));
    if (datagram.size() < tg::kHeaderSize || datagram[tg::kMarkerOffset] != tg::kMarker ||
        answer == answers.end()) {
      continue;
    }
    if (const auto delay = delays.find(static_cast<std::uint8_t>(id)); delay != delays.end()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(delay->second));
    }
    const auto reply = Reply(datagram, static_cast<std::uint8_t>(answer->second));
    if (socket.SendTo(info.source, info.sourcePort, reply.data(), reply.size()) == static_cast<long>(reply.size())) {
      std::printf("sent id=%u result=%lu to=%s\n", id, answer->second, from.c_str());
    } else {
      std::printf("error: reply to %s not sent\n", from.c_str());
    }
    std::fflush(stdout);
  }
  return 0;
}

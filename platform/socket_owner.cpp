#include "platform/socket_owner.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <array>
#include <charconv>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace hx5 {

namespace {

// How well a table row's local address stands for 127.0.0.1; lower wins.
enum Rank { kExact = 0, kWildcard = 1, kMapped6 = 2, kWildcard6 = 3, kNoMatch = 4 };

bool ParseHex(std::string_view text, std::uint32_t& value) {
  if (text.empty()) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  return error == std::errc() && end == text.data() + text.size();
}

std::vector<std::string_view> SplitFields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    const std::size_t start = at;
    while (at < line.size() && line[at] != ' ' && line[at] != '\t') ++at;
    if (at > start) fields.push_back(line.substr(start, at - start));
  }
  return fields;
}

// The kernel writes each 32-bit word of an address as the number its bytes
// make in memory, so a word read back compares equal to the same word of a
// struct in network order.
std::array<std::uint32_t, 4> Words6(const in6_addr& address) {
  std::array<std::uint32_t, 4> words{};
  std::memcpy(words.data(), &address, sizeof address);
  return words;
}

Rank RankAddress(std::string_view hex, bool ipv6) {
  if (!ipv6) {
    std::uint32_t word = 0;
    if (hex.size() != 8 || !ParseHex(hex, word)) return kNoMatch;
    if (word == htonl(INADDR_LOOPBACK)) return kExact;
    if (word == htonl(INADDR_ANY)) return kWildcard;
    return kNoMatch;
  }
  if (hex.size() != 32) return kNoMatch;
  std::array<std::uint32_t, 4> words{};
  for (std::size_t i = 0; i < 4; ++i) {
    if (!ParseHex(hex.substr(i * 8, 8), words[i])) return kNoMatch;
  }
  in6_addr mapped{};
  mapped.s6_addr[10] = 0xFF;
  mapped.s6_addr[11] = 0xFF;
  const std::uint32_t loopback = htonl(INADDR_LOOPBACK);
  std::memcpy(&mapped.s6_addr[12], &loopback, sizeof loopback);
  if (words == Words6(mapped)) return kMapped6;
  if (words == Words6(in6addr_any)) return kWildcard6;
  return kNoMatch;
}

struct Best {
  Rank rank = kNoMatch;
  UdpSocketEntry entry;
  bool ambiguous = false;
};

void Scan(std::string_view table, bool ipv6, std::uint16_t port, Best& best) {
  bool header = true;
  while (!table.empty()) {
    const std::size_t end = table.find('\n');
    const std::string_view line = table.substr(0, end);
    table = end == std::string_view::npos ? std::string_view() : table.substr(end + 1);
    if (header) {  // the column titles
      header = false;
      continue;
    }
    // sl local rem st tx:rx tr:when retrnsmt uid ...
    const std::vector<std::string_view> fields = SplitFields(line);
    if (fields.size() < 8) continue;
    const std::string_view local = fields[1];
    const std::size_t colon = local.find(':');
    std::uint32_t localPort = 0;
    if (colon == std::string_view::npos || !ParseHex(local.substr(colon + 1), localPort) ||
        localPort != port) {
      continue;
    }
    const Rank rank = RankAddress(local.substr(0, colon), ipv6);
    if (rank == kNoMatch || rank > best.rank) continue;
    const std::string_view queues = fields[4];
    const std::size_t queueColon = queues.find(':');
    UdpSocketEntry entry;
    std::uint32_t uid = 0;
    if (queueColon == std::string_view::npos ||
        !ParseHex(queues.substr(queueColon + 1), entry.receiveQueueBytes)) {
      continue;
    }
    const std::string_view uidText = fields[7];
    const auto [uidEnd, uidError] =
        std::from_chars(uidText.data(), uidText.data() + uidText.size(), uid);
    if (uidError != std::errc() || uidEnd != uidText.data() + uidText.size()) continue;
    entry.uid = uid;
    if (rank < best.rank) {
      best = Best{rank, entry, false};
    } else if (entry.uid != best.entry.uid) {
      best.ambiguous = true;  // a port shared by sockets of different users
    } else if (entry.receiveQueueBytes > best.entry.receiveQueueBytes) {
      best.entry.receiveQueueBytes = entry.receiveQueueBytes;
    }
  }
}

std::string ReadProcFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

std::optional<UdpSocketEntry> FindLoopbackUdpSocketIn(std::string_view udpTable,
                                                      std::string_view udp6Table,
                                                      std::uint16_t port) {
  if (port == 0) return std::nullopt;
  Best best;
  Scan(udpTable, false, port, best);
  Scan(udp6Table, true, port, best);
  if (best.rank == kNoMatch || best.ambiguous) return std::nullopt;
  return best.entry;
}

std::optional<UdpSocketEntry> FindLoopbackUdpSocket(std::uint16_t port) {
  // The kernel hands its tables out a page at a time and finds its place
  // again by counting rows, so a socket made or closed meanwhile can push
  // another out of one reading: a socket not found is looked for again.
  constexpr int kReadings = 3;
  std::optional<UdpSocketEntry> entry;
  for (int reading = 0; reading < kReadings && !entry; ++reading) {
    entry = FindLoopbackUdpSocketIn(ReadProcFile("/proc/net/udp"), ReadProcFile("/proc/net/udp6"), port);
  }
  return entry;
}

std::optional<std::uint32_t> LoopbackUdpSocketOwner(std::uint16_t port) {
  const std::optional<UdpSocketEntry> entry = FindLoopbackUdpSocket(port);
  if (!entry) return std::nullopt;
  return entry->uid;
}

}  // namespace hx5

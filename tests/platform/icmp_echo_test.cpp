/*
 * Builds ICMP packets in memory and checks which of them count as an answer to one echo
 * identifier, then pings the loopback address for real. EchoRequest supplies the starting bytes,
 * WithType turns them into another message type with a valid checksum, and Ipv4 puts a header in
 * front. Error messages nest these steps, because they quote the packet that caused them.
 */
#include "platform/icmp_echo.h"

#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace hx5 {
namespace {

// An IPv4 packet around an ICMP message.
std::string Ipv4(const std::string& icmp) {
  std::string packet(20, '\0');
  // Version 4 with a header of five 32-bit words, which matches the 20 bytes allocated, so the
  // ICMP message starts at offset 20.
  packet[0] = 0x45;
  packet[9] = 1;  // ICMP
  return packet + icmp;
}

std::string WithType(std::string icmp, std::uint8_t type) {
  // Sets the type and recomputes the checksum.
  icmp[0] = static_cast<char>(type);
  // The checksum field lies inside the summed range and must be zero while the sum is taken.
  icmp[2] = icmp[3] = 0;
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i + 1 < icmp.size(); i += 2) {
    sum += static_cast<std::uint8_t>(icmp[i]) << 8 | static_cast<std::uint8_t>(icmp[i + 1]);
  }
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  // The casts keep only the low byte of each value: a sum of 0x1234 inverts to 0xFFFFEDCB and is
  // stored as 0xED, 0xCB.
  icmp[2] = static_cast<char>(~sum >> 8);
  icmp[3] = static_cast<char>(~sum);
  return icmp;
}

TEST(IcmpEchoTest, OnlyAnswersToOurRequestsCount) {
  const std::uint16_t ours = 0x1234;
  const std::string request = EchoRequest(ours, 1, 42);
  ASSERT_EQ(request.size(), kEchoRequestSize);
  const std::string reply = WithType(request, 0);
  std::string corrupt = reply;
  // Flipped after the checksum was computed, so the stored checksum no longer fits the data.
  corrupt[10] ^= 0x01;
  // The eight zero bytes become the ICMP header once WithType has filled in type and checksum. The
  // quoted packet follows: an IPv4 header and the first eight bytes of the request, which include
  // its identifier.
  const std::string timeExceeded = WithType(std::string(8, '\0') + Ipv4(request.substr(0, 8)), 11);
  const std::string foreignTimeExceeded =
      WithType(std::string(8, '\0') + Ipv4(EchoRequest(0x4321, 1, 42).substr(0, 8)), 11);
  const struct {
    const char* what;
    std::string packet;
    bool counts;
  } cases[] = {
      {"our echo reply", Ipv4(reply), true},
      {"echo reply of another identifier", Ipv4(WithType(EchoRequest(0x4321, 1, 42), 0)), false},
      {"our own request seen on loopback", Ipv4(request), false},
      {"time exceeded for our request", Ipv4(timeExceeded), true},
      {"time exceeded for another request", Ipv4(foreignTimeExceeded), false},
      {"unreachable", Ipv4(WithType(std::string(8, '\0') + Ipv4(request.substr(0, 8)), 3)), false},
      {"bad checksum", Ipv4(corrupt), false},
      {"truncated", Ipv4(reply).substr(0, 25), false},
      {"not IPv4", std::string(40, '\x60'), false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsAnswerTo(c.packet, ours), c.counts) << c.what;
}

TEST(IcmpEchoTest, LoopbackAnswers) {
  if (geteuid() != 0) GTEST_SKIP() << "a raw ICMP socket needs root";
  std::ifstream ignore("/proc/sys/net/ipv4/icmp_echo_ignore_all");
  int ignored = 0;
  ignore >> ignored;
  // If the file cannot be read, the value stays 0 and the ping is still tried.
  if (ignored != 0) GTEST_SKIP() << "this host does not answer echo requests";
  EXPECT_TRUE(PingHost("127.0.0.1"));
  EXPECT_FALSE(PingHost("not an address"));
}

}  // namespace
}  // namespace hx5

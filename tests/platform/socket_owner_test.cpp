/*
 * Checks how the owner and receive queue of a loopback UDP socket are found in the kernel's socket
 * tables. The first test feeds made-up IPv4 and IPv6 tables to the parser, one case per matching
 * rule, and the second asks the live system about sockets this process opened.
 */
#include "platform/socket_owner.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/loopback_udp.h"
#include "platform/privilege.h"

namespace {

using hx5::FindLoopbackUdpSocketIn;

const char kUdpTitles[] =
    "   sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
    "inode ref pointer drops\n";
const char kUdp6Titles[] =
    "  sl  local_address                         remote_address                        st "
    "tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode ref pointer drops\n";

// One table row; the addresses as this (little-endian) kernel writes them.
std::string Row(const std::string& local, const std::string& rxQueue, const std::string& uid) {
  // Only three columns vary. The receive queue follows the colon after the send queue and is
  // hexadecimal, so "00000010" reads as 16 bytes; the uid is decimal.
  return "  1: " + local + " 00000000:0000 07 00000000:" + rxQueue + " 00:00000000 00000000 " +
         uid + "        0 4242 2 0000000000000000 0\n";
}

const std::string kLoopback = "0100007F";
const std::string kAny = "00000000";
const std::string kMapped6 = "0000000000000000FFFF00000100007F";
const std::string kAny6 = "00000000000000000000000000000000";
const std::string kOther6 = "00000000000000000000000001000000";  // ::1

TEST(SocketOwnerTest, FindsTheSocketThatSendsFromLoopbackPort) {
  struct Case {
    const char* what;
    std::string udp;
    std::string udp6;
    std::optional<std::uint32_t> uid;
    std::uint32_t queue;
  };
  // Port 0BEA is 3050, in plain hexadecimal and not byte-swapped like the address. Two rows with
  // different owners give no answer, while two rows of one owner give that owner with a queue of
  // 0x200, not the sum 0x300.
  const std::vector<Case> cases = {
      {"exact", Row(kLoopback + ":0BEA", "00000010", "1000"), "", 1000, 16},
      {"other port", Row(kLoopback + ":0BEB", "00000000", "1000"), "", std::nullopt, 0},
      {"other address", Row("0200007F:0BEA", "00000000", "1000"), "", std::nullopt, 0},
      {"wildcard", Row(kAny + ":0BEA", "00000000", "33"), "", 33, 0},
      {"exact before wildcard",
       Row(kAny + ":0BEA", "00000000", "33") + Row(kLoopback + ":0BEA", "00000000", "1000"), "",
       1000, 0},
      {"v4-mapped", "", Row(kMapped6 + ":0BEA", "00000000", "7"), 7, 0},
      {"v6 wildcard", "", Row(kAny6 + ":0BEA", "00000000", "8"), 8, 0},
      {"v6 loopback is not 127.0.0.1", "", Row(kOther6 + ":0BEA", "00000000", "8"), std::nullopt,
       0},
      {"v4 before v6", Row(kAny + ":0BEA", "00000000", "33"),
       Row(kMapped6 + ":0BEA", "00000000", "7"), 33, 0},
      {"shared by two owners",
       Row(kLoopback + ":0BEA", "00000000", "0") + Row(kLoopback + ":0BEA", "00000000", "1000"), "",
       std::nullopt, 0},
      {"shared by one owner",
       Row(kLoopback + ":0BEA", "00000100", "5") + Row(kLoopback + ":0BEA", "00000200", "5"), "", 5,
       0x200},
      {"malformed rows",
       "  1: 0100007F:0BEA\n  2: garbage 0100007F:0BEA x y z w v u\n" +
           Row(kLoopback + ":0BEA", "zz", "5") + Row(kLoopback + ":0BEA", "00000000", "-1"),
       "", std::nullopt, 0},
  };
  for (const Case& c : cases) {
    const auto found = FindLoopbackUdpSocketIn(kUdpTitles + c.udp, kUdp6Titles + c.udp6, 0x0BEA);
    // Asserted first, because the expected uid may be read only when both sides hold a value.
    ASSERT_EQ(found.has_value(), c.uid.has_value()) << c.what;
    if (found) {
      EXPECT_EQ(found->uid, *c.uid) << c.what;
      EXPECT_EQ(found->receiveQueueBytes, c.queue) << c.what;
    }
  }
}

TEST(SocketOwnerTest, SocketOfThisProcessGivesOurUidAndItsQueue) {
  hx5::LoopbackUdpSocket receiver, sender;
  ASSERT_EQ(receiver.Open(0), 0);
  ASSERT_EQ(sender.Open(0), 0);
  // Both sockets open with port 0, so the number to look up comes from LocalPort.
  EXPECT_EQ(hx5::LoopbackUdpSocketOwner(receiver.LocalPort()), hx5::CurrentUserId());

  const std::vector<char> data(1000, 'q');
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(sender.SendTo(receiver.LocalPort(), data.data(), data.size()), 0);
  const auto entry = hx5::FindLoopbackUdpSocket(receiver.LocalPort());
  ASSERT_TRUE(entry);
  // Nothing reads the receiver, so three datagrams of 1000 bytes are still queued. The kernel's
  // figure can include its own buffer overhead, hence a lower bound.
  EXPECT_GE(entry->receiveQueueBytes, 3000u);

  // Kept before Close, since the lookup below needs the number of a socket that is gone.
  const std::uint16_t port = receiver.LocalPort();
  receiver.Close();
  EXPECT_FALSE(hx5::LoopbackUdpSocketOwner(port));
}

}  // namespace

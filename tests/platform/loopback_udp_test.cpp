/*
 * Exercises loopback UDP sockets: opening, sending, receiving, buffer sizes and use while closed.
 * Open, SendTo and Receive return 0 or an errno value, which the tests compare directly. Port 0
 * lets the system choose a free port, and LocalPort then tells the other side where to send.
 */
#include "platform/loopback_udp.h"

#include <cerrno>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "platform/privilege.h"

namespace {

using hx5::LoopbackUdpSocket;

TEST(LoopbackUdpSocketTest, PortInUseIsReportedNotShared) {
  LoopbackUdpSocket first;
  ASSERT_EQ(first.Open(0), 0);
  ASSERT_NE(first.LocalPort(), 0);
  LoopbackUdpSocket second;
  // The port must not be shared, or datagrams could reach the wrong socket. A failed Open leaves
  // the object closed, with 0 as its port.
  EXPECT_EQ(second.Open(first.LocalPort()), EADDRINUSE);
  EXPECT_FALSE(second.IsOpen());
  EXPECT_EQ(second.LocalPort(), 0);
}

TEST(LoopbackUdpSocketTest, DatagramsCarryTheirSenderAndOversizeIsSeen) {
  LoopbackUdpSocket receiver, sender;
  ASSERT_EQ(receiver.Open(0), 0);
  ASSERT_EQ(sender.Open(0), 0);

  const std::vector<std::uint8_t> data(100, 0x5A);
  ASSERT_EQ(sender.SendTo(receiver.LocalPort(), data.data(), data.size()), 0);
  // An empty datagram is a message of its own in UDP and must arrive as one.
  ASSERT_EQ(sender.SendTo(receiver.LocalPort(), nullptr, 0), 0);

  std::uint8_t buffer[10];
  LoopbackUdpSocket::Received got;
  ASSERT_EQ(receiver.Receive(buffer, sizeof buffer, got, 2000), 0);
  EXPECT_EQ(got.length, 10u);
  EXPECT_EQ(got.fullLength, 100u);  // cut, and known to be
  EXPECT_EQ(got.senderAddress, LoopbackUdpSocket::kLoopbackAddress);
  EXPECT_EQ(got.senderPort, sender.LocalPort());

  // The 90 bytes that did not fit are gone, not kept for the next call, so this reads the empty
  // datagram.
  ASSERT_EQ(receiver.Receive(buffer, sizeof buffer, got, 2000), 0);
  EXPECT_EQ(got.fullLength, 0u);
  EXPECT_EQ(got.senderPort, sender.LocalPort());

  // Both datagrams have been read, so the wait runs out.
  EXPECT_EQ(receiver.Receive(buffer, sizeof buffer, got, 50), ETIMEDOUT);
}

TEST(LoopbackUdpSocketTest, BuffersAreForcedForRootOnly) {
  LoopbackUdpSocket forced, asked;
  ASSERT_EQ(forced.Open(0), 0);
  // With false the request is subject to the system's limit, so this expects net.core.rmem_max to
  // be at least 65536.
  ASSERT_EQ(asked.Open(0, 65536, false), 0);
  // The kernel doubles what it grants.
  EXPECT_EQ(asked.ReceiveBufferBytes(), 2 * 65536);
  if (hx5::CurrentUserId() == 0) {
    EXPECT_EQ(forced.ReceiveBufferBytes(), 2 * LoopbackUdpSocket::kBufferBytes);
  }
}

TEST(LoopbackUdpSocketTest, ClosedSocketRefuses) {
  LoopbackUdpSocket socket;
  std::uint8_t byte = 0;
  LoopbackUdpSocket::Received got;
  // Both calls must fail because no socket was opened; neither port 1 nor the timeout matters.
  EXPECT_EQ(socket.SendTo(1, &byte, 1), EBADF);
  EXPECT_EQ(socket.Receive(&byte, 1, got, 0), EBADF);
}

}  // namespace

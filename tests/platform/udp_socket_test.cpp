// The UDP socket that knows where each datagram was sent to and sends from
// a chosen local address.
#include "platform/udp_socket.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>  // also the clocks: <chrono> itself does not compile for CP932
#include <vector>

#include "platform/ipv4_subnet.h"

namespace {

std::uint32_t Address(const char* text) { return hx5::ParseDottedIpv4(text).value(); }

std::vector<std::uint8_t> Bytes(std::size_t n, std::uint8_t fill) { return std::vector<std::uint8_t>(n, fill); }

TEST(UdpSocket, TellsWhereADatagramCameFromAndWasSentTo) {
  hx5::UdpSocket service;
  ASSERT_EQ(service.Open(0), 0);
  hx5::UdpSocket peer;
  // Port 0 lets the system pick a free port, so parallel tests do not clash; LocalPort then tells
  // which one it was.
  ASSERT_EQ(peer.Open(0, Address("127.0.0.5")), 0);

  const auto data = Bytes(10, 0x41);
  ASSERT_EQ(peer.SendTo(Address("127.0.0.2"), service.LocalPort(), data.data(), data.size()), 10);
  ASSERT_TRUE(service.WaitReadable(5000));
  std::vector<std::uint8_t> buffer(64);
  hx5::UdpSocket::Received got;
  // Receive answers 0 or an errno value and puts the length into got, whereas SendTo answers the
  // number of bytes sent.
  ASSERT_EQ(service.Receive(buffer.data(), buffer.size(), got), 0);
  EXPECT_EQ(got.length, 10u);
  EXPECT_EQ(got.source, Address("127.0.0.5"));
  EXPECT_EQ(got.sourcePort, peer.LocalPort());
  EXPECT_EQ(got.destination, Address("127.0.0.2"));
  EXPECT_EQ(got.localAddress, Address("127.0.0.2"));

  // The answer leaves from the address the request went to.
  ASSERT_EQ(service.SendTo(got.source, got.sourcePort, data.data(), 4, got.localAddress), 4);
  ASSERT_TRUE(peer.WaitReadable(5000));
  ASSERT_EQ(peer.Receive(buffer.data(), buffer.size(), got), 0);
  // The peer sees the address it had asked, because the service passed got.localAddress; without
  // it the choice of source would be left to the system.
  EXPECT_EQ(got.source, Address("127.0.0.2"));
  EXPECT_EQ(got.sourcePort, service.LocalPort());
}

TEST(UdpSocket, ALongDatagramIsSeenWhole) {
  hx5::UdpSocket service;
  ASSERT_EQ(service.Open(0), 0);
  hx5::UdpSocket peer;
  ASSERT_EQ(peer.Open(0, Address("127.0.0.1")), 0);
  // One byte more than the 4096-byte buffer below: length stops at 4096 while fullLength tells
  // 4097, which is how a caller notices the cut.
  const auto data = Bytes(4097, 0x42);
  ASSERT_EQ(peer.SendTo(Address("127.0.0.1"), service.LocalPort(), data.data(), data.size()), 4097);
  ASSERT_TRUE(service.WaitReadable(5000));
  std::vector<std::uint8_t> buffer(4096);
  hx5::UdpSocket::Received got;
  ASSERT_EQ(service.Receive(buffer.data(), buffer.size(), got), 0);
  EXPECT_EQ(got.length, 4096u);
  EXPECT_EQ(got.fullLength, 4097u);
  // The cut datagram is gone with its last byte, and an empty socket answers EAGAIN instead of
  // blocking.
  EXPECT_EQ(service.Receive(buffer.data(), buffer.size(), got), EAGAIN);
}

TEST(UdpSocket, APortInUseIsReportedNotShared) {
  hx5::UdpSocket first;
  ASSERT_EQ(first.Open(0, Address("127.0.0.2")), 0);
  hx5::UdpSocket second;
  EXPECT_EQ(second.Open(first.LocalPort()), EADDRINUSE);
  const std::uint16_t port = first.LocalPort();
  first.Close();
  EXPECT_EQ(second.Open(port), 0);
}

TEST(UdpSocket, WakeEndsAWait) {
  hx5::UdpSocket socket;
  ASSERT_EQ(socket.Open(0), 0);
  std::thread waker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    socket.Wake();
  });
  // No datagram is sent to this socket, so false here means that Wake ended the wait.
  EXPECT_FALSE(socket.WaitReadable());
  waker.join();
  EXPECT_FALSE(socket.WaitReadable(10)) << "the wake is used up; nothing waits";
}

TEST(UdpSocket, OnlyOwnAddressesAreLocal) {
  EXPECT_TRUE(hx5::IsLocalIpv4Address(Address("127.0.0.1")));
  EXPECT_TRUE(hx5::IsLocalIpv4Address(Address("127.0.0.2")));
  EXPECT_FALSE(hx5::IsLocalIpv4Address(Address("192.0.2.77")));
  EXPECT_FALSE(hx5::IsLocalIpv4Address(0));
}

}  // namespace

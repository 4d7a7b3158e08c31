/*
 * Sends a long run of datagrams over loopback and checks that LoopbackPacer holds the sender back
 * while the receiver's buffer is full. UDP drops what does not fit without telling the sender, so
 * WaitForRoom is called before each send. The tests cover a receiver that reads slowly, one that
 * never reads and one that is gone.
 */
#include "platform/loopback_pacer.h"

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/loopback_udp.h"
#include "platform/ready_wait.h"

namespace {

using hx5::LoopbackPacer;
using hx5::LoopbackUdpSocket;

constexpr std::size_t kDatagram = 32776;
// 731,080 / 32,776 is about 22.3, hence 23 pieces. The tests send each at full size, 753,848 bytes
// in all.
constexpr int kCount = 23;  // a 731,080-byte block in pieces

// What a non-root receiver gets where net.core.rmem_max is 208 KB (the
// kernel doubles it): far less than the 23 pieces.
constexpr int kNonRootBuffer = 212992;

// A receiver with the buffer a non-root user can have, read slowly.
TEST(LoopbackPacerTest, LongMessageReachesASmallSlowReceiverWhole) {
  LoopbackUdpSocket receiver, sender;
  // With false the buffer is not forced up, so it stays small even when the test runs as root.
  ASSERT_EQ(receiver.Open(0, kNonRootBuffer, false), 0);
  ASSERT_EQ(sender.Open(0), 0);

  std::atomic<int> received{0};
  std::thread reader([&] {
    std::vector<std::uint8_t> buffer(kDatagram);
    LoopbackUdpSocket::Received got;
    // The 3000 ms limit ends the thread if a datagram was lost; join then returns and the count
    // shows the loss.
    while (received < kCount && receiver.Receive(buffer.data(), buffer.size(), got, 3000) == 0) {
      ++received;
      const hx5::Deadline pause = hx5::Deadline::In(5);
      while (pause.RemainingMs() > 0) {
      }  // slower than the sender
    }
  });

  const std::vector<std::uint8_t> piece(kDatagram, 0x33);
  LoopbackPacer pacer(receiver.LocalPort());
  for (int i = 0; i < kCount; ++i) {
    ASSERT_TRUE(pacer.WaitForRoom(piece.size())) << i;
    ASSERT_EQ(sender.SendTo(receiver.LocalPort(), piece.data(), piece.size()), 0) << i;
  }
  reader.join();
  EXPECT_EQ(received, kCount);
}

TEST(LoopbackPacerTest, ReceiverThatStopsReadingIsGivenUp) {
  LoopbackUdpSocket receiver, sender;
  ASSERT_EQ(receiver.Open(0, kNonRootBuffer, false), 0);
  ASSERT_EQ(sender.Open(0), 0);
  const std::vector<std::uint8_t> piece(kDatagram, 0x44);
  LoopbackPacer pacer(receiver.LocalPort());
  bool gaveUp = false;
  // Nobody reads here and the buffer holds fewer than 23 pieces, so WaitForRoom has to return
  // false before the loop runs out.
  for (int i = 0; i < kCount && !gaveUp; ++i) {
    gaveUp = !pacer.WaitForRoom(piece.size());
    if (!gaveUp) {
      ASSERT_EQ(sender.SendTo(receiver.LocalPort(), piece.data(), piece.size()), 0);
    }
  }
  EXPECT_TRUE(gaveUp);
}

TEST(LoopbackPacerTest, VanishedReceiverIsNotWaitedFor) {
  LoopbackUdpSocket receiver;
  ASSERT_EQ(receiver.Open(0), 0);
  const std::uint16_t port = receiver.LocalPort();
  receiver.Close();
  LoopbackPacer pacer(port);
  // The answer is true although nobody listens: false is for a receiver that exists but makes no
  // room.
  for (int i = 0; i < kCount; ++i) EXPECT_TRUE(pacer.WaitForRoom(kDatagram));
}

}  // namespace

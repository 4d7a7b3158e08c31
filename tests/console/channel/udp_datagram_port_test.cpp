// The channel on a real socket on loopback, with a socket of the test's
// own as the service.
#include "console/channel/udp_datagram_port.h"

#include <gtest/gtest.h>
#include <poll.h>

#include "channel_fakes.h"

namespace channeltest {
namespace {

constexpr std::uint32_t kLoopback = 0x7F000001;

// Waits up to 5 s of real time for fd to become readable.
bool Readable(int fd) {
  // poll gives 0 on a timeout and -1 on an error, so comparing with 1 turns both into false.
  pollfd watch{fd, POLLIN, 0};
  return poll(&watch, 1, 5000) == 1;
}

class UdpDatagramPortTest : public testing::Test {
 protected:
  void SetUp() override {
    hx5::ResetDiagLogLimits();
    // Port 0 lets the system pick a free port. Both sockets must be open before the LocalPort
    // calls below can supply real numbers for the addresses.
    ASSERT_EQ(service_.Open(0, kLoopback), 0);
    ASSERT_EQ(port_.Open(kLoopback), 0);
    ChannelAddresses addresses;
    addresses.service = kLoopback;
    addresses.servicePort = service_.LocalPort();
    addresses.localPort = port_.LocalPort();
    channel_ = std::make_unique<CRequestChannel>(addresses,
                                                 FakeParts(port_, timers_, progress_, messages_, frame_, posted_));
    raw_ = channel_.get();
    frame_.onScreen = &page_;
  }

  void RunPosted() { posted_.RunAll(); }
  // What the service got: its bytes and the port it came from.
  Bytes ServiceReceives(std::uint16_t& from) {
    // On a timeout the result is empty and from keeps its old value, so a caller has to check the
    // size first.
    if (!Readable(service_.Descriptor())) return {};
    Bytes bytes(8192);
    hx5::UdpSocket::Received received;
    if (service_.Receive(bytes.data(), bytes.size(), received) != 0) return {};
    from = received.sourcePort;
    bytes.resize(received.length);
    return bytes;
  }
  void ServiceSends(const Bytes& bytes) {
    // An ASSERT in a helper leaves only the helper, and the test body goes on. The wait after the
    // send matters because ReadWaiting would otherwise run before the datagram is there to read.
    ASSERT_EQ(service_.SendTo(kLoopback, port_.LocalPort(), bytes.data(), bytes.size()),
              static_cast<long>(bytes.size()));
    ASSERT_TRUE(Readable(port_.Descriptor()));
  }

  hx5test::TempRoot temp_;
  hx5::UdpSocket service_;
  UdpDatagramPort port_;
  int now_ = 0;
  CRequestChannel* raw_ = nullptr;
  FakeTimers timers_;
  FakeProgress progress_;
  FakeMessages messages_;
  FakeFrame frame_{now_, raw_};
  FakePage page_{now_, raw_};
  PostedCalls posted_;
  // Declared last so that it is destroyed first, while the port and the fakes it was built with
  // still exist.
  std::unique_ptr<CRequestChannel> channel_;
};

TEST_F(UdpDatagramPortTest, ARequestGoesOutAndItsReplyComesBackToThePage) {
  Fill fill;
  fill.id = 163;
  fill.payload = Bytes(512, 0);
  page_.fills.push_back(fill);
  channel_->PostQueuePage(163, &page_);
  RunPosted();
  std::uint16_t from = 0;
  Bytes request = ServiceReceives(from);
  // 84 bytes ahead of the payload, the same 84 the next test subtracts, plus the 512 of the fill:
  // 596.
  ASSERT_EQ(request.size(), 596u);
  EXPECT_EQ(from, port_.LocalPort());

  Bytes reply = request;
  // The reply echoes the request, so its id already matches the waiting one; only the result byte
  // is set.
  reply[tg::kResultOffset] = 0;
  ServiceSends(reply);
  EXPECT_EQ(port_.ReadWaiting(*channel_), 1);
  ASSERT_EQ(page_.done.size(), 1u);
  EXPECT_EQ(page_.done[0].error, kCommOk);
  EXPECT_EQ(page_.done[0].id, 163);
  EXPECT_EQ(port_.ReadWaiting(*channel_), 0);
}

TEST_F(UdpDatagramPortTest, AnOversizedDatagramIsSeenWholeAndDroppedAndAnEmptyOneEndsTheRequest) {
  Fill fill;
  fill.id = 4;
  page_.fills.push_back(fill);
  channel_->PostQueuePage(4, &page_);
  RunPosted();

  Bytes big(5000, 0);
  big[0] = tg::kMarker;
  big[2] = 4;
  // The length field says 4916, which agrees with the 5000 bytes sent.
  tg::WriteU16(big.data(), tg::kPayloadLengthOffset, 5000 - 84);
  ServiceSends(big);
  // A dropped datagram still counts as read. The request stays pending, which is what lets the
  // empty datagram below end it.
  EXPECT_EQ(port_.ReadWaiting(*channel_), 1);
  EXPECT_TRUE(page_.done.empty());
  EXPECT_NE(temp_.DiagLogText().find("Datagram of 5000 bytes"), std::string::npos) << temp_.DiagLogText();

  ServiceSends({});
  EXPECT_EQ(port_.ReadWaiting(*channel_), 1);
  ASSERT_EQ(page_.done.size(), 1u);
  EXPECT_EQ(page_.done[0].error, kCommSocketError);
  ASSERT_EQ(messages_.shown.size(), 1u);
}

}  // namespace
}  // namespace channeltest

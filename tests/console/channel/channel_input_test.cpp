// What reaches the channel from outside and what it writes into every
// header: empty and bad datagrams, a socket that refuses, the stamp.
#include <gtest/gtest.h>

#include <string>

#include "channel_fakes.h"

namespace channeltest {
namespace {

using testing::ElementsAre;

Fill PageRequest(int id) {
  Fill fill;
  fill.id = id;
  return fill;
}

// Counts overlapping matches too, since each search starts one character after the last hit: "aa"
// occurs twice in "aaa".
int Count(const std::string& text, const std::string& needle) {
  int count = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
  return count;
}

// Filling the packet with 0xAA first makes a header byte that the stamp leaves out show up,
// including those behind the end of each address text, which must be 0.
TEST_F(ChannelTest, TheStampWritesEveryHeaderByteWhateverThePacketHeld) {
  SendRequest request;
  request.packet.fill(0xAA);
  ASSERT_TRUE(channel().StampHeader(request.packet.data()));

  Bytes expected(tg::kHeaderSize, 0);
  expected[0] = 0xD2;
  std::memcpy(expected.data() + 6, kServiceText, std::strlen(kServiceText));
  expected[38] = 0x11;
  std::memcpy(expected.data() + 40, kLocalText, std::strlen(kLocalText));
  expected[72] = 0x12;
  EXPECT_EQ(Bytes(request.packet.begin(), request.packet.begin() + tg::kHeaderSize), expected);
  EXPECT_EQ(request.packet[tg::kHeaderSize], 0xAA);  // the payload is the filler's
  EXPECT_FALSE(channel().StampHeader(nullptr));
}

// The fourth byte keeps its 9, which shows that nothing is written past the third. A null buffer
// is refused with false.
TEST_F(ChannelTest, TheShortHeaderIsThreeBytes) {
  std::uint8_t buffer[4] = {9, 9, 9, 9};
  ASSERT_TRUE(CRequestChannel::StampShortHeader(31, buffer));
  EXPECT_THAT(buffer, ElementsAre(0xFE, 0, 31, 9));
  EXPECT_FALSE(CRequestChannel::StampShortHeader(31, nullptr));
}

// An empty datagram from the service's own address and port counts as a closed connection: the
// user gets a message box, the waiting page a socket error, and the progress view closes.
TEST_F(ChannelTest, AnEmptyDatagramFromTheServiceEndsTheRequestWithASocketError) {
  Queue(page_, PageRequest(4));
  Receive(Telegram(4, 0, Bytes(500, 0)));  // its bytes stay in the receive buffer
  Queue(page_, PageRequest(5));
  Receive({});
  ASSERT_EQ(messages_.shown.size(), 1u);
  EXPECT_EQ(messages_.shown[0].text, "Lan接続が閉じられています。");
  EXPECT_EQ(messages_.shown[0].caption, "UPSTrellan");
  EXPECT_EQ(messages_.shown[0].style, kMbIconHand);
  ASSERT_EQ(page_.done.size(), 2u);
  EXPECT_EQ(page_.done[1].error, kCommSocketError);
  // Request 5 was waiting, yet the record shows 4: the page is handed the bytes left from the
  // earlier reply.
  EXPECT_EQ(page_.done[1].id, 4);
  EXPECT_EQ(channel().WaitingPage(), nullptr);
  EXPECT_FALSE(progress_.running);
}

// The log limit counts per sender, address and port together. Five datagrams from the first sender
// give one line, and the service's address with another port gives a line of its own.
TEST_F(ChannelTest, AnEmptyDatagramFromAnyoneElseIsDroppedAndLoggedOnceAMinute) {
  Queue(page_, PageRequest(4));
  // Loopback at the service port may deliver whole telegrams, as the datagram cases below show,
  // but an empty datagram from there does not end the wait.
  for (int i = 0; i < 5; ++i) Receive({}, 0x7F000001, kServicePort);
  Receive({}, kService, 5000);
  EXPECT_TRUE(messages_.shown.empty());
  EXPECT_TRUE(page_.done.empty());
  EXPECT_EQ(channel().WaitingPage(), &page_);
  const std::string log = temp_.DiagLogText();
  EXPECT_EQ(Count(log, "Empty datagram from 127.0.0.1:3069"), 1) << log;
  EXPECT_EQ(Count(log, "Empty datagram from 198.51.100.16:5000"), 1) << log;
}

TEST_F(ChannelTest, ARefusedSendEndsTheRequestWithASocketError) {
  port_.refuse = true;
  Queue(page_, PageRequest(4));
  ASSERT_EQ(page_.done.size(), 1u);
  EXPECT_EQ(page_.done[0].error, kCommSocketError);
  // No reply exists, so the page gets its own request back and can tell by the id which one
  // failed.
  EXPECT_EQ(page_.done[0].id, 4);
  EXPECT_EQ(channel().WaitingPage(), nullptr);

  // A repeat the socket refuses ends it the same way.
  port_.refuse = false;
  Queue(page_, PageRequest(5));
  port_.refuse = true;
  // The fifth second brings the first repeat, which is the send the port now refuses.
  Tick(5);
  ASSERT_EQ(page_.done.size(), 2u);
  EXPECT_EQ(page_.done[1].error, kCommSocketError);
  EXPECT_FALSE(progress_.running);
  // Longer than the 20 seconds a full wait takes, so a wait left running would have added a second
  // result.
  Tick(30);
  EXPECT_EQ(page_.done.size(), 2u);
}

TEST_F(ChannelTest, ASocketErrorOnReceiveHandsTheLastRequestBackWithError2) {
  Queue(page_, PageRequest(6));
  channel().OnReceiveError();
  ASSERT_EQ(page_.done.size(), 1u);
  EXPECT_EQ(page_.done[0].error, kCommSocketError);
  EXPECT_EQ(page_.done[0].id, 6);
  EXPECT_FALSE(progress_.running);
}

// One datagram with its sender and what must become of it. logged is null for the cases that are
// taken, which return before it is read.
struct DatagramCase {
  const char* name;
  Bytes bytes;
  std::uint32_t from;
  std::uint16_t fromPort;
  std::size_t fullLength;  // SIZE_MAX: the bytes' own
  bool taken;
  const char* logged;  // the reason in the log line, when dropped
};

// Lets a failing case print its name in place of the raw bytes of the struct.
void PrintTo(const DatagramCase& c, std::ostream* os) { *os << c.name; }

// A whole answer with the id 4 that the test's page waits for. The helpers below take such a
// telegram by value and spoil one thing in their copy.
Bytes Reply(std::size_t payload) {
  Bytes bytes(tg::kHeaderSize + payload, 0);
  bytes[0] = tg::kMarker;
  bytes[2] = 4;
  tg::WriteU16(bytes.data(), tg::kPayloadLengthOffset, static_cast<std::uint16_t>(payload));
  return bytes;
}

Bytes With(Bytes bytes, std::size_t offset, std::uint8_t value) {
  bytes[offset] = value;
  return bytes;
}

// Leaves the length field as it was, so a cut payload no longer agrees with it.
Bytes Cut(Bytes bytes, std::size_t size) {
  bytes.resize(size);
  return bytes;
}

class ChannelDatagramTest : public ChannelTest, public testing::WithParamInterface<DatagramCase> {};

// The datagram comes three times. A good one ends the wait at its first arrival, so the page is
// told once; a bad one must leave one log line for all three and keep the page waiting.
TEST_P(ChannelDatagramTest, OnlyWholeTelegramsFromTheServiceAreTaken) {
  const DatagramCase& c = GetParam();
  Queue(page_, PageRequest(4));
  for (int i = 0; i < 3; ++i) Receive(c.bytes, c.from, c.fromPort, c.fullLength);
  const std::string log = temp_.DiagLogText();
  if (c.taken) {
    ASSERT_EQ(page_.done.size(), 1u);
    EXPECT_EQ(page_.done[0].error, kCommOk);
    EXPECT_EQ(log.find("dropped"), std::string::npos) << log;
    return;
  }
  EXPECT_TRUE(page_.done.empty());
  EXPECT_TRUE(frame_.done.empty());
  EXPECT_EQ(channel().WaitingPage(), &page_);
  EXPECT_EQ(Count(log, c.logged), 1) << log;
  // The wait goes on untouched.
  Tick(20);
  // Four attempts of five seconds end at second 20, so the dropped datagrams neither shortened nor
  // restarted the wait.
  ASSERT_EQ(page_.done.size(), 1u);
  EXPECT_EQ(page_.done[0].error, kCommTimeout);
}

// The cases sit close to each limit. The largest telegram fills kMaxDatagram exactly, and the next
// case has the same bytes with a full length one higher. The bad host is one above kService and
// the bad port one above kServicePort. Writing 0x90 at byte 82 turns the length 500, 0x01F4, into
// 0x0190, which is 400, while 500 bytes follow. The case names become test names, so they must be
// unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Datagrams, ChannelDatagramTest,
    testing::Values(
        DatagramCase{"WholeFromTheService", Reply(500), kService, kServicePort, SIZE_MAX, true, nullptr},
        DatagramCase{"FromLoopbackAtTheServicePort", Reply(500), 0x7F000001, kServicePort, SIZE_MAX, true, nullptr},
        DatagramCase{"LargestTelegram", Reply(tg::kMaxDatagram - tg::kHeaderSize), kService, kServicePort,
                     SIZE_MAX, true, nullptr},
        DatagramCase{"OverTheLargestTelegram", Reply(tg::kMaxDatagram - tg::kHeaderSize), kService, kServicePort,
                     tg::kMaxDatagram + 1, false, "longer than a telegram"},
        DatagramCase{"ShorterThanAHeader", Cut(Reply(0), 83), kService, kServicePort, SIZE_MAX, false,
                     "shorter than a telegram header"},
        DatagramCase{"AnotherMarker", With(Reply(500), 0, 0xD3), kService, kServicePort, SIZE_MAX, false,
                     "without the telegram marker"},
        DatagramCase{"PayloadShorterThanItsLength", Cut(Reply(500), 583), kService, kServicePort, SIZE_MAX, false,
                     "disagrees with its payload length"},
        DatagramCase{"PayloadLongerThanItsLength", With(Reply(500), 82, 0x90), kService, kServicePort, SIZE_MAX, false,
                     "disagrees with its payload length"},
        DatagramCase{"FromAnotherPort", Reply(500), kService, 3070, SIZE_MAX, false, "not from the service"},
        DatagramCase{"FromAnotherHost", Reply(500), 0xC6336411, kServicePort, SIZE_MAX, false,
                     "not from the service"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace channeltest

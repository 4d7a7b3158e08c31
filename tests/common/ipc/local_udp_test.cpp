/*
 * Tests the local UDP bridge over real loopback sockets: how it cuts a block into numbered pieces
 * and joins them again, which datagrams it drops, whom it takes as its peer, what it logs and how
 * its receive thread ends. Most cases send raw datagrams from a plain socket, the bridge's thread
 * hands results to a recording receiver, and the test thread waits on that receiver. Because a
 * dropped datagram gives no delivery, a small marker block is sent after it: once the marker
 * arrives, whatever was sent before it has been dealt with. The last two tests start bridges
 * through a services file instead of fixed ports.
 */
#include "common/ipc/local_udp.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/ipc/ipc_data.h"
#include "platform/diag_log_limit.h"
#include "platform/loopback_udp.h"
#include "platform/privilege.h"
#include "platform/ready_wait.h"
#include "platform/sync.h"
#include "support/eventually.h"
#include "support/temp_root.h"
#include "support/thread_wakeups.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using hx5::LoopbackUdpSocket;
using testing::HasSubstr;

// Upper limit for a wait, not a delay: the waits return as soon as their condition holds, so only
// a failing test spends the whole time.
constexpr std::uint32_t kWaitMs = 5000;

// What the bridge handed over.
struct Delivery {
  bool block = true;  // else a relayed message
  // The code and record are filled for a block only; for a relayed message they keep these
  // defaults.
  std::uint32_t code = 0;
  Bytes record;
  LocalUdpDelivery mode = LocalUdpDelivery::kCopyData;
  // Filled, like the mode, for a relayed message only.
  std::uint32_t message = 0, wParam = 0, lParam = 0;
  LocalUdpSender sender;
};

// Stores what the bridge's receive thread delivers so that the test thread can look at it later.
// The mutex guards both the list and the accepting flag, since the two threads share them.
class RecordingReceiver : public LocalUdpReceiver {
 public:
  bool OnLocalUdpBlock(std::uint32_t code, const std::uint8_t* record, std::size_t size,
                       const LocalUdpSender& sender) override {
    Delivery d;
    d.code = code;
    // Copies the bytes, so the stored delivery does not depend on how long the bridge keeps its
    // buffer.
    d.record.assign(record, record + size);
    d.sender = sender;
    return Add(std::move(d));
  }
  bool OnLocalUdpMessage(LocalUdpDelivery mode, std::uint32_t message, std::uint32_t wParam,
                         std::uint32_t lParam, const LocalUdpSender& sender) override {
    Delivery d;
    d.block = false;
    d.mode = mode;
    d.message = message;
    d.wParam = wParam;
    d.lParam = lParam;
    d.sender = sender;
    return Add(std::move(d));
  }

  // Waits until count deliveries have come.
  bool WaitFor(std::size_t count) {
    const hx5::Deadline deadline = hx5::Deadline::In(kWaitMs);
    for (;;) {
      {
        std::lock_guard guard(mutex_);
        // The count is checked before each wait, so deliveries that came earlier are seen at once.
        // The event alone would not do: two quick deliveries can leave it set just once.
        if (deliveries_.size() >= count) return true;
      }
      if (deadline.RemainingMs() <= 0) return false;
      // Waits in short slices so that the deadline is looked at again even if nothing arrives.
      arrived_.Wait(50);
    }
  }
  // Returns a copy taken under the lock, so a test can walk through it while the receive thread
  // goes on adding.
  std::vector<Delivery> Deliveries() {
    std::lock_guard guard(mutex_);
    return deliveries_;
  }
  // Leaves the event as it is: a leftover signal costs WaitFor one extra turn of its loop, because
  // it goes by the count.
  void Clear() {
    std::lock_guard guard(mutex_);
    deliveries_.clear();
  }
  void SetAccepting(bool accepting) {
    std::lock_guard guard(mutex_);
    accepting_ = accepting;
  }

 private:
  // A refused delivery is recorded too; the flag changes only the answer given to the bridge.
  // Tests can therefore wait for a block that the receiver turns down.
  bool Add(Delivery d) {
    std::lock_guard guard(mutex_);
    deliveries_.push_back(std::move(d));
    arrived_.Set();
    return accepting_;
  }

  std::mutex mutex_;
  hx5::Event arrived_{hx5::Event::Mode::kAutoReset};
  std::vector<Delivery> deliveries_;
  bool accepting_ = true;
};

// The bridge records its peer once the receiver has returned: poll for it.
using hx5test::Eventually;

// A record whose IPC message block is blockSize bytes, with numbered data.
std::unique_ptr<CIpcData> RecordOfBlockSize(std::size_t blockSize, std::uint32_t code = 2226) {
  auto record = std::make_unique<CIpcData>(code, 2029u, 77u);
  // The block size covers the message header, the record header and the data. It must be at least
  // as large as both headers together, as the unsigned subtraction would wrap below that.
  const std::size_t dataLength = blockSize - IpcMessageBlock::kHeaderSize - CIpcData::kHeaderSize;
  record->SetDataLength(static_cast<std::uint32_t>(dataLength));
  for (std::size_t i = 0; i < dataLength; ++i) {
    // The i / 251 term keeps the pattern from repeating every 256 bytes, so swapped pieces show
    // up. Byte 0 is 0, while byte 32768 is 130: 7 * 32768 is a multiple of 256, and 32768 / 251 is
    // 130.
    record->Data()[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  }
  return record;
}

// The record as plain bytes, in the form in which the receiver gets it, for comparing whole
// records.
Bytes Flat(const CIpcData& record) {
  Bytes flat(record.GetFlatSize());
  record.Flatten(flat.data());
  return flat;
}

// One datagram: head, then the piece; pieceLength defaults to the piece's size.
Bytes Datagram(std::uint8_t number, const Bytes& piece,
               std::optional<std::uint16_t> pieceLength = {},
               std::uint32_t message = LocalUdpDatagram::kCopyDataMessage, std::uint8_t mode = 0) {
  Bytes out(LocalUdpDatagram::kHeaderSize + piece.size());
  LocalUdpDatagram head;
  head.message = message;
  // An explicit length lets a test announce more or fewer bytes than the datagram really carries.
  // The default is narrowed to 16 bits, so it is right only for pieces of up to 65535 bytes.
  head.pieceLength = pieceLength.value_or(static_cast<std::uint16_t>(piece.size()));
  head.pieceNumber = number;
  head.deliveryMode = mode;
  head.Encode(out.data());
  std::memcpy(out.data() + LocalUdpDatagram::kHeaderSize, piece.data(), piece.size());
  return out;
}

// Copies length bytes starting at from; the range must lie inside the vector, as nothing checks it
// here.
Bytes Slice(const Bytes& bytes, std::size_t from, std::size_t length) {
  return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
               bytes.begin() + static_cast<std::ptrdiff_t>(from + length));
}

// One bridge and one plain socket that plays the other side. Members are destroyed in reverse
// order, so the bridge goes before the receiver it points to and before the temporary root whose
// log the tests read.
class LocalUdpTest : public testing::Test {
 protected:
  void SetUp() override {
    // Port 0 lets the system choose a free port, so tests can run side by side. No peer port is
    // given, so the bridge has nobody to send to until it accepts a block.
    ASSERT_TRUE(bridge_.StartOnPorts(&receiver_, 0, std::nullopt));
    ASSERT_EQ(peer_.Open(0), 0);
  }

  void SendRaw(const Bytes& datagram) {
    ASSERT_EQ(peer_.SendTo(bridge_.OwnPort(), datagram.data(), datagram.size()), 0);
  }
  // A small whole block from the peer: what the tests wait for after
  // datagrams that must not deliver anything.
  void SendMarker(std::uint32_t code) {
    SendRaw(Datagram(LocalUdpDatagram::kWholeMessage,
                     IpcMessageBlock::FromRecord(CIpcData(code)).Bytes()));
  }
  Bytes ReceiveRaw() {
    // Larger than any UDP datagram can be, so nothing is cut off.
    Bytes buffer(70000);
    LoopbackUdpSocket::Received got;
    // A timeout gives an empty result, which then fails the caller's check of the size.
    if (peer_.Receive(buffer.data(), buffer.size(), got, kWaitMs) != 0) return {};
    buffer.resize(got.fullLength);
    return buffer;
  }

  hx5test::TempRoot temp_;
  RecordingReceiver receiver_;
  CLocalUdpBridge bridge_;
  LoopbackUdpSocket peer_;
};

TEST_F(LocalUdpTest, BlocksGoOutInNumberedPiecesOnlyAfterThePeerSpoke) {
  const auto record = RecordOfBlockSize(40000);
  EXPECT_FALSE(bridge_.HasLocalUdpPeer());
  // Refused because no peer is known yet; a datagram sent here would have to go to a guessed port.
  EXPECT_FALSE(bridge_.SendLocalUdp(LocalUdpDelivery::kCopyData, LocalUdpDatagram::kCopyDataMessage,
                                    IpcMessageBlock::FromRecord(*record)));

  SendMarker(2232);
  ASSERT_TRUE(receiver_.WaitFor(1));
  ASSERT_TRUE(Eventually([&] { return bridge_.HasLocalUdpPeer(); }));
  EXPECT_EQ(bridge_.PeerPort(), peer_.LocalPort());

  struct Piece {
    std::uint8_t number;
    std::size_t length;
  };
  struct Case {
    std::size_t blockSize;
    std::vector<Piece> pieces;
  };
  // The cases sit on both sides of the 32768-byte piece limit. A block that fits in one piece is
  // numbered 0xFF; otherwise pieces count from 1 and the last one has 0x80 added, so the second
  // and last of two is 0x82. A block of exactly 65536 bytes makes two full pieces, with no empty
  // third.
  const Case cases[] = {
      {32768, {{0xFF, 32768}}},
      {32769, {{0x01, 32768}, {0x82, 1}}},
      {65536, {{0x01, 32768}, {0x82, 32768}}},
      {65537, {{0x01, 32768}, {0x02, 32768}, {0x83, 1}}},
  };
  for (const Case& c : cases) {
    const IpcMessageBlock block = IpcMessageBlock::FromRecord(*RecordOfBlockSize(c.blockSize));
    ASSERT_EQ(block.Size(), c.blockSize);
    ASSERT_TRUE(bridge_.SendLocalUdp(LocalUdpDelivery::kCopyData,
                                     LocalUdpDatagram::kCopyDataMessage, block));
    Bytes joined;
    for (const Piece& expected : c.pieces) {
      const Bytes datagram = ReceiveRaw();
      ASSERT_EQ(datagram.size(), LocalUdpDatagram::kHeaderSize + expected.length) << c.blockSize;
      const LocalUdpDatagram head = LocalUdpDatagram::Decode(datagram.data());
      EXPECT_EQ(head.message, LocalUdpDatagram::kCopyDataMessage);
      EXPECT_EQ(head.pieceNumber, expected.number) << c.blockSize;
      EXPECT_EQ(head.pieceLength, expected.length) << c.blockSize;
      EXPECT_EQ(head.deliveryMode, 0);
      joined.insert(joined.end(), datagram.begin() + LocalUdpDatagram::kHeaderSize, datagram.end());
    }
    // Checks the content as well: the pieces without their heads, put together in order of
    // arrival, must give back the block.
    EXPECT_EQ(joined, block.Bytes()) << c.blockSize;
  }
}

TEST_F(LocalUdpTest, PiecesAreJoinedOnlyInOrderAndWhole) {
  const Bytes block = IpcMessageBlock::FromRecord(*RecordOfBlockSize(65536)).Bytes();
  const Bytes first = Slice(block, 0, 32768), second = Slice(block, 32768, 32768);
  const Bytes small = IpcMessageBlock::FromRecord(CIpcData(2233u)).Bytes();
  const Bytes third(16, 0x33);
  Bytes smallWithTail = small;
  smallWithTail.insert(smallWithTail.end(), {9, 9, 9});

  struct Case {
    const char* what;
    std::vector<Bytes> datagrams;
    const Bytes* delivered;  // the block that arrives, if any
    const char* logged;      // what the one log line says, if any
  };
  // Each row is a run of datagrams sent from the same port. Rows that end in the middle of a
  // message also check that the leftover state does not spoil the marker or the row after it.
  const Case cases[] = {
      {"pieces 1 and last", {Datagram(0x01, first), Datagram(0x82, second)}, &block, nullptr},
      {"bytes beyond the piece length are ignored",
       {Datagram(0xFF, smallWithTail, static_cast<std::uint16_t>(small.size()))},
       &small,
       nullptr},
      {"pieces 1, 3: nothing",
       {Datagram(0x01, first), Datagram(0x83, third)},
       nullptr,
       "out of order"},
      {"the rest of a broken message goes quietly",
       {Datagram(0x01, first), Datagram(0x03, third), Datagram(0x04, third), Datagram(0x85, third)},
       nullptr,
       "out of order"},
      {"a new piece 1 starts over",
       {Datagram(0x01, third), Datagram(0x01, first), Datagram(0x82, second)},
       &block,
       "incomplete message"},
      {"a piece whose length passes the bytes received",
       {Datagram(0x01, first), Datagram(0x82, Slice(second, 0, 100), 32768)},
       nullptr,
       "dropped"},
      {"a datagram longer than a piece can be",
       {Datagram(0x01, first), Datagram(0x82, Bytes(40000, 1))},
       nullptr,
       "dropped"},
      {"a 4-byte datagram from another port", {Bytes{1, 2, 3, 4}}, nullptr, "4 bytes"},
      {"a 0-byte datagram from another port", {Bytes{}}, nullptr, "0 bytes"},
  };
  // Each row gets a marker code of its own, so a marker cannot be mistaken for that of another
  // row.
  std::uint32_t marker = 3000;
  std::size_t seen = 0;
  for (const Case& c : cases) {
    // Each case's line, though the same sender gave one like it just before.
    hx5::ResetDiagLogLimits();
    const std::string logBefore = temp_.DiagLogText();
    for (const Bytes& d : c.datagrams) SendRaw(d);
    SendMarker(++marker);
    // The list is not cleared between rows, so the expected count grows: the first row brings a
    // block and a marker, making 2, the second makes 4, and the third delivers only its marker,
    // making 5.
    const std::size_t expected = seen + (c.delivered ? 2 : 1);
    ASSERT_TRUE(receiver_.WaitFor(expected)) << c.what;
    const std::vector<Delivery> all = receiver_.Deliveries();
    // Waiting only proves that enough arrived; this catches a delivery too many.
    ASSERT_EQ(all.size(), expected) << c.what;
    if (c.delivered) {
      // The receiver gets the record without the 8 bytes in front of it that hold the code and the
      // flat size.
      EXPECT_EQ(all[seen].record, Slice(*c.delivered, 8, c.delivered->size() - 8)) << c.what;
    }
    EXPECT_EQ(all.back().code, marker) << c.what;
    seen = expected;
    const std::string logged = temp_.DiagLogText().substr(logBefore.size());
    if (c.logged) {
      EXPECT_THAT(logged, HasSubstr(c.logged)) << c.what;
      // Exactly one line: a broken message must not log again for each further piece of it.
      EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 1) << c.what << ": " << logged;
    } else {
      EXPECT_EQ(logged, "") << c.what;
    }
  }
  // The row with a 0-byte datagram must not have stopped the bridge, since only one from the
  // bridge's own port does that.
  EXPECT_TRUE(bridge_.IsReceiving());
}

TEST_F(LocalUdpTest, BlocksThatDoNotAddUpAreNotDelivered) {
  // Builds a block by hand, because the flat size written at offset 4 has to be free to disagree
  // with the bytes that follow.
  auto block = [](std::uint32_t flatSize, std::size_t recordBytes) {
    Bytes b(8 + recordBytes, 0);
    // Low byte first: 0x08B0 is 2224.
    b[0] = 0xB0;  // code 2224
    b[1] = 0x08;
    std::memcpy(b.data() + 4, &flatSize, 4);
    return b;
  };
  struct Case {
    const char* what;
    Bytes block;
  };
  // In the first row the two sizes agree, so only the record's own header check can reject it. The
  // next two are wrong in either direction, and the last ends before the flat size begins.
  const Case cases[] = {
      {"record shorter than its header", block(20, 20)},
      {"flat size larger than what came", block(100, 90)},
      {"flat size smaller than what came", block(80, 90)},
      {"no room for the flat size", Bytes{1, 2, 3}},
  };
  for (const Case& c : cases) SendRaw(Datagram(0xFF, c.block));
  // 30 pieces of 32,768 bytes pass the 960,008-byte limit: dropped whole.
  for (std::uint8_t n = 1; n <= 30; ++n) {
    // 29 pieces make 950,272 bytes and still fit; the 30th would make 983,040. It is numbered
    // 0x9E, the last-piece mark plus 30, so the message is well formed apart from its length.
    SendRaw(Datagram(n == 30 ? 0x80 | n : n, Bytes(LocalUdpDatagram::kMaxPiece, n)));
  }
  SendMarker(2232);
  ASSERT_TRUE(receiver_.WaitFor(1));
  const std::vector<Delivery> all = receiver_.Deliveries();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].code, 2232u);
  const std::string log = temp_.DiagLogText();
  EXPECT_THAT(log, HasSubstr("malformed block"));
  EXPECT_THAT(log, HasSubstr("longer than 960008 bytes"));
}

// Counts overlapping matches too, as each search starts one character after the last hit.
std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A user gets one line per reason a minute, from however many ports it
// sends; the sockets that are gone before the bridge looks them up share
// one more.
TEST_F(LocalUdpTest, AFloodFromEverNewPortsOfOneUserStaysWithinThatUsersBudget) {
  const Bytes tooShort{1, 2, 3};
  // Announces 1000 bytes but carries 10, a second reason for refusal with a budget of its own.
  const Bytes pieceTooLong = Datagram(0xFF, Bytes(10, 0), 1000);
  struct Case {
    const char* what;
    bool closeAtOnce;
    std::size_t mostLinesPerReason;
  };
  // With the sockets kept open, the owner can be looked up and each reason gets one line. With
  // them closed at once, some lookups may succeed and others fail, so a reason may be logged once
  // for the user and once for the unknown owner.
  for (const Case& c : {Case{"sockets kept open", false, 1}, Case{"sockets closed at once", true, 2}}) {
    SCOPED_TRACE(c.what);
    hx5::ResetDiagLogLimits();
    receiver_.Clear();
    const std::string logBefore = temp_.DiagLogText();
    std::vector<std::unique_ptr<LoopbackUdpSocket>> senders;
    std::set<std::uint16_t> ports;
    for (int i = 0; i < 300; ++i) {
      auto sender = std::make_unique<LoopbackUdpSocket>();
      ASSERT_EQ(sender->Open(0), 0);
      ports.insert(sender->LocalPort());
      for (const Bytes* bad : {&tooShort, &pieceTooLong}) {
        ASSERT_EQ(sender->SendTo(bridge_.OwnPort(), bad->data(), bad->size()), 0);
      }
      if (c.closeAtOnce) {
        sender->Close();
      } else {
        // Keeps the socket open until the case ends, so its owner can still be found when the
        // bridge gets to its datagrams.
        senders.push_back(std::move(sender));
      }
    }
    // Makes sure the flood really came from different ports; the system may hand a closed socket's
    // port out again.
    EXPECT_GT(ports.size(), 1u);
    // A marker of its own per case: one sent again for the first case may
    // arrive only in the second.
    const std::uint32_t marker = c.closeAtOnce ? 2233 : 2232;
    ASSERT_TRUE(Eventually([&, tick = 0]() mutable {
      // Sent at the first poll and again at every 50th, because UDP may drop a marker that comes
      // behind 600 other datagrams.
      if (tick++ % 50 == 0) SendMarker(marker);
      for (const Delivery& d : receiver_.Deliveries()) {
        if (d.code == marker) return true;
      }
      return false;
    }));

    const std::string log = temp_.DiagLogText().substr(logBefore.size());
    const std::size_t shortLines = Count(log, "datagram of 3 bytes from port");
    // Does not match the lines for short datagrams, which have the byte count between these words,
    // so no line is counted twice.
    const std::size_t longLines = Count(log, "datagram from port");
    EXPECT_GE(shortLines, 1u) << log;
    EXPECT_LE(shortLines, c.mostLinesPerReason) << log;
    EXPECT_GE(longLines, 1u) << log;
    EXPECT_LE(longLines, c.mostLinesPerReason) << log;
    // The two reasons must account for every line, so nothing else was logged during the flood.
    EXPECT_EQ(Count(log, "\n"), shortLines + longLines) << log;
  }
}

TEST_F(LocalUdpTest, RefusalsCountAgainstTheSendersOwner) {
  EXPECT_EQ(LocalSenderLimitName(1000u), "uid 1000");
  // Zero is a known owner and is named like any other uid; only a missing uid stands for an
  // unknown one.
  EXPECT_EQ(LocalSenderLimitName(0u), "uid 0");
  EXPECT_NE(LocalSenderLimitName(1000u), LocalSenderLimitName(1001u));
  // Not a port: every sender of unknown owner is the same one.
  EXPECT_EQ(LocalSenderLimitName(std::nullopt), LocalSenderLimitName(std::nullopt));
  EXPECT_EQ(LocalSenderLimitName(std::nullopt).find("127.0.0.1"), std::string::npos);
}

TEST_F(LocalUdpTest, ZeroByteDatagramFromTheOwnPortEndsTheReceiver) {
  ASSERT_TRUE(bridge_.IsReceiving());
  ASSERT_TRUE(bridge_.SendStopSignal());
  const hx5::Deadline deadline = hx5::Deadline::In(kWaitMs);
  // Nothing sets this event, so waiting on it is just a short sleep between polls.
  hx5::Event never;
  while (bridge_.IsReceiving() && deadline.RemainingMs() > 0) never.Wait(20);
  EXPECT_FALSE(bridge_.IsReceiving());
  // The stop signal ends only the receiving; the socket is given up here, after which the own port
  // reads 0.
  bridge_.CloseLocalUdp();
  EXPECT_FALSE(bridge_.IsOpen());
  EXPECT_EQ(bridge_.OwnPort(), 0);
}

// The receive thread blocks until a datagram comes; the close still ends
// it at once.
TEST_F(LocalUdpTest, TheReceiverSleepsUntilADatagramComes) {
  ASSERT_TRUE(bridge_.IsReceiving());
  // The thread may not have started or taken its name yet, and the measurement needs it to be
  // there.
  ASSERT_TRUE(hx5test::Eventually([] { return hx5test::ThreadsNamed("ipc-receive").size() == 1; }));
  const long long switches = hx5test::SwitchesOfThreadsNamed("ipc-receive", 1200);
  // Without this lower bound, a negative result would pass the next check.
  EXPECT_GE(switches, 0);
  EXPECT_LE(switches, 1) << "the receive thread woke while nothing came";
  SendMarker(2232);
  ASSERT_TRUE(receiver_.WaitFor(1));
  bridge_.CloseLocalUdp();
  EXPECT_FALSE(bridge_.IsReceiving());
  // No polling here: when the close returns, the thread must already be gone.
  EXPECT_TRUE(hx5test::ThreadsNamed("ipc-receive").empty());
}

TEST_F(LocalUdpTest, UnaskedRecordsGoToTheLastAcceptedSender) {
  LoopbackUdpSocket other;
  ASSERT_EQ(other.Open(0), 0);
  // Both sockets send the same bytes, so only the sender's port can tell the deliveries apart.
  const Bytes marker = Datagram(0xFF, IpcMessageBlock::FromRecord(CIpcData(2232u)).Bytes());

  SendRaw(marker);
  ASSERT_TRUE(receiver_.WaitFor(1));
  EXPECT_TRUE(Eventually([&] { return bridge_.PeerPort() == peer_.LocalPort(); }));

  ASSERT_EQ(other.SendTo(bridge_.OwnPort(), marker.data(), marker.size()), 0);
  ASSERT_TRUE(receiver_.WaitFor(2));
  EXPECT_TRUE(Eventually([&] { return bridge_.PeerPort() == other.LocalPort(); }));
  EXPECT_EQ(receiver_.Deliveries()[1].sender.port, other.LocalPort());

  // A block the window refuses does not make its sender the peer. The
  // short datagram after it shows, by its log line, that the bridge is done
  // with the block.
  receiver_.SetAccepting(false);
  SendRaw(marker);
  SendRaw(Bytes{1, 2, 3, 4});
  ASSERT_TRUE(receiver_.WaitFor(3));
  ASSERT_TRUE(Eventually([&] { return temp_.DiagLogText().find("4 bytes") != std::string::npos; }));
  // The first socket was accepted before, but its refused block must not win the peer's place
  // back.
  EXPECT_EQ(bridge_.PeerPort(), other.LocalPort());
}

TEST_F(LocalUdpTest, EachBlockCarriesItsSendersOwner) {
  SendMarker(2239);
  ASSERT_TRUE(receiver_.WaitFor(1));
  const LocalUdpSender sender = receiver_.Deliveries()[0].sender;
  EXPECT_EQ(sender.port, peer_.LocalPort());
  // Must hold before the uid is read, as the owner of a sender may be unknown.
  ASSERT_TRUE(sender.uid);
  EXPECT_EQ(*sender.uid, hx5::CurrentUserId());
  // Without an operator group only root is privileged.
  EXPECT_EQ(sender.privileged, hx5::CurrentUserId() == 0);
}

TEST_F(LocalUdpTest, RelayedWindowMessagesNeedAKnownMode) {
  const Bytes relayed = IpcMessageBlock::ForWindowMessage(0x7F00, 5, 6).Bytes();
  SendRaw(Datagram(0xFF, relayed, {}, 0x7F00, 7));  // no such mode
  // Mode 1 is valid and the piece length matches its 16 bytes, so only the cut-off message inside
  // can be the reason to drop it.
  SendRaw(Datagram(0xFF, Slice(relayed, 0, 16), {}, 0x7F00, 1));
  SendRaw(Datagram(0xFF, relayed, {}, 0x7F00, 1));
  ASSERT_TRUE(receiver_.WaitFor(1));
  // Shows that neither of the two bad datagrams is delivered late; the list must end with exactly
  // the good message and this marker.
  SendMarker(2232);
  ASSERT_TRUE(receiver_.WaitFor(2));
  const std::vector<Delivery> all = receiver_.Deliveries();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_FALSE(all[0].block);
  EXPECT_EQ(all[0].mode, LocalUdpDelivery::kPost);
  EXPECT_EQ(all[0].message, 0x7F00u);
  EXPECT_EQ(all[0].wParam, 5u);
  EXPECT_EQ(all[0].lParam, 6u);
  EXPECT_THAT(temp_.DiagLogText(), HasSubstr("relayed message"));
}

// The two sides as the programs run them: the service on its services
// entry, the monitor on a free port sending to it.
TEST(LocalUdpPairTest, LongRecordsTravelBothWaysWhole) {
  hx5test::TempRoot temp;
  LoopbackUdpSocket probe;  // finds a free port for the services file
  ASSERT_EQ(probe.Open(0), 0);
  const std::uint16_t servicePort = probe.LocalPort();
  // Closed before the service starts, since the service has to bind this very port.
  probe.Close();
  temp.WriteRootFile("etc/services", "hx5umb " + std::to_string(servicePort) + "/udp\n");

  RecordingReceiver serviceWindow, monitorWindow;
  CLocalUdpBridge service, monitor;
  // The second argument names the services entry to listen on, the third the entry to send to, as
  // the port checks below confirm.
  ASSERT_TRUE(service.StartLocalUdp(&serviceWindow, "hx5umb", ""));
  ASSERT_TRUE(monitor.StartLocalUdp(&monitorWindow, "", "hx5umb"));
  EXPECT_EQ(service.OwnPort(), servicePort);
  EXPECT_EQ(monitor.PeerPort(), servicePort);
  // The monitor knows where to send from the start, yet counts as having a peer only once a block
  // from there has been accepted. Its first request must go out all the same.
  EXPECT_FALSE(monitor.HasLocalUdpPeer());

  // Travels as 23 pieces: 22 full ones make 720,896 bytes and the last carries 10,184, which stays
  // below the bridge's limit for a whole message.
  const auto request = RecordOfBlockSize(731080, 2228);
  ASSERT_TRUE(monitor.SendLocalUdp(LocalUdpDelivery::kCopyData, LocalUdpDatagram::kCopyDataMessage,
                                   IpcMessageBlock::FromRecord(*request)));
  ASSERT_TRUE(serviceWindow.WaitFor(1));
  const Delivery got = serviceWindow.Deliveries()[0];
  EXPECT_EQ(got.code, 2228u);
  EXPECT_EQ(got.record, Flat(*request));
  EXPECT_EQ(got.sender.port, monitor.OwnPort());

  const auto reply = RecordOfBlockSize(731080, 2029);
  // The answer goes to the port the request came from, not to a remembered peer.
  ASSERT_TRUE(service.SendRecordTo(got.sender.port, *reply));
  ASSERT_TRUE(monitorWindow.WaitFor(1));
  EXPECT_EQ(monitorWindow.Deliveries()[0].record, Flat(*reply));
  EXPECT_TRUE(Eventually([&] { return monitor.HasLocalUdpPeer(); }));
  EXPECT_EQ(monitor.PeerPort(), servicePort);

  // The monitor takes nothing from any other port.
  LoopbackUdpSocket stray;
  ASSERT_EQ(stray.Open(0), 0);
  const Bytes marker = Datagram(0xFF, IpcMessageBlock::FromRecord(CIpcData(2024u)).Bytes());
  ASSERT_EQ(stray.SendTo(monitor.OwnPort(), marker.data(), marker.size()), 0);
  // Sent after the stray block, as a marker: with the reply it makes two deliveries, so a third
  // would be the stray one.
  ASSERT_TRUE(service.SendRecordTo(monitor.OwnPort(), CIpcData(2025u)));
  ASSERT_TRUE(monitorWindow.WaitFor(2));
  const std::vector<Delivery> all = monitorWindow.Deliveries();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1].code, 2025u);
  EXPECT_EQ(monitor.PeerPort(), servicePort);
  EXPECT_THAT(temp.DiagLogText(), HasSubstr("not the service's port"));
}

TEST(LocalUdpPairTest, PortInUseIsReportedByNumber) {
  hx5test::TempRoot temp;
  LoopbackUdpSocket holder;
  // The holder stays open to the end of the test, so the bridge cannot bind the port named in the
  // services file.
  ASSERT_EQ(holder.Open(0), 0);
  temp.WriteRootFile("etc/services", "hx5umb " + std::to_string(holder.LocalPort()) + "/udp\n");
  RecordingReceiver window;
  CLocalUdpBridge bridge;
  EXPECT_FALSE(bridge.StartLocalUdp(&window, "hx5umb", ""));
  EXPECT_FALSE(bridge.IsOpen());
  // After a failed start there is no socket, so sending must report failure even though the target
  // port exists.
  EXPECT_FALSE(bridge.SendRecordTo(holder.LocalPort(), CIpcData(2024u)));
  EXPECT_THAT(temp.DiagLogText(), HasSubstr(std::to_string(holder.LocalPort())));
}

}  // namespace

/*
 * Builds telegram and peer event records for the log, reads them back and checks both directions
 * byte for byte. A telegram first becomes a fixed-layout image, which is then packed by repeated
 * Huffman passes or stored raw, and finally gets a time and an event byte in front. The helpers at
 * the top make telegrams, images and test data, so that each test can start at the stage it
 * checks. The later tests feed the reader records that are cut short or contradict themselves and
 * expect it to tell the two apart.
 */
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/iiflog/log_record.h"
#include "common/telegram_header.h"

namespace {

using namespace hx5::iiflog;
using Bytes = std::vector<std::uint8_t>;

// A telegram whose header announces `announced` payload bytes, followed by
// `payload` (which may be shorter or longer).
Bytes Telegram(std::uint16_t announced, const Bytes& payload = {}) {
  // The announced length is written on its own and not taken from the payload, so a test can make
  // the two differ.
  Bytes telegram(hx5::telegram::kHeaderSize + payload.size(), 0);
  telegram[0] = hx5::telegram::kMarker;
  hx5::telegram::WriteU16(telegram.data(), hx5::telegram::kPayloadLengthOffset, announced);
  std::copy(payload.begin(), payload.end(), telegram.begin() + hx5::telegram::kHeaderSize);
  return telegram;
}

Bytes Image(const Bytes& telegram, const char* peer) {
  // The buffer starts as 0xEE and not as zero, so a byte the builder counts but does not write
  // shows up in the tests that expect zeros.
  Bytes image(kMaxImageSize, 0xEE);
  image.resize(BuildIifLogMessageImage(telegram.data(), image.data(), peer));
  return image;
}

// The step of 7 is odd, so 256 bytes pass before the values repeat: seed 3 gives 3, 10, 17 and so
// on. A copy that starts at the wrong offset therefore does not compare equal.
Bytes Pattern(std::size_t size, std::uint8_t seed) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
  return bytes;
}

void PutI32(Bytes& out, std::int32_t value) {
  // Lowest byte first. The cast to unsigned keeps the shift free of sign extension, so -1 becomes
  // four 0xFF bytes.
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(value) >> shift));
}

TEST(IifLogImage, EmptyPayloadGivesHeaderAndAddress) {
  const Bytes image = Image(Telegram(0), "192.168.1.20");
  // The address field starts at 84 and is 16 bytes long, which makes 100 bytes without any
  // payload.
  ASSERT_EQ(image.size(), 100u);
  EXPECT_EQ(image[0], 0xD2);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&image[84])), "192.168.1.20");
  for (std::size_t i = 84 + 12; i < 100; ++i) EXPECT_EQ(image[i], 0) << i;
}

// The 4112 bytes are the 100 in front plus 4012 of payload. The length field at 82 must be lowered
// from 4096 to 4012 as well, or it would announce bytes the image does not hold.
TEST(IifLogImage, PayloadIsCutTo4012) {
  const Bytes payload = Pattern(4096, 3);
  const Bytes image = Image(Telegram(4096, payload), "10.0.0.1");
  ASSERT_EQ(image.size(), 4112u);
  EXPECT_EQ(hx5::telegram::ReadU16(image.data(), 82), 4012);
  EXPECT_TRUE(std::equal(image.begin() + 100, image.end(), payload.begin()));
}

TEST(IifLogImage, TextsAreZeroFilledAndAddressCut) {
  Bytes telegram = Telegram(0);
  // The 12 bytes include the NUL and the text behind it. The image must hold zeros from the NUL
  // on, so "leftover" may not be carried over.
  std::memcpy(&telegram[6], "abc\0leftover", 12);
  std::memset(&telegram[40], 'x', 32);  // no NUL: all 32 bytes stay
  const Bytes image = Image(telegram, "1234567890123456789");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&image[6])), "abc");
  for (std::size_t i = 6 + 3; i < 38; ++i) EXPECT_EQ(image[i], 0) << i;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&image[40]), 32), std::string(32, 'x'));
  // The 19 characters are cut to 15, which leaves byte 99 as the terminating zero.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&image[84])), "123456789012345");
  EXPECT_EQ(image[99], 0);
  EXPECT_EQ(Image(Telegram(0), nullptr)[84], 0);
}

// The 100 image bytes shrink to 106 bits (14 bytes), then 27 bits (4 bytes), then 31 bits (4
// bytes). The third pass saves no byte but is still kept, since only growth ends the packing. The
// record holds the time lowest byte first, the event, the pass count, one bit count for each pass
// in the order they ran, and the data of the last pass.
TEST(IifLogRecord, EmptyTelegramPacksInThreePasses) {
  const Bytes record = BuildTelegramRecord(0x01020304, Telegram(0).data(), "");
  // A fourth pass would grow the data, so the third one is kept.
  const Bytes expected = {0x04, 0x03, 0x02, 0x01, 0x05, 0x03, 106, 0, 0, 0, 27, 0, 0, 0, 31, 0, 0, 0,
                          0xF1, 0x47, 0x4E, 0x10};
  EXPECT_EQ(record, expected);
}

TEST(IifLogRecord, PackedImagesUnpackByteForByte) {
  // A fixed seed gives the same payloads in each run, so a failure can be repeated.
  std::mt19937 random(20240611);
  struct Case {
    std::string name;
    Bytes image;
    bool packs;  // false: whatever the packing decides
  };
  Bytes digits(4012);
  for (std::size_t i = 0; i < digits.size(); ++i) digits[i] = static_cast<std::uint8_t>('0' + i % 10);
  std::vector<Case> cases = {
      {"empty payload", Image(Telegram(0), "192.168.1.20"), true},
      {"4112-byte image", Image(Telegram(4012, digits), "192.168.1.20"), true},
      {"announced 4096", Image(Telegram(4096, Bytes(4096, 0)), "255.255.255.255"), true},
  };
  for (int i = 0; i < 8; ++i) {
    Bytes payload(random() % 4013);
    // About one byte in four is arbitrary and the others are digits, so the cases vary in how well
    // they pack. The sizes run from 0 to 4012, the most an image keeps.
    for (auto& byte : payload) byte = random() % 4 == 0 ? static_cast<std::uint8_t>(random()) : '0' + random() % 10;
    cases.push_back({"random " + std::to_string(i),
                     Image(Telegram(static_cast<std::uint16_t>(payload.size()), payload), "10.1.2.3"), false});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes body = PackIifLogImage(c.image.data(), c.image.size());
    if (c.packs) {
      // The first body byte is the number of passes; 0 would mean that the image was stored raw.
      EXPECT_GE(body[0], 1);
      EXPECT_LT(body.size(), c.image.size());
    }
    Bytes back;
    const ReadResult read = UnpackIifLogBody(body, &back);
    ASSERT_EQ(read.status, ReadStatus::kOk) << read.problem;
    // The reader must report exactly the bytes it used, with nothing left over.
    EXPECT_EQ(read.size, body.size());
    EXPECT_EQ(back, c.image);
  }
}

// Evenly spread random bytes do not get shorter, so the body falls back to a pass count of 0, a
// four-byte length and the image itself.
TEST(IifLogRecord, IncompressibleImageIsStoredRaw) {
  std::mt19937 random(7);
  Bytes payload(4012);
  for (auto& byte : payload) byte = static_cast<std::uint8_t>(random());
  const Bytes image = Image(Telegram(4012, payload), "10.0.0.1");
  const Bytes body = PackIifLogImage(image.data(), image.size());
  ASSERT_EQ(body.size(), 1 + 4 + image.size());
  EXPECT_EQ(body[0], 0);
  EXPECT_EQ(Bytes(body.begin() + 1, body.begin() + 5), (Bytes{0x10, 0x10, 0, 0}));  // 4112
  Bytes back;
  ASSERT_EQ(UnpackIifLogBody(body, &back).status, ReadStatus::kOk);
  EXPECT_EQ(back, image);
}

TEST(IifLogRecord, PeerEventBodies) {
  const std::string longText(300, 'n');
  // 254 plain bytes and a two-byte character that would end at byte 256.
  const std::string splitText = std::string(254, 'a') + "\x83\x41" + "b";
  struct Case {
    const char* name;
    const char* address;
    const char* text;
    Bytes addressBytes;
    std::string stored;
  } cases[] = {
      {"plain", "192.168.1.20", " 0001", {192, 168, 1, 20}, " 0001"},
      {"long text", "10.0.0.1", longText.c_str(), {10, 0, 0, 1}, longText.substr(0, 255)},
      {"cut at a character", "10.0.0.1", splitText.c_str(), {10, 0, 0, 1}, splitText.substr(0, 254)},
      {"null text and address", nullptr, nullptr, {255, 255, 255, 255}, ""},
      {"address out of range", "192.168.1.256", "", {255, 255, 255, 255}, ""},
      {"address too short", "192.168.1", "", {255, 255, 255, 255}, ""},
      {"address with a blank", "192.168.1.2 ", "", {255, 255, 255, 255}, ""},
      {"host name", "server", "", {255, 255, 255, 255}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes record = BuildPeerEventRecord(77, kEventCommError, 0x31, c.address, c.text);
    // The fixed part is 4 bytes of time, 1 of event, 4 of value, 4 of address and 1 of text
    // length. That single length byte is why a text ends at 255 bytes.
    ASSERT_EQ(record.size(), 14 + c.stored.size());
    IifLogEntry entry;
    const ReadResult read = ReadIifLogRecord(record, &entry);
    ASSERT_EQ(read.status, ReadStatus::kOk);
    EXPECT_EQ(read.size, record.size());
    EXPECT_EQ(entry.time, 77);
    EXPECT_EQ(entry.event, kEventCommError);
    EXPECT_EQ(entry.value, 0x31);
    EXPECT_EQ(Bytes(entry.address.begin(), entry.address.end()), c.addressBytes);
    EXPECT_EQ(entry.text, c.stored);
  }
}

TEST(IifLogRecord, DamagedRecordsAreRefused) {
  const Bytes time = {1, 0, 0, 0};
  auto record = [&](std::uint8_t event, Bytes body) {
    Bytes r = time;
    r.push_back(event);
    r.insert(r.end(), body.begin(), body.end());
    return r;
  };
  // The data is all zero bits, and a single 0 bit is the code of byte 0x00, so each stored bit
  // unpacks to one zero byte.
  auto packed = [&](std::uint8_t passes, std::vector<std::int32_t> counts, std::size_t dataBytes) {
    Bytes body = {passes};
    for (std::int32_t count : counts) PutI32(body, count);
    body.insert(body.end(), dataBytes, 0);
    return record(kEventTelegram, body);
  };
  // One byte over the largest image. All 4113 bytes are present, so the length itself must be
  // refused and not a lack of input.
  Bytes rawTooLong = {0};
  PutI32(rawTooLong, 4113);
  rawTooLong.insert(rawTooLong.end(), 4113, 0);
  Bytes rawNegative = {0};
  PutI32(rawNegative, -1);
  // One byte less than the 100 that an image has without payload.
  Bytes rawShortImage = {0};
  PutI32(rawShortImage, 99);
  rawShortImage.insert(rawShortImage.end(), 99, 0);
  Bytes rawShortCompact = {0};
  PutI32(rawShortCompact, 23);
  rawShortCompact.insert(rawShortCompact.end(), 23, 0);
  Bytes good = BuildTelegramRecord(1, Telegram(0).data(), "");

  // Truncated means the input ends before what it announces; unreadable means the values cannot be
  // right however much follows. The huge bit count has only 16 data bytes and must still be
  // unreadable, so the range check has to come before the check for missing input. In the two-pass
  // case 8 bits unpack to 8 bytes, while the first pass claims 8000 bits, which need 1000.
  struct Case {
    const char* name;
    Bytes bytes;
    ReadStatus status;
  } cases[] = {
      {"cut inside the time", {1, 0}, ReadStatus::kTruncated},
      {"cut after the event", record(kEventTelegram, {}), ReadStatus::kTruncated},
      {"cut packed data", Bytes(good.begin(), good.end() - 1), ReadStatus::kTruncated},
      {"cut peer text", Bytes(record(kEventPeerStarted, {0x13, 0, 0, 0, 1, 2, 3, 4, 5, 'a'})), ReadStatus::kTruncated},
      {"cut old peer event", record(2, {0x13, 0, 0, 0, 1, 2, 3}), ReadStatus::kTruncated},
      {"pass count 5", packed(5, {8, 8, 8, 8, 8}, 1), ReadStatus::kUnreadable},
      {"pass count 255", packed(255, {}, 0), ReadStatus::kUnreadable},
      {"bit count 0", packed(1, {0}, 1), ReadStatus::kUnreadable},
      {"negative bit count", packed(1, {-8}, 1), ReadStatus::kUnreadable},
      {"huge bit count", packed(1, {0x7FFFFFFF}, 16), ReadStatus::kUnreadable},
      {"bit count over 4112 bytes", packed(1, {4113 * 8}, 4113), ReadStatus::kUnreadable},
      {"earlier pass needs more than the later gave", packed(2, {8000, 8}, 1), ReadStatus::kUnreadable},
      {"length over 4112", record(kEventTelegram, rawTooLong), ReadStatus::kUnreadable},
      {"negative length", record(kEventTelegram, rawNegative), ReadStatus::kUnreadable},
      {"image shorter than its header", record(kEventTelegram, rawShortImage), ReadStatus::kUnreadable},
      {"compact header cut", record(kEventCompactTelegram, rawShortCompact), ReadStatus::kUnreadable},
      {"event 10", record(10, Bytes(20, 0)), ReadStatus::kUnreadable},
      {"event 255", record(255, Bytes(20, 0)), ReadStatus::kUnreadable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IifLogEntry entry;
    const ReadResult read = ReadIifLogRecord(c.bytes, &entry);
    EXPECT_EQ(read.status, c.status);
    EXPECT_NE(read.problem, nullptr);
  }
}

}  // namespace

// The replies and notices the console reads: each field from its offset,
// and a payload that ends early, carries an unterminated text or names
// more entries than it holds read safely (missing bytes as zero, texts
// within their field, counts stopped at the payload's end).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "console/wire/domain_telegrams.h"
#include "console/wire/event_alert.h"
#include "console/wire/management_records.h"
#include "console/wire/measurement_blocks.h"
#include "console/wire/self_test.h"
#include "console/wire/session_telegrams.h"
#include "console/wire/shutdown_timing.h"
#include "console/wire/ups_state.h"

namespace {

using namespace hx5console::wire;
using Bytes = std::vector<std::uint8_t>;

// Builds a received payload by hand, low byte first, so the decoders are checked against
// written-out offsets and not against the console's own encoders. Setters return the sample for
// chaining, and at() throws when a test places a field outside the size it asked for.
class Sample {
 public:
  explicit Sample(std::size_t size) : bytes_(size, 0) {}
  Sample& U8(std::size_t at, std::uint8_t v) { bytes_.at(at) = v; return *this; }
  Sample& U16(std::size_t at, std::uint16_t v) { return U8(at, v & 0xFF).U8(at + 1, v >> 8); }
  Sample& U32(std::size_t at, std::uint32_t v) { return U16(at, v & 0xFFFF).U16(at + 2, v >> 16); }
  Sample& Text(std::size_t at, const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) U8(at + i, static_cast<std::uint8_t>(text[i]));
    return *this;
  }
  // Gives the first size bytes, as if the telegram had ended there. The size must not exceed the
  // sample's own, because the end iterator is not checked.
  Bytes Cut(std::size_t size) const { return Bytes(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(size)); }
  const Bytes& All() const { return bytes_; }

 private:
  Bytes bytes_;
};

// Flags take one byte each at 0 to 99, and value i is a signed 32-bit number at 100 + 4 * i, so
// value 33 sits at 232 and value 99 fills the last four bytes, 496 to 499. Byte() takes an offset
// in the block instead of a value index: 392 and 396 are where values 73 and 74 would start.
TEST(MeterSet, ReadsFlagsValuesAndModeBytes) {
  Sample s(500);
  s.U8(0, 1).U32(100, 10000).U8(33, 1).U32(100 + 4 * 33, 3).U8(99, 1).U32(496, static_cast<std::uint32_t>(-2500));
  s.U8(392, 0x41).U8(396, 0x42);
  const UpsMeterSet set = DecodeMeterSet(s.All());
  EXPECT_TRUE(set.Has(0));
  EXPECT_EQ(set.Value(0), 10000);
  EXPECT_TRUE(set.Has(33));
  EXPECT_EQ(set.Value(33), 3);
  EXPECT_FALSE(set.Has(34));
  EXPECT_EQ(set.Value(99), -2500);
  EXPECT_EQ(set.Byte(392), 0x41);
  EXPECT_EQ(set.Byte(396), 0x42);
  // Index 100 is one past the last flag. Without a bound, Has would read the low byte of value 0,
  // which is 0x10 for 10000, and report a value that does not exist.
  EXPECT_FALSE(set.Has(100));
  EXPECT_EQ(set.Value(100), 0);
}

TEST(MeterSet, ShortBlockReadsTheRestAsAbsentAndZero) {
  Sample s(500);
  s.U8(0, 1).U8(1, 1).U32(100, 7).U32(104, 8);
  const UpsMeterSet set = DecodeMeterSet(s.Cut(102));  // flags whole, half of value 0
  EXPECT_TRUE(set.Has(1));
  // The cut keeps the two low bytes of value 0, enough for 7, while value 1 starts at 104 and is
  // lost although its flag arrived.
  EXPECT_EQ(set.Value(0), 7);
  EXPECT_EQ(set.Value(1), 0);
  EXPECT_EQ(set.Byte(499), 0);
}

// The first word alone decides whether a sequence was cancelled, whereas a count is taken from the
// second word; the samples fill the other word too, so reading the wrong one shows.
TEST(SessionReplies, ReadTheirWords) {
  EXPECT_TRUE(DecodeSequenceCancelled(Sample(4).U16(0, 1).All()));
  EXPECT_FALSE(DecodeSequenceCancelled(Sample(4).U16(2, 1).All()));
  EXPECT_FALSE(DecodeSequenceCancelled({}));
  EXPECT_EQ(DecodeMonitoringEndedKind(Sample(40).U16(4, 0x11).All()), 0x11);
  EXPECT_EQ(DecodeMonitoringEndedKind(Sample(40).U16(4, 0x11).Cut(5)), 0x11);  // high byte missing: zero
  // 0x111 is stored as 0x11, 0x01, and the cut removes the 0x01.
  EXPECT_EQ(DecodeMonitoringEndedKind(Sample(40).U16(4, 0x111).Cut(5)), 0x11);
  EXPECT_EQ(DecodeCount(Sample(4).U16(0, 3).U16(2, 5).All()), 5);
  EXPECT_EQ(DecodeCount(Sample(4).U16(2, 5).Cut(2)), 0);
}

TEST(ManagementRecords, ComeAtTheirSizeWhateverArrived) {
  struct Case {
    std::size_t recordSize, received;
  } cases[] = {{kGroupRecordSize, kGroupRecordSize}, {kGroupRecordSize, 100}, {kSegmentRecordSize, 0},
               {kDeviceRecordSize, kDeviceRecordSize + 40}};
  for (const Case& c : cases) {
    const Bytes received(c.received, 0x77);
    const Payload record = DecodeRecord(received, c.recordSize);
    // The size must match before the loop, which then expects received bytes up to where they
    // ended and zeros after them.
    ASSERT_EQ(record.size(), c.recordSize);
    for (std::size_t i = 0; i < record.size(); ++i) {
      ASSERT_EQ(record[i], i < c.received ? 0x77 : 0) << c.recordSize << "/" << c.received << " byte " << i;
    }
  }
  // Unlike a record, a state update keeps a short length without padding; only the excess over
  // 4012 bytes is cut.
  EXPECT_EQ(DecodeStateUpdate(Bytes(10, 1)), Bytes(10, 1));
  EXPECT_EQ(DecodeStateUpdate(Bytes(5000, 1)).size(), 4012u);
}

TEST(RecordRequestWords, SitInHeaderWords74To80Only) {
  // The 0xEE filling shows two things: the neighbours at 73 and 82 stay untouched, and a start of
  // 0 is really written, since its two bytes must turn from 0xEE to 0.
  Bytes header(84, 0xEE);
  WriteRecordRequestWords(header.data(), {.counter = 0x0102, .start = 0, .lastIndex = 2, .index = 0x0304});
  const Bytes words = {0x02, 0x01, 0, 0, 2, 0, 0x04, 0x03};
  EXPECT_EQ(Bytes(header.begin() + 74, header.begin() + 82), words);
  EXPECT_EQ(header[73], 0xEE);
  EXPECT_EQ(header[82], 0xEE);
  const RecordRequestWords read = ReadRecordRequestWords(header.data());
  EXPECT_EQ(read.counter, 0x0102);
  EXPECT_EQ(read.lastIndex, 2);
  EXPECT_EQ(read.index, 0x0304);
}

// The count written into the head is independent of the variables actually held, so a test can
// make the two disagree. Variables follow the 24-byte head, four bytes each, with the type at +0
// and the value at +2. 0xFFFFFFE2 is -30 as a signed word.
Sample EventAlertSample(std::uint16_t count, std::size_t variablesHeld) {
  Sample s(24 + 4 * variablesHeld);
  s.U16(0, 0).U16(2, 0xFFFF).U32(8, 0xFFFFFFE2).U16(12, 357).U8(14, 2).U16(20, count);
  for (std::size_t i = 0; i < variablesHeld; ++i) s.U8(24 + 4 * i, static_cast<std::uint8_t>(i + 1)).U16(26 + 4 * i, 100 + i);
  return s;
}

TEST(EventAlert, ReadsHeadAndVariables) {
  const EventAlert alert = DecodeEventAlert(EventAlertSample(2, 2).All());
  EXPECT_EQ(alert.groupIndex, 0xFFFF);
  EXPECT_EQ(alert.eventValue, -30);
  EXPECT_EQ(alert.alertNumber, 357);
  EXPECT_EQ(alert.cautionLevel, 2);
  ASSERT_EQ(alert.variables.size(), 2u);
  EXPECT_EQ(alert.variables[1].type, 2);
  EXPECT_EQ(alert.variables[1].value, 101);
}

// The head takes 24 bytes, so 36 bytes hold three variables, while 35 leave 11 bytes and only two
// whole ones. With a cut at 14 the count at offset 20 is missing and reads as zero.
TEST(EventAlert, CountStopsAtThePayloadsEnd) {
  struct Case {
    std::uint16_t count;
    std::size_t held, cut, expected;
  } cases[] = {
      {0xFFFF, 3, 36, 3},  // count far beyond what came
      {5, 3, 35, 2},       // the third variable cut short
      {1, 3, 36, 1},       // fewer named than held
      {4, 0, 14, 0},       // head cut before the count
  };
  for (const Case& c : cases) {
    const EventAlert alert = DecodeEventAlert(EventAlertSample(c.count, c.held).Cut(c.cut));
    EXPECT_EQ(alert.variables.size(), c.expected) << "count " << c.count << " cut " << c.cut;
  }
}

// The bytes are grouped by property, not by signal: signal i has its valid byte at 4 + i, its
// state at 24 + i and its kind at 44 + i. A cut at 5 therefore keeps the valid byte of signal 0
// and loses that of signal 1.
TEST(ContactSignals, ReadValidStateAndKindPerSignal) {
  Sample s(64);
  s.U8(4, 1).U8(5, 1).U8(24, 0).U8(25, 1).U8(44, 1).U8(45, 2);
  const ContactSignals signals = DecodeContactSignals(s.All());
  EXPECT_TRUE(signals[0].valid);
  EXPECT_FALSE(signals[0].normal);
  EXPECT_EQ(signals[0].kind, 1);
  EXPECT_TRUE(signals[1].valid);
  EXPECT_TRUE(signals[1].normal);
  EXPECT_EQ(signals[1].kind, 2);
  const ContactSignals cut = DecodeContactSignals(s.Cut(5));
  EXPECT_TRUE(cut[0].valid);
  EXPECT_FALSE(cut[1].valid);
}

TEST(PowerStateReport, ReadsWordsAndTimeOf163And165) {
  Sample s(512);
  s.U16(0, 0xFFFF).U16(2, 0xFFFF).U16(4, kPowerFloating).U8(8, 0x99).U32(508, 1766000001);
  const PowerStateReport report = DecodePowerStateReport(s.All());
  EXPECT_EQ(report.firstIndex, 0xFFFF);
  EXPECT_EQ(report.secondIndex, 0xFFFF);
  EXPECT_EQ(report.powerState, kPowerFloating);
  EXPECT_EQ(report.time, 1766000001u);
  // The time fills the last four bytes, 508 to 511, so a cut at 510 leaves its low half.
  EXPECT_EQ(DecodePowerStateReport(s.Cut(510)).time, 1766000001u & 0xFFFF);
}

TEST(SelfTestReport, ReadsResultStateAndTimeOf164And166) {
  Sample s(16);
  s.U16(0, 0xFFFF).U16(2, 0xFFFF).U16(6, 1).U16(8, 2).U16(10, 3).U32(12, 1766000002);
  const SelfTestReport report = DecodeSelfTestReport(s.All());
  EXPECT_EQ(report.result, 2);
  EXPECT_EQ(report.upsState, 3);
  EXPECT_EQ(report.time, 1766000002u);
  // Ten bytes end just after the result word at 8, so the state word at 10 reads as zero.
  EXPECT_EQ(DecodeSelfTestReport(s.Cut(10)).upsState, 0);
}

// Entries of 12 bytes follow a 44-byte head with the count at 40. As in the alert sample, count
// and held may differ; times rise from 1000 so that the order of entries can be checked.
Sample HistorySample(std::uint16_t count, std::size_t held) {
  Sample s(44 + 12 * held);
  s.U16(40, count);
  for (std::size_t i = 0; i < held; ++i) {
    s.U32(44 + 12 * i, 1000 + i).U16(48 + 12 * i, 2).U16(50 + 12 * i, 3).U16(52 + 12 * i, 4);
  }
  return s;
}

TEST(SelfTestHistory, ReadsEntriesOldestFirst) {
  const auto entries = DecodeSelfTestHistory(HistorySample(2, 2).All());
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].time, 1000u);
  EXPECT_EQ(entries[1].time, 1001u);
  EXPECT_EQ(entries[1].result, 2);
  EXPECT_EQ(entries[1].upsState, 3);
  EXPECT_EQ(entries[1].powerState, 4);
}

// 1244 bytes are 44 + 12 * 100, exactly 100 entries. Five bytes of a third entry do not count as
// one. A cut at 41 leaves only the low byte of 0xFFFF, so the count still reads as 255, but no
// entry has arrived.
TEST(SelfTestHistory, CountIsBoundByTheLimitAndThePayload) {
  struct Case {
    std::uint16_t count;
    std::size_t held, cut, expected;
  } cases[] = {
      {500, 100, 1244, 100},  // more than the service keeps
      {5, 3, 44 + 12 * 2 + 5, 2},
      {0xFFFF, 1, 41, 0},
      {3, 3, 44 + 12 * 3, 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecodeSelfTestHistory(HistorySample(c.count, c.held).Cut(c.cut)).size(), c.expected)
        << "count " << c.count << " cut " << c.cut;
  }
}

TEST(ShutdownTiming, ReadsCountAndPcShutdownSeconds) {
  EXPECT_EQ(DecodeShutdownTimingCount(Sample(8).U16(6, 1).All()), 1);
  const Sample info = Sample(152).U16(0, 0xFFFF).U16(4, 1).U16(10, 1).U16(20, 180);
  EXPECT_EQ(DecodePcShutdownSeconds(info.All()), 180);
  EXPECT_EQ(DecodePcShutdownSeconds(info.Cut(12)), 0);  // a reply without a record
}

TEST(DomainConfig, RoundTripsAndReadsTextsWithinTheirFields) {
  const DomainConfig config{.kindWord = 3, .registered = 1, .alertLevel = 3, .entry1Valid = 1,
                            .entry1Address = "203.0.113.9", .entry2Valid = 0, .entry2Address = "",
                            .entry1Port = 3069, .entry2Port = 0, .entry1Force = 0, .entry2Force = 1};
  const DomainConfig back = DecodeDomainConfig(EncodeDomainConfig(config));
  EXPECT_EQ(back.entry1Address, "203.0.113.9");
  EXPECT_EQ(back.alertLevel, 3);
  EXPECT_EQ(back.entry1Port, 3069);
  EXPECT_EQ(back.entry2Force, 1);

  Sample unterminated(84);
  // The 32 letters fill bytes 10 to 41 without a NUL, and the nonzero word follows directly at 42,
  // so a read that ran past the field would return more than 32 characters. Cutting at 20 leaves
  // ten letters.
  unterminated.Text(10, std::string(32, 'A')).U16(42, 1).Text(44, "B");
  const DomainConfig read = DecodeDomainConfig(unterminated.All());
  EXPECT_EQ(read.entry1Address, std::string(32, 'A'));
  EXPECT_EQ(read.entry2Valid, 1);
  EXPECT_EQ(DecodeDomainConfig(unterminated.Cut(20)).entry1Address, std::string(10, 'A'));
  EXPECT_EQ(DecodeDomainConfig(unterminated.Cut(20)).entry2Valid, 0);
}

TEST(NodeConfigAnswer, ReadsKindPortAddressAndKeepsTheRest) {
  Sample s(178);
  s.U16(0, 0x31).U16(2, 3069).Text(4, "198.51.100.4").U8(100, 0x5A).U16(176, 7);
  const NodeConfigAnswer answer = DecodeNodeConfigAnswer(s.All());
  EXPECT_EQ(answer.kindWord, 0x31);
  EXPECT_EQ(answer.port, 3069);
  EXPECT_EQ(answer.address, "198.51.100.4");
  EXPECT_EQ(answer.bytes, s.All());
  // Nine bytes leave five characters of the address from offset 4. The kept bytes are still padded
  // to the full 178, so later offsets stay valid to index.
  const NodeConfigAnswer cut = DecodeNodeConfigAnswer(s.Cut(9));
  EXPECT_EQ(cut.address, "198.5");
  EXPECT_EQ(cut.bytes.size(), 178u);
  EXPECT_EQ(cut.bytes[100], 0);
}

// The state is the word at offset 2; the 1 in the first word must not be taken for it.
TEST(DomainOperationState, ReadsWordTwo) {
  EXPECT_EQ(DecodeDomainOperationState(Sample(4).U16(0, 1).U16(2, kDomainOperationTimedOut).All()),
            kDomainOperationTimedOut);
  EXPECT_EQ(DecodeDomainOperationState(Sample(4).U16(2, 1).Cut(2)), 0);
}

}  // namespace

// The receive buffer of a console's shutdown-timing series: parts are kept
// until the last part of the last segment in use; a part that does not fit
// is refused and ends its series, a part sent again replaces its first
// copy, and a series that stops half-way is dropped when the next one
// begins.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/control/timing_receive_buffer.h"

namespace {

using Buffer = CHx5mTimingReceiveBuffer;
using Outcome = Buffer::Outcome;

// One call to the buffer as a table row. Take() builds the part from it, while the test itself
// compares the outcome with expected. Part numbers start at 0, so {0, 0, 1, 28} is the first of
// two parts of segment 0, with 28 records.
struct Step {
  std::uint16_t segment;
  std::uint16_t number;
  std::uint16_t lastNumber;
  int count;
  Outcome expected;
};

// The steps run in order on one buffer, because an outcome depends on the parts taken before it.
// The refusal cases leave counts empty, as their test does not read it.
struct Case {
  const char* what;
  int segmentsInUse;
  std::vector<Step> steps;
  std::vector<int> counts;  // of segments 0, 1, ... after the last step
};

// Records whose first word is their place in the series (part x 100 + i).
std::vector<std::uint8_t> Records(const Step& step) {
  // A part with count 0 still gets one zeroed record, so that data() points at real memory; the
  // count in the part stays 0.
  std::vector<std::uint8_t> bytes(Buffer::kRecordSize * static_cast<std::size_t>(std::max(step.count, 1)), 0);
  for (int i = 0; i < step.count; ++i) {
    // Parts hold fewer than 100 records, so marks rise across part borders and mark / 1000 gives
    // the segment back. Record 1 of part 1 of segment 1 is 1101, or 0x044D, stored as 0x4D and
    // then 0x04.
    const int mark = step.segment * 1000 + step.number * 100 + i;
    bytes[Buffer::kRecordSize * static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(mark & 0xFF);
    bytes[Buffer::kRecordSize * static_cast<std::size_t>(i) + 1] = static_cast<std::uint8_t>(mark >> 8);
  }
  return bytes;
}

// The header and records live only until this returns, yet the tests read them back through the
// buffer later, so it has to keep its own copy.
Outcome Take(Buffer& buffer, const Step& step, int segmentsInUse, std::string& why) {
  std::vector<std::uint8_t> header(Buffer::kHeaderSize, static_cast<std::uint8_t>(step.segment + 1));
  const std::vector<std::uint8_t> records = Records(step);
  Buffer::Part part{step.segment, step.number, step.lastNumber, header.data(), records.data(), step.count};
  return buffer.Take(part, segmentsInUse, why);
}

TEST(TimingReceiveBufferTest, PartsAreKeptUntilTheLastPartOfTheLastSegment) {
  // The counts are what remains, not what was sent: in the resend case segment 1 receives 28 + 28
  // + 8 records and keeps 36.
  const Case cases[] = {
      {"one segment in one part", 1, {{0, 0, 0, 3, Outcome::kApplySegments}}, {3}},
      {"two segments, three parts",
       2,
       {{0, 0, 1, 28, Outcome::kWaitForNext}, {0, 1, 1, 2, Outcome::kWaitForNext}, {1, 0, 0, 5, Outcome::kApplySegments}},
       {30, 5}},
      {"a segment without devices sends its header alone",
       2,
       {{0, 0, 0, 0, Outcome::kWaitForNext}, {1, 0, 0, 4, Outcome::kApplySegments}},
       {0, 4}},
      {"64 records fill a segment",
       1,
       {{0, 0, 2, 28, Outcome::kWaitForNext}, {0, 1, 2, 28, Outcome::kWaitForNext}, {0, 2, 2, 8, Outcome::kApplySegments}},
       {64}},
      {"a half-sent series is dropped by the next one",
       2,
       {{0, 0, 1, 28, Outcome::kWaitForNext}, {0, 0, 0, 2, Outcome::kWaitForNext}, {1, 0, 0, 1, Outcome::kApplySegments}},
       {2, 1}},
      {"a part sent again after a lost answer takes the place of its first copy",
       2,
       {{0, 0, 1, 28, Outcome::kWaitForNext},
        {0, 1, 1, 2, Outcome::kWaitForNext},
        {0, 1, 1, 2, Outcome::kWaitForNext},
        {1, 0, 1, 28, Outcome::kWaitForNext},
        {1, 0, 1, 28, Outcome::kWaitForNext},
        {1, 1, 1, 8, Outcome::kApplySegments}},
       {30, 36}},
      {"the timing for all segments leaves the series alone",
       2,
       {{0, 0, 0, 2, Outcome::kWaitForNext}, {0xFFFF, 0, 0, 1, Outcome::kApplyAll}, {1, 0, 0, 1, Outcome::kApplySegments}},
       {2, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Buffer buffer;
    for (const Step& step : c.steps) {
      std::string why;
      EXPECT_EQ(Take(buffer, step, c.segmentsInUse, why), step.expected) << why;
    }
    for (std::size_t s = 0; s < c.counts.size(); ++s) {
      ASSERT_EQ(buffer.Count(static_cast<int>(s)), c.counts[s]) << "segment " << s;
      // The records follow each other in the order they came.
      int previous = -1;
      for (int i = 0; i < c.counts[s]; ++i) {
        const std::uint8_t* record = buffer.Record(static_cast<int>(s), i);
        ASSERT_NE(record, nullptr);
        const int mark = record[0] | record[1] << 8;
        EXPECT_EQ(mark / 1000, static_cast<int>(s));
        // A resent part that was appended instead of replaced would fail here, as mark 101 would
        // be followed by 100 again.
        EXPECT_GT(mark, previous);
        previous = mark;
      }
      EXPECT_EQ(buffer.SegmentHeader(static_cast<int>(s))[0], s + 1);
    }
    EXPECT_FALSE(buffer.IsSeriesOpen()) << "an applied series is closed";
  }
}

TEST(TimingReceiveBufferTest, APartThatDoesNotFitIsRefusedAndEndsItsSeries) {
  const Case cases[] = {
      {"segment 64", 2, {{0, 0, 0, 1, Outcome::kWaitForNext}, {64, 0, 0, 1, Outcome::kRefused}}, {}},
      {"segment 0xFFFE", 2, {{0, 0, 0, 1, Outcome::kWaitForNext}, {0xFFFE, 0, 0, 1, Outcome::kRefused}}, {}},
      {"65 records for a segment",
       1,
       {{0, 0, 2, 28, Outcome::kWaitForNext}, {0, 1, 2, 28, Outcome::kWaitForNext}, {0, 2, 2, 9, Outcome::kRefused}},
       {}},
      {"a part without the series' first part", 2, {{1, 0, 0, 1, Outcome::kRefused}}, {}},
      {"all segments without the common record", 2, {{0xFFFF, 0, 0, 0, Outcome::kRefused}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Buffer buffer;
    std::string why;
    for (const Step& step : c.steps) {
      // Cleared before each step, so the text checked after the loop comes from the last step, the
      // refused one.
      why.clear();
      EXPECT_EQ(Take(buffer, step, c.segmentsInUse, why), step.expected) << why;
    }
    EXPECT_FALSE(why.empty()) << "the refusal says why";
    // What comes after the refusal is not applied; a new series is.
    EXPECT_EQ(Take(buffer, {static_cast<std::uint16_t>(c.segmentsInUse - 1), 1, 1, 1, Outcome::kRefused},
                   c.segmentsInUse, why),
              Outcome::kRefused);
    // With one segment in use this single part is the whole series and applies at once; with two
    // the buffer still waits for segment 1.
    EXPECT_EQ(Take(buffer, {0, 0, 0, 1, Outcome::kWaitForNext}, c.segmentsInUse, why),
              c.segmentsInUse == 1 ? Outcome::kApplySegments : Outcome::kWaitForNext);
    EXPECT_EQ(buffer.Count(0), 1);
  }
}

}  // namespace

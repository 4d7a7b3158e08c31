// The receive buffer of a console's shutdown-timing transfer (telegram
// 181): the timings of every load segment arrive in parts of at most 28
// device records, segment after segment, and are applied only when the
// last part of the last segment in use has come. The buffer holds, for
// each of the 64 segments, the 12-byte segment header as received, up to
// 64 device timing records of 140 bytes and the count received so far
// (574,272 bytes in all). A transfer for all segments at once (segment
// 0xFFFF) is applied at once and does not touch the buffer.
//
// A series begins with part 0 of segment 0, which clears the buffer. A
// part that does not fit (a segment number above 63, more than 64 records
// for a segment) is refused and ends the series, as does applying it: the
// parts after it are refused until a new series begins, so a broken or
// half-sent series is never applied. A part that comes again (the
// console sends it once more when its answer was lost) takes the place of
// its first copy instead of adding its records twice.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class CHx5mTimingReceiveBuffer {
 public:
  static constexpr int kSegments = 64;
  static constexpr int kRecordsPerSegment = 64;
  static constexpr std::size_t kHeaderSize = 12;
  static constexpr std::size_t kRecordSize = 140;
  static constexpr std::size_t kHeadersOffset = 0;
  static constexpr std::size_t kRecordsOffset = kHeadersOffset + kSegments * kHeaderSize;
  static constexpr std::size_t kCountsOffset = kRecordsOffset + kSegments * kRecordsPerSegment * kRecordSize;
  static constexpr std::size_t kSize = kCountsOffset + kSegments;
  static constexpr std::uint16_t kAllSegments = 0xFFFF;

  // One received part: the payload's 12 leading bytes and its records.
  struct Part {
    std::uint16_t segment = 0;
    std::uint16_t number = 0;      // header [80]
    std::uint16_t lastNumber = 0;  // header [78]
    const std::uint8_t* header = nullptr;  // 12 bytes
    const std::uint8_t* records = nullptr;  // count x 140 bytes
    int count = 0;
  };

  enum class Outcome {
    kWaitForNext,     // kept; answer 0 and wait for the next part
    kApplySegments,   // the series is complete
    kApplyAll,        // the timing for all segments (0xFFFF)
    kRefused,         // answer 3; why says what was wrong
  };

  CHx5mTimingReceiveBuffer();

  Outcome Take(const Part& part, int segmentsInUse, std::string& why);

  // The received series.
  const std::uint8_t* SegmentHeader(int s) const;
  const std::uint8_t* Record(int s, int i) const;
  int Count(int s) const;
  // Whether a part of segment s came in this series.
  bool Received(int s) const;
  bool IsSeriesOpen() const { return seriesOpen_; }

  // The all-segments case.
  const std::uint8_t* AllHeader() const { return allHeader_.data(); }
  const std::uint8_t* CommonRecord() const { return commonRecord_.data(); }

 private:
  void Clear();

  std::vector<std::uint8_t> bytes_;
  // Per segment: the number of the part taken last (-1: none in this
  // series) and the records held before it, to recognise and replace a
  // part sent again.
  std::array<int, kSegments> lastPart_{};
  std::array<int, kSegments> countBeforeLastPart_{};
  std::array<std::uint8_t, kHeaderSize> allHeader_{};
  std::array<std::uint8_t, kRecordSize> commonRecord_{};
  bool seriesOpen_ = false;
};

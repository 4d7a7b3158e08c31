/*
 * Gathers the parts of a timing transfer in one flat byte block and tells the caller, through the
 * returned outcome, when the whole can be applied. Take does all the writing: it checks a part,
 * files its header and records at offsets computed from the segment, and updates that segment's
 * count byte. The accessors read the same block back and return pointers into it, so their
 * contents last only until the next series clears it. The class takes no lock of its own.
 */
#include "agent/control/timing_receive_buffer.h"

#include <algorithm>
#include <cstring>

// 64 x 12 header bytes + 64 x 64 x 140 record bytes + 64 count bytes = 768 + 573,440 + 64.
static_assert(CHx5mTimingReceiveBuffer::kSize == 574272);

CHx5mTimingReceiveBuffer::CHx5mTimingReceiveBuffer() : bytes_(kSize, 0) { Clear(); }

void CHx5mTimingReceiveBuffer::Clear() {
  std::fill(bytes_.begin(), bytes_.end(), 0);
  // Not 0, which is a real part number: Received would then report segments that never came.
  lastPart_.fill(-1);
  countBeforeLastPart_.fill(0);
}

CHx5mTimingReceiveBuffer::Outcome CHx5mTimingReceiveBuffer::Take(const Part& part, int segmentsInUse,
                                                                 std::string& why) {
  if (part.count < 0 || (part.count > 0 && part.records == nullptr) || part.header == nullptr) {
    why = "no records";
    return Outcome::kRefused;
  }
  if (part.segment == kAllSegments) {
    if (part.count < 1) {
      why = "the timing for all segments came without its record";
      return Outcome::kRefused;
    }
    // Only the first record is kept, however many came, and an open series stays open.
    std::memcpy(allHeader_.data(), part.header, kHeaderSize);
    std::memcpy(commonRecord_.data(), part.records, kRecordSize);
    return Outcome::kApplyAll;
  }
  if (part.segment >= kSegments) {
    seriesOpen_ = false;
    why = "segment " + std::to_string(part.segment) + " does not exist";
    return Outcome::kRefused;
  }
  // This part starts over even while a series is open, so leftovers of an unfinished one cannot
  // mix with the new data.
  if (part.segment == 0 && part.number == 0) {
    Clear();
    seriesOpen_ = true;
  } else if (!seriesOpen_) {
    why = "part " + std::to_string(part.number) + " of segment " + std::to_string(part.segment) +
          " belongs to no series begun with part 0 of segment 0";
    return Outcome::kRefused;
  }
  const int s = part.segment;
  const std::size_t at = static_cast<std::size_t>(s);
  // With 28 records in part 0 and 28 in part 1, a repeated part 1 starts at 28 again and the count
  // stays 56.
  const bool sentAgain = lastPart_[at] == part.number;
  const int have = sentAgain ? countBeforeLastPart_[at] : Count(s);
  // Checked before any copy, so a refused part leaves the block unchanged; the limit also keeps
  // the count within its byte.
  if (have + part.count > kRecordsPerSegment) {
    seriesOpen_ = false;
    why = "segment " + std::to_string(s) + " would hold " + std::to_string(have + part.count) + " records";
    return Outcome::kRefused;
  }
  std::memcpy(bytes_.data() + kHeadersOffset + kHeaderSize * static_cast<std::size_t>(s), part.header, kHeaderSize);
  if (part.count > 0) {
    std::memcpy(bytes_.data() + kRecordsOffset +
                    kRecordSize * (static_cast<std::size_t>(s) * kRecordsPerSegment + static_cast<std::size_t>(have)),
                part.records, kRecordSize * static_cast<std::size_t>(part.count));
  }
  bytes_[kCountsOffset + static_cast<std::size_t>(s)] = static_cast<std::uint8_t>(have + part.count);
  lastPart_[at] = part.number;
  countBeforeLastPart_[at] = have;
  // With three segments in use, segments 0 and 1 always wait; the last part of segment 2 completes
  // the series.
  if (s + 1 < segmentsInUse || part.number != part.lastNumber) return Outcome::kWaitForNext;
  seriesOpen_ = false;
  return Outcome::kApplySegments;
}

const std::uint8_t* CHx5mTimingReceiveBuffer::SegmentHeader(int s) const {
  if (s < 0 || s >= kSegments) return nullptr;
  return bytes_.data() + kHeadersOffset + kHeaderSize * static_cast<std::size_t>(s);
}

const std::uint8_t* CHx5mTimingReceiveBuffer::Record(int s, int i) const {
  // Bounded by the count received, not by the 64 slots, so an unfilled slot is not handed out as a
  // record.
  if (s < 0 || s >= kSegments || i < 0 || i >= Count(s)) return nullptr;
  return bytes_.data() + kRecordsOffset +
         kRecordSize * (static_cast<std::size_t>(s) * kRecordsPerSegment + static_cast<std::size_t>(i));
}

int CHx5mTimingReceiveBuffer::Count(int s) const {
  if (s < 0 || s >= kSegments) return 0;
  return bytes_[kCountsOffset + static_cast<std::size_t>(s)];
}

bool CHx5mTimingReceiveBuffer::Received(int s) const {
  return s >= 0 && s < kSegments && lastPart_[static_cast<std::size_t>(s)] >= 0;
}

// The data blocks whose last write failed (a full disk, a failing or
// read-only file system). Their change lives on in memory only: the
// control writes them again at the next save of any block, on a retry
// timer that runs only while one is pending, and at the ordered stop.
#pragma once

#include <cstdint>

enum class DataBlock : unsigned {
  kConfig = 1,
  kDeviceTable = 2,
  kSegmentSchedule = 4,
  kGroupRecord = 8,
  kAlertCustomisation = 16,
};

class PendingBlockWrites {
 public:
  static constexpr DataBlock kAll[] = {DataBlock::kConfig, DataBlock::kDeviceTable, DataBlock::kSegmentSchedule,
                                       DataBlock::kGroupRecord, DataBlock::kAlertCustomisation};
  // How often the pending blocks are tried again.
  static constexpr std::uint32_t kRetryMs = 60000;

  // Records the outcome of a write of block; true when it became pending
  // now (it was not before).
  bool Note(DataBlock block, bool written) {
    const unsigned bit = static_cast<unsigned>(block);
    const bool was = (pending_ & bit) != 0;
    pending_ = written ? pending_ & ~bit : pending_ | bit;
    return !written && !was;
  }
  bool IsPending(DataBlock block) const { return (pending_ & static_cast<unsigned>(block)) != 0; }
  bool Any() const { return pending_ != 0; }

  // The retry timer's id, 0 while none runs.
  std::uint32_t timerId = 0;

 private:
  unsigned pending_ = 0;
};

// The name the log gives block ("device table").
const char* DataBlockName(DataBlock block);

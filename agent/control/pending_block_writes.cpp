/*
 * Turns one block flag into the words a log line shows; a combined or unknown value gets the
 * general "data block".
 */
#include "agent/control/pending_block_writes.h"

const char* DataBlockName(DataBlock block) {
  switch (block) {
    case DataBlock::kConfig: return "configuration record";
    case DataBlock::kDeviceTable: return "device table";
    case DataBlock::kSegmentSchedule: return "segment schedule";
    case DataBlock::kGroupRecord: return "group record";
    case DataBlock::kAlertCustomisation: return "alert customisation";
  }
  return "data block";
}

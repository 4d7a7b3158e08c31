// Applies a console's shutdown timings (telegram 181) to the device table
// and the load segments' power-failure values: either one timing for all
// segments (every valid device gets the common record, keeping its own
// index) or, from a completed series, each segment's header values and
// the device records it lists. Each device record names its device by the
// device index in its first word; a device listed under another segment
// than its own moves to that segment. A segment with valid devices keeps
// its power-failure delay at 1000 (never): its devices time themselves.
//
// The caller runs it on the control thread, the writer of both blocks;
// device edits hold the group lock, segment values the schedule lock.
#pragma once

#include <cstdint>

class CHx5mGroupData;
class CHx5mTimingReceiveBuffer;
class CLoadObject;
class CSegmentData;

struct SegmentTimingChange {
  bool deviceMoved = false;
  // Some segment's scheduled state differs from before: the UPS is to get
  // its new switching times.
  bool switchTimesChanged = false;
  int recordsWithoutDevice = 0;
  int segmentsNotReceived = 0;  // in use but absent from the series: kept as they were
};

SegmentTimingChange ApplyTimingToAllSegments(const std::uint8_t* header, const std::uint8_t* commonRecord,
                                             CLoadObject& devices, CSegmentData& segments, CHx5mGroupData& group);
SegmentTimingChange ApplySegmentTimings(const CHx5mTimingReceiveBuffer& received, CLoadObject& devices,
                                        CSegmentData& segments, CHx5mGroupData& group);

// The console's transfer of the annual schedule (182-193). Reads come from
// the live schedule; writes go into the schedule's working copy, which 183
// makes and 185 with phase 4 commits (HX5SEG.DAT is then written by the
// control). The thread that takes them keeps the transfer's scope (184,
// 185): 0 for a UPS with its load segments, where header [80] names the
// block; otherwise one batch block for the whole UPS, which stands for
// segment 0 when equipment sits on it, else for the load segments in use.
//
// Writes are refused (3) and change nothing when they name a block outside
// the 64 load segments, carry a calendar start month outside 1-12 or
// arrive while no working copy exists; the commit and the start of a
// change wait (7) while a load segment is being switched.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hx5m {

// 182-185: the 8-byte target head.
inline constexpr std::size_t kScheduleReplyZeroField = 0;   // u16 0 in replies
inline constexpr std::size_t kScheduleGroupWordField = 2;   // u16, the UPS status record's +1500
inline constexpr std::size_t kScheduleModeField = 4;        // u16: 182 flag, 184/185 scope
inline constexpr std::size_t kScheduleValueField = 6;       // u16: 182 count, 183 segment, 185 phase
inline constexpr std::uint16_t kScheduleCommitPhase = 4;
// 186-193.
inline constexpr int kCalendarPartsPerSegment = 3;
inline constexpr std::size_t kTableTextField = 2;  // the 2-byte text of month tables and weekly blocks
inline constexpr std::size_t kTableTextSize = 2;
inline constexpr std::uint16_t kBatchBlockMark = 0xFFFF;

void RegisterScheduleBodies();

}  // namespace hx5m

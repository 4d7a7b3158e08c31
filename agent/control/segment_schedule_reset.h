// The reset of the segment schedules after the configuration was set up
// anew for the UPS on the cable (the UPS link calls the control's
// InitSegmentScheduleData): with reload, the power-failure delays and
// scheduled states go back to their start values; the day records of the
// segments in use are cleared; the year table names the year of each of
// the next twelve months; every weekday of every segment's week template
// becomes one whole-day run, on for a segment in use, else off; and the
// calendars are set up again, on all day for the segments in use.
//
// The caller holds the schedule lock (CSegmentData::Lock) around it, so
// no save or copy sees a half-reset schedule.
#pragma once

#include <cstdint>
#include <ctime>
#include <vector>

class CSegmentData;

// True when, after a reload, some segment in use is switchable: the UPS
// link is then to send the scheduled outlet states (1042).
bool ResetSegmentSchedule(CSegmentData& schedule, bool reload, std::time_t now);

// The segments in use as CSegmentData::ResetCalendars reads its flags
// (segment s at 64 + s).
std::vector<std::uint8_t> SegmentsInUseFlags(CSegmentData& schedule);

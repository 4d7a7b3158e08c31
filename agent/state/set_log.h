// CHx5mSetLog: the settings-log entry of one UPS stop run, power-failure
// switch-off or scheduled switching of a load segment. Made when the run
// starts; collects the member PCs concerned from the device table, takes
// their outcomes from the sequences and the UPS's stop/start result from
// the UPS link, and appends its text to SETLOG/<yyyymm>SDR.log, PWF.log or
// SCH.log once everything is known, at the latest when it is destroyed
// (members still pending then count as "retry failed").
//
// Entries are fed from several threads; one lock shared by all entries
// guards their state and serialises their writes.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <string>

#include "agent/state/stop_start_result.h"

class CLoadObject;
class CSegmentData;

class CHx5mSetLog {
 public:
  static constexpr int kSlots = 64;

  enum MemberState : int {
    kMemberNone = 0,
    kMemberPending = 1,
    kMemberOutOfOperation = 2,
    kMemberStoppedByPowerFailure = 3,
    kMemberCommunicationFailure = 4,
    kMemberNotified = 5,
    kMemberRetryFailed = 6,
    // The member answered, but with a refusal; its result code is kept
    // (bits 8-15 of the state passed in).
    kMemberRefused = 7,
  };

  // The state a member's answer with result code result stands for:
  // notified for 0, else refused with the code.
  static int AnswerState(std::uint8_t result) {
    return result == 0 ? kMemberNotified : (kMemberRefused | result << 8);
  }

  // kind: kRunShortShutdown ... kRunSchedule; segment: load segment, 0 the
  // whole UPS. The start time is the current time (platform time source).
  CHx5mSetLog(int kind, const CLoadObject& deviceTable, const CSegmentData& segmentData,
              int segment);
  ~CHx5mSetLog();
  CHx5mSetLog(const CHx5mSetLog&) = delete;
  CHx5mSetLog& operator=(const CHx5mSetLog&) = delete;

  // Stores the UPS result; writes the entry when no member is pending.
  void SetStopStartResult(const StopStartResult& result);
  // Changes a member's slot while it is pending; writes the entry when
  // none is left pending and the result is in. state: a MemberState, or
  // an AnswerState.
  void SetMemberState(int deviceIndex, int state);

  const std::string& LogPath() const { return path_; }
  int MemberCount() const;
  bool IsWritten() const;

 private:
  bool AnyPendingLocked() const;
  std::string EntryTextLocked() const;
  void WriteLocked();

  const int kind_;
  const int segment_;
  std::string path_;
  std::string startText_;
  std::array<int, kSlots> states_{};
  std::array<int, kSlots> refusals_{};  // the result code of a refused member
  std::array<std::string, kSlots> names_;
  int memberCount_ = 0;
  bool hasResult_ = false;
  StopStartResult result_;
  bool written_ = false;
};

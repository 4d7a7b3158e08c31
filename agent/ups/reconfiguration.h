// The UPS link's check, at every poll, whether the configuration still fits
// the UPS on the cable. Configuration data kept from an earlier
// installation may have been made for another UPS: the check either keeps
// them (adding the load segments the UPS now offers) or re-initialises
// them, says which in HX5RCYCL.DAT, and records the identity of the UPS in
// the group record for the next start.
//
// Only the blocks in memory change here; the control saves them once the
// request is back at 0 (it waits for that before it goes on).
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <functional>

#include "agent/ups/info_block.h"

class CHx5mGroupData;
class CLoadObject;
class CSegmentData;

namespace hx5::ups {

// The process-wide re-configuration request that the controller's start-up
// sets; every check clears it.
enum ReconfigurationRequest : int {
  kReconfigureNone = 0,
  kReconfigureAlways = 1,  // re-initialise unconditionally
  kReconfigureDecide = 2,  // keep or re-initialise, by what the UPS offers
};
void SetReconfigurationRequest(int request);
int GetReconfigurationRequest();

inline constexpr int kOutlets = 64;

// What the link knows of the UPS outlets (outlet n = load segment n). The
// three byte tables lie back to back as the segment operations expect.
struct OutletTableView {
  std::array<std::uint8_t, kOutlets> present{};
  std::array<std::uint8_t, kOutlets> timedSwitching{};
  std::array<std::uint8_t, kOutlets> switchable{};
  std::array<bool, kOutlets> suppliesPower{};  // outlet state 1 or 3
};

// The link as the check sees it; asked again at each point, since the link
// may drop while the check runs.
class ReconfigurationLink {
 public:
  virtual ~ReconfigurationLink() = default;
  virtual bool IsLinkUp() const = 0;
  virtual std::uint8_t CommunicationType() const = 0;
  virtual std::uint8_t ModelClass() const = 0;
  virtual const OutletTableView& Outlets() const = 0;
  // The UPS information block, built only when the identity is recorded.
  virtual std::array<std::uint8_t, kUpsInfoSize> BuildUpsInfo() const = 0;
};

// Notices the check sends; false when the message could not be posted.
class ReconfigurationNotices {
 public:
  virtual ~ReconfigurationNotices() = default;
  // 2146 to the control: the configuration was re-initialised.
  virtual bool PostReinitialised() = 0;
  // 1042 to the link: send the scheduled outlet states to the UPS.
  virtual bool PostApplyOutletStates() = 0;
};

// Posts through the service's well-known threads.
class PostedReconfigurationNotices final : public ReconfigurationNotices {
 public:
  static constexpr std::uint32_t kReinitialisedMessage = 2146;
  static constexpr std::uint32_t kApplyOutletStatesMessage = 1042;

  bool PostReinitialised() override;
  bool PostApplyOutletStates() override;
};

// The control's reset of the segment schedules after a re-initialisation
// (InitSegmentScheduleData).
class SegmentScheduleInit {
 public:
  virtual ~SegmentScheduleInit() = default;
  virtual void InitSegmentScheduleData(int reload) = 0;
};

// Stands in until the control offers the reset.
class NoSegmentScheduleInit final : public SegmentScheduleInit {
 public:
  void InitSegmentScheduleData(int /*reload*/) override {}
};

class UpsReconfiguration {
 public:
  using Clock = std::function<std::time_t()>;

  // The blocks, notices and schedule reset must outlive the object. The
  // clock dates the decision (default: the current time source).
  UpsReconfiguration(CHx5mGroupData& group, CSegmentData& segments, CLoadObject& devices,
                     ReconfigurationNotices& notices, SegmentScheduleInit& scheduleInit,
                     Clock clock = {});

  // One poll step's check: acts on the request, clears it, records the
  // UPS identity while none is recorded, then marks the switch requests of
  // the segments done.
  void CheckUpsConfiguration(const ReconfigurationLink& link);
  // Load segments and devices set up anew from the outlet table (with the
  // link) or marked as without link.
  void ReinitConfiguration(const ReconfigurationLink& link);
  // With the link: the outlets the UPS offers that have no segment yet
  // become segments; the switchable flags follow the outlet table.
  void AddNewSegments(const ReconfigurationLink& link);

  // Whether the link was up at the end of the last check: the identity is
  // recorded only while this is false.
  bool IsRecorded() const { return recorded_; }

 private:
  struct Decision {
    bool reinitialise = false;
    bool addSegments = false;
    const char* reason = nullptr;
  };

  Decision Decide(const ReconfigurationLink& link) const;
  void ApplyDecision(const ReconfigurationLink& link, const Decision& decision);
  bool IsPreviousXcpUpsRecorded() const;
  void WriteRecycleInfo(const char* status, const char* reason) const;
  void RecordIdentity(const ReconfigurationLink& link,
                      const std::array<std::uint8_t, kUpsInfoSize>& info);
  void ResetSegmentWithLink(int s, const OutletTableView& outlets);
  void ResetSegmentWithoutLink(int s);
  void CompleteSwitchRequests();

  CHx5mGroupData& group_;
  CSegmentData& segments_;
  CLoadObject& devices_;
  ReconfigurationNotices& notices_;
  SegmentScheduleInit& scheduleInit_;
  Clock clock_;
  bool recorded_ = false;
};

}  // namespace hx5::ups

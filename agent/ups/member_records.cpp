/*
 * Holds the UPS records a member PC receives, detects changes between them and posts the results
 * as messages. A caller stores a record at an index first, then runs the alarm and status
 * detection for that index; the detector works on the same tables the store filled. Results leave
 * through the poster, by default to the control. One shared instance is set and fetched under its
 * own lock, separate from the tables' link lock.
 */
#include "agent/ups/member_records.h"

#include <mutex>
#include <utility>

#include "agent/state/service_state.h"
#include "agent/state/thread_ids.h"
#include "common/records/config_data.h"
#include "platform/time_source.h"

namespace hx5m {

class MemberUpsRecords::Poster final : public UpsEventSink {
 public:
  explicit Poster(hx5::ups::PostFunction post) : post_(std::move(post)) {}

  void PostEvent(const CHx5mEventRecord& event, std::int64_t lParam) override {
    // The event is copied to the heap because the message may be handled after the caller's
    // reference has ended.
    post_(CHx5mEventRecord::kMessage, 0, lParam, std::make_unique<CHx5mEventRecord>(event));
  }
  void PowerFailureChanged(std::uint32_t mask, std::int64_t lParam) override {
    post_(kPowerFailureAlarmMessage, mask, lParam, {});
  }

 private:
  hx5::ups::PostFunction post_;
};

namespace {

// An empty function would throw when called, so it is replaced here once and the poster needs no
// check.
hx5::ups::PostFunction OrControl(hx5::ups::PostFunction post) {
  if (post) return post;
  return [](std::uint32_t message, std::uint64_t wParam, std::int64_t lParam, hx5::AttachedObject object) {
    return PostToControl(message, wParam, lParam, std::move(object));
  };
}

std::mutex& RecordsLock() {
  static std::mutex lock;
  return lock;
}

std::shared_ptr<MemberUpsRecords>& Records() {
  static std::shared_ptr<MemberUpsRecords> records;
  return records;
}

}  // namespace

// The detector's initializer reads the members, not the moved-from parameters, so tables_,
// poster_, alarmEvents_ and noAlarmEvents_ must be declared before detector_.
MemberUpsRecords::MemberUpsRecords(std::shared_ptr<UpsAlarmEventSource> alarmEvents, hx5::ups::PostFunction post,
                                   CHx5mConfigData* config, std::function<std::uint32_t()> now)
    : alarmEvents_(std::move(alarmEvents)),
      poster_(std::make_unique<Poster>(OrControl(std::move(post)))),
      detector_(tables_, *poster_, alarmEvents_ ? *alarmEvents_ : noAlarmEvents_),
      config_(config),
      now_(now ? std::move(now) : [] { return static_cast<std::uint32_t>(hx5::CurrentTime()); }) {}

MemberUpsRecords::~MemberUpsRecords() = default;

bool MemberUpsRecords::StoreRemoteUpsRecord(const std::uint8_t* record, std::size_t size, int index, bool whole) {
  const std::optional<std::uint8_t> commType = tables_.StoreRemoteUpsRecord(record, size, index, whole);
  // A refused record leaves the configuration untouched.
  if (!commType) return false;
  // Looked up on each call when none was given; with no block at all the record still counts as
  // stored.
  CHx5mConfigData* config = config_ != nullptr ? config_ : GetConfigData();
  if (config != nullptr) config->SetU8(CHx5mConfigData::kCommunicationTypeField, *commType);
  return true;
}

int MemberUpsRecords::DetectUpsAlarmChanges(int index) { return detector_.DetectUpsAlarmChanges(index, now_()); }

bool MemberUpsRecords::DetectUpsStatusChanges(int index) { return detector_.DetectUpsStatusChanges(index, now_()); }

// Answers a default record when the index has no current one.
UpsUnitRecord MemberUpsRecords::CopyCurrent(int index) {
  std::lock_guard lock(tables_.LinkLock());
  const UpsUnitRecord* current = tables_.MemberCurrent(index);
  return current != nullptr ? *current : UpsUnitRecord{};
}

void SetMemberUpsRecords(std::shared_ptr<MemberUpsRecords> records) {
  std::lock_guard lock(RecordsLock());
  Records() = std::move(records);
}

// The returned pointer keeps the records alive even if another thread replaces them meanwhile; it
// is null until some are set.
std::shared_ptr<MemberUpsRecords> GetMemberUpsRecords() {
  std::lock_guard lock(RecordsLock());
  return Records();
}

}  // namespace hx5m

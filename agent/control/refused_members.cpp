/*
 * Limits how often a refused member reaches the log. LogFullTableRefusal joins name and address
 * into one key and asks the process-wide RefusedMembers; Refused finds or makes that key's entry
 * under the lock, and Count decides by the entry's age. The log line is written after the lock is
 * released, from the returned Verdict.
 */
#include "agent/control/refused_members.h"

#include "common/records/load_object.h"
#include "platform/diag_log.h"
#include "platform/time_source.h"

namespace hx5m {

RefusedMembers::Verdict RefusedMembers::Count(Entry& entry, std::uint32_t now) {
  // Unsigned subtraction keeps the age right when the tick count wraps: loggedAt 0xFFFFFF00 and
  // now 0x100 give 512 ms, still within the hour.
  if (now - entry.loggedAt < kIntervalMs) {
    ++entry.leftOut;
    return {};
  }
  // The count must go into the verdict before the entry restarts at now with zero left out.
  Verdict verdict{true, entry.leftOut, false};
  entry = Entry{now, 0};
  return verdict;
}

RefusedMembers::Verdict RefusedMembers::Refused(const std::string& member, std::uint32_t now) {
  std::lock_guard guard(lock_);
  auto it = members_.find(member);
  if (it != members_.end()) return Count(it->second, now);
  // Old entries are swept when a new key meets a full map, not on a timer. A swept entry loses its
  // leftOut count, so its member is logged as new next time.
  if (members_.size() >= kMostMembers) {
    for (auto old = members_.begin(); old != members_.end();) {
      old = now - old->second.loggedAt >= kIntervalMs ? members_.erase(old) : std::next(old);
    }
  }
  if (members_.size() < kMostMembers) {
    members_.emplace(member, Entry{now, 0});
    return {true, 0, false};
  }
  Verdict verdict;
  // The flag tells an unused shared entry from one logged at tick 0. Without it, a first refusal
  // within an hour of tick 0 would be counted instead of logged.
  if (!othersSeen_) {
    othersSeen_ = true;
    others_ = Entry{now, 0};
    verdict = {true, 0, false};
  } else {
    verdict = Count(others_, now);
  }
  verdict.shared = true;
  return verdict;
}

std::size_t RefusedMembers::Remembered() const {
  std::lock_guard guard(lock_);
  return members_.size();
}

void RefusedMembers::Clear() {
  std::lock_guard guard(lock_);
  members_.clear();
  othersSeen_ = false;
  others_ = Entry{};
}

namespace {

RefusedMembers& ProcessRefusedMembers() {
  static RefusedMembers refused;
  return refused;
}

}  // namespace

void ForgetRefusedMembers() { ProcessRefusedMembers().Clear(); }

void LogFullTableRefusal(const std::string& member, const std::string& address) {
  // A name that reports from another address is another sender: one
  // cannot keep the other's refusals out of the log.
  const RefusedMembers::Verdict verdict =
      ProcessRefusedMembers().Refused(member + '\0' + address, hx5::GetTickCount());
  if (!verdict.log) return;
  const std::string meanwhile =
      verdict.leftOut == 0 ? std::string()
                           : " (" + std::to_string(verdict.leftOut) + " more refusals in the last hour)";
  if (verdict.shared) {
    hx5::DiagLogf(hx5::Severity::kWarning,
                  "Member %s (%s) and others beyond the %zu remembered: the device table is full (%d devices with "
                  "this controller); refused%s",
                  member.c_str(), address.c_str(), RefusedMembers::kMostMembers, CLoadObject::kMaxDevices,
                  meanwhile.c_str());
    return;
  }
  hx5::DiagLogf(hx5::Severity::kWarning,
                "Member %s (%s): the device table is full (%d devices with this controller); refused%s",
                member.c_str(), address.c_str(), CLoadObject::kMaxDevices, meanwhile.c_str());
}

}  // namespace hx5m

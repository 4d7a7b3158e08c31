// The members a controller refuses because its device table is full. A
// refused member keeps reporting every few seconds: each member is logged
// when it is first refused and then at most once an hour while it goes
// on, with the count of refusals in between. At most kMostMembers are
// remembered; past that, members refused an hour ago or more are
// forgotten, and when none is, the rest share one entry, so ever-new
// names grow neither memory nor log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace hx5m {

class RefusedMembers {
 public:
  static constexpr std::uint32_t kIntervalMs = 60u * 60u * 1000u;
  static constexpr std::size_t kMostMembers = 128;

  struct Verdict {
    bool log = false;
    std::uint64_t leftOut = 0;  // refusals not logged since the last line
    bool shared = false;        // the entry that members beyond the limit share
  };

  // A refusal of member at tick now: whether to log it.
  Verdict Refused(const std::string& member, std::uint32_t now);
  std::size_t Remembered() const;
  void Clear();

 private:
  struct Entry {
    std::uint32_t loggedAt = 0;
    std::uint64_t leftOut = 0;
  };
  static Verdict Count(Entry& entry, std::uint32_t now);

  mutable std::mutex lock_;
  std::map<std::string, Entry> members_;
  bool othersSeen_ = false;
  Entry others_;
};

// Logs, as the process-wide RefusedMembers allows, that a member's report
// was refused for a full device table; a member is its name at an address.
void LogFullTableRefusal(const std::string& member, const std::string& address);
// Forgets the members refused so far (tests).
void ForgetRefusedMembers();

}  // namespace hx5m

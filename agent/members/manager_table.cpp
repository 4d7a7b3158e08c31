/*
 * Holds two independent maps, each under its own mutex: the running managers by member name, and
 * the last parameters kept per command id. Managers enter, mark and remove themselves, while other
 * threads look up thread ids, walk the table or sweep out removed members. The stored manager
 * pointer serves only to tell one manager from another of the same name and is never followed;
 * messages go to the thread id.
 */
#include "agent/members/manager_table.h"

#include <atomic>
#include <map>
#include <mutex>
#include <vector>

#include "agent/members/manager.h"
#include "agent/sequences/member_managers.h"
#include "agent/state/service_state.h"
#include "common/hx5a_thread.h"
#include "common/records/group_data.h"
#include "common/records/load_object.h"

namespace hx5m {

namespace {

constexpr int kFirstRunNumber = 1000;
constexpr int kRunNumberStep = 2;

struct Entry {
  CHx5mSeqUmcUmmMemberManager* manager = nullptr;
  hx5::ThreadId threadId = 0;
  // The member has been in the device table while the sequence ran.
  bool entered = false;
};

// Built on first use, like the other function-local objects here, so the order in which source
// files are initialised does not matter.
std::mutex& TableLock() {
  static std::mutex lock;
  return lock;
}

// The transparent comparison lets find take a string_view without building a string for each
// lookup.
std::map<std::string, Entry, std::less<>>& Table() {
  static std::map<std::string, Entry, std::less<>> table;
  return table;
}

std::mutex& CommandLock() {
  static std::mutex lock;
  return lock;
}

std::map<std::uint8_t, MemberCommandParameters>& Commands() {
  static std::map<std::uint8_t, MemberCommandParameters> commands;
  return commands;
}

std::atomic<int> runNumber{kFirstRunNumber};

// Absent tables give false, just like an unknown name.
bool IsInDeviceTable(const std::string& memberName) {
  CLoadObject* devices = GetLoadObject();
  CHx5mGroupData* group = GetGroupData();
  if (devices == nullptr || group == nullptr) return false;
  return group->HasDevice(*devices, memberName);
}

}  // namespace

// fetch_add returns the value before the addition, so the step is added again: 1000 gives 1002,
// the next call 1004. Two threads calling at once still get different numbers.
int NextMemberManagerRunNumber() { return runNumber.fetch_add(kRunNumberStep) + kRunNumberStep; }

bool IsMemberManagerRunning(std::string_view memberName) { return FindMemberManager(memberName) != 0; }

// The id is a snapshot; the sequence may end as soon as the lock is released.
hx5::ThreadId FindMemberManager(std::string_view memberName) {
  std::lock_guard guard(TableLock());
  const auto it = Table().find(memberName);
  return it == Table().end() ? 0 : it->second.threadId;
}

// Works in three passes: copy the entries under the lock, check them against the device table
// without it, then take the lock again to remove. A manager counts as removed only if its member
// had been entered before.
int StopManagersOfRemovedMembers() {
  std::vector<std::pair<std::string, Entry>> entries;
  {
    std::lock_guard guard(TableLock());
    entries.assign(Table().begin(), Table().end());
  }
  // The device table is read outside the table's lock: that lock is taken
  // alone.
  std::vector<std::pair<std::string, Entry>> removed;
  for (const auto& entry : entries) {
    if (entry.second.entered && !IsInDeviceTable(entry.first)) removed.push_back(entry);
  }
  std::vector<hx5::ThreadId> quitting;
  {
    std::lock_guard guard(TableLock());
    for (const auto& [name, entry] : removed) {
      const auto it = Table().find(name);
      // In the unlocked pass a manager may have left or been replaced under the same name. The
      // pointer comparison spares the newcomer.
      if (it == Table().end() || it->second.manager != entry.manager) continue;
      quitting.push_back(entry.threadId);
      // Erased at once, so the name is free before the thread has ended; the manager's own
      // LeaveMemberManager then finds nothing to remove.
      Table().erase(it);
    }
  }
  for (hx5::ThreadId id : quitting) CHx5aThread::PostQuitTo(id, 0);
  return static_cast<int>(quitting.size());
}

std::size_t MemberManagerCount() {
  std::lock_guard guard(TableLock());
  return Table().size();
}

// Lets the control reach the sequences of this table alone (a new access
// code, a removed member) without knowing the table.
static void WalkTable(const MemberManagerVisit& visit) {
  // The visit runs with the lock held and must not call back into this table, since a std::mutex
  // cannot be locked twice by one thread.
  std::lock_guard guard(TableLock());
  for (const auto& [name, entry] : Table()) visit({entry.threadId, name});
}

void EnterMemberManager(std::string_view memberName, CHx5mSeqUmcUmmMemberManager& manager) {
  // Set again on each entry, which is harmless because it is always the same function.
  SetMemberManagerWalk(&WalkTable);
  // A known member is in the device table already; a new one only once its
  // node information is in, and till then no removal concerns it.
  const bool known = IsInDeviceTable(std::string(memberName));
  std::lock_guard guard(TableLock());
  Table()[std::string(memberName)] = Entry{&manager, manager.GetThreadId(), known};
}

void MarkMemberEntered(std::string_view memberName, const CHx5mSeqUmcUmmMemberManager& manager) {
  std::lock_guard guard(TableLock());
  const auto it = Table().find(memberName);
  // A manager already replaced must not mark the entry of its successor.
  if (it != Table().end() && it->second.manager == &manager) it->second.entered = true;
}

void LeaveMemberManager(std::string_view memberName, const CHx5mSeqUmcUmmMemberManager& manager) {
  std::lock_guard guard(TableLock());
  const auto it = Table().find(memberName);
  // A replaced manager leaves later than its successor entered, so only a matching pointer is
  // erased.
  if (it != Table().end() && it->second.manager == &manager) Table().erase(it);
}

void KeepMemberCommand(std::uint8_t telegramId, const MemberCommandParameters& parameters) {
  std::lock_guard guard(CommandLock());
  // A later command of the same id overwrites the earlier one, so a sequence that is slow to fetch
  // sends the newest parameters.
  Commands()[telegramId] = parameters;
}

std::optional<MemberCommandParameters> KeptMemberCommand(std::uint8_t telegramId) {
  std::lock_guard guard(CommandLock());
  const auto it = Commands().find(telegramId);
  if (it == Commands().end()) return std::nullopt;
  return it->second;
}

void ForgetMemberCommands() {
  std::lock_guard guard(CommandLock());
  Commands().clear();
}

}  // namespace hx5m

// The member-management sequences of a controller, one per member, as its
// manager table holds them. What only they must hear (a new access code
// to send on) and the end of one member's manager reach them through
// here, never through the thread-wide broadcast: the same message ids
// mean other things (a shutdown's last step) to other threads.
//
// The table's owner installs a walk over its entries; until one is
// installed there are no managers to reach.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/thread_messages.h"

namespace hx5m {

struct MemberManagerEntry {
  hx5::ThreadId thread = 0;
  std::string key;  // the member's device key
};

using MemberManagerVisit = std::function<void(const MemberManagerEntry&)>;
// Calls visit for every entry; it may hold the table's lock meanwhile.
using MemberManagerWalk = std::function<void(const MemberManagerVisit& visit)>;

// Null: none.
void SetMemberManagerWalk(MemberManagerWalk walk);

// Posts message to every member manager (100-ms retry spacing), after
// the walk has ended; the number reached.
int PostToMemberManagers(std::uint32_t message, std::uint64_t wParam = 0, std::int64_t lParam = 0);
// Posts message to the manager of the member with that key; false when
// none runs or the post fails.
bool PostToMemberManagerOf(std::string_view key, std::uint32_t message, std::uint64_t wParam = 0,
                           std::int64_t lParam = 0);
// Asks the manager of the member with that key to quit; false when none
// runs.
bool QuitMemberManagerOf(std::string_view key);

}  // namespace hx5m

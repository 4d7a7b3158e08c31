// The controller's table of member-management sequences: one running
// sequence per member, found by the member's name (its key in the device
// table). A sequence enters itself when it is built and leaves when it is
// deleted; one lock guards every lookup, entry, removal and sweep, and
// nothing else is taken under it.
//
// Also here: the run numbers the control hands the sequences, and the
// parameters of the last member commands (reboot, timer shutdown,
// shutdown) that the sequences send their members.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/thread_messages.h"

class CHx5mSeqUmcUmmMemberManager;

namespace hx5m {

// The sequences' run numbers: 1002, 1004, ... (every one above 1000).
int NextMemberManagerRunNumber();

bool IsMemberManagerRunning(std::string_view memberName);
// The thread id of the sequence for the member; 0 when none runs.
hx5::ThreadId FindMemberManager(std::string_view memberName);
// Asks every sequence whose member is no longer in the device table to
// quit and takes it out of the table; the number asked. A sequence whose
// member has not been in the device table yet (a new member whose node
// information is still to come) was not removed and is left alone.
int StopManagersOfRemovedMembers();
// Messages for every sequence of the table go through
// PostToMemberManagers (agent/sequences/member_managers.h), whose walk the
// table installs when its first sequence enters.
std::size_t MemberManagerCount();

// The sequence's own entry and removal (constructor and destructor). An
// entry under a name already taken replaces it.
void EnterMemberManager(std::string_view memberName, CHx5mSeqUmcUmmMemberManager& manager);
// The sequence has entered its member in the device table: from now on a
// removal of the member stops it.
void MarkMemberEntered(std::string_view memberName, const CHx5mSeqUmcUmmMemberManager& manager);
void LeaveMemberManager(std::string_view memberName, const CHx5mSeqUmcUmmMemberManager& manager);

// The parameters of a member command as the control accepted it from a
// console: 52 bytes and, for reboot and timer shutdown, the word after
// them. The control keeps them before it tells the sequences (2342-2344).
inline constexpr std::size_t kMemberCommandSize = 54;
using MemberCommandParameters = std::array<std::uint8_t, kMemberCommandSize>;
void KeepMemberCommand(std::uint8_t telegramId, const MemberCommandParameters& parameters);
// None when no command of that id was kept.
std::optional<MemberCommandParameters> KeptMemberCommand(std::uint8_t telegramId);
void ForgetMemberCommands();

}  // namespace hx5m

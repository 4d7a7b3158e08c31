// What a member's start-up step makes of its member settings
// (Membercnt.cfg) and configuration record: how each of its up to four
// controllers is named, and the connection each member sequence starts
// with; and the writing of one key the member sequences learned.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "agent/peers/controller_connection.h"

class CHx5mConfigData;
class CHx5mMemberConfigStore;

namespace hx5m {

inline constexpr int kMemberControllers = 4;

struct MemberControllerPlan {
  bool setLater = false;  // "SetLater" is "1"
  int namedCount = 0;     // non-empty "IPAddress%d"
  int preferredCount = 1;
  // Per controller index.
  std::array<bool, kMemberControllers> named{};
  std::array<bool, kMemberControllers> clearPort{};  // the "@" form: its configured port becomes 0
  std::array<std::uint8_t, kMemberControllers> naming{};
  std::array<std::string, kMemberControllers> groupNames;  // without blanks
  std::array<std::string, kMemberControllers> hostNames;
  std::array<ControllerConnection, kMemberControllers> connections;
};

// Reads the plan; the configuration record is only read (the caller clears
// the ports the plan names, which the connections already show as 0).
MemberControllerPlan PlanMemberControllers(const CHx5mMemberConfigStore& settings, const CHx5mConfigData& config,
                                           std::uint8_t ownTimingFlag,
                                           const std::array<std::uint8_t, 140>& ownTiming);

// What is wrong with member settings that could be read: a file without
// any setting, or one cut before keys that the service writes (a save
// writes only keys the file has, so their values would not be kept).
// nullopt when nothing is.
std::optional<std::string> MemberSettingsDamage(const CHx5mMemberConfigStore& settings);
// Says so in one line, once until the file is whole again; the file is
// left as it is.
void TellMemberSettingsDamage(const CHx5mMemberConfigStore& settings);

// The member settings keys the member sequences report (messages
// 2357-2361); empty for another message.
std::string MemberSettingsKey(std::uint32_t message, int index);
// The value as the file keeps it: in addresses and identities a blank
// is written "*".
std::string MemberSettingsValue(std::uint32_t message, std::string text);

}  // namespace hx5m

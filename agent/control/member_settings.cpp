/*
 * Turns the member settings and the configuration record into a plan of which controllers to
 * follow and how, and maps learned keys back to settings. PlanMemberControllers first counts the
 * named slots and then fills one connection for each. MemberSettingsKey and MemberSettingsValue
 * serve the way back, one message at a time. Blanks are written as '*' in addresses and
 * identities, and the plan turns a leading one back into a blank.
 */
#include "agent/control/member_settings.h"

#include <algorithm>

#include "common/member_config_store.h"
#include "common/records/config_data.h"
#include "platform/diag_log_once.h"

namespace hx5m {

namespace {

// These numbers must match the messages the member sequences send; a number not listed here yields
// an empty key and the control drops the message.
constexpr std::uint32_t kPortKey = 2357;
constexpr std::uint32_t kAddressKey = 2358;
constexpr std::uint32_t kIdentityKey = 2359;
constexpr std::uint32_t kGroupKey = 2360;
constexpr std::uint32_t kHostKey = 2361;

// Slots count from 0 and keys from 1, so slot 0 reads "IPAddress1".
std::string Key(const char* name, int index) { return name + std::to_string(index + 1); }

std::string WithoutBlanks(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
  return text;
}

std::string WithoutAtSigns(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), '@'), text.end());
  return text;
}

}  // namespace

MemberControllerPlan PlanMemberControllers(const CHx5mMemberConfigStore& settings, const CHx5mConfigData& config,
                                           std::uint8_t ownTimingFlag,
                                           const std::array<std::uint8_t, 140>& ownTiming) {
  MemberControllerPlan plan;
  plan.setLater = settings.GetValue("SetLater") == "1";

  std::array<std::string, kMemberControllers> values;
  int preferred = 0;
  for (int i = 0; i < kMemberControllers; ++i) {
    values[i] = settings.GetValue(Key("IPAddress", i));
    if (values[i].empty()) continue;
    plan.named[i] = true;
    ++plan.namedCount;
    const bool entryEmpty = config.GetManagerAddress(i).empty();
    const std::uint16_t port = config.GetManagerPort(i);
    // In effect an '@' value always counts, and any other value counts only when the record has an
    // address but port 0. So "@pc7" counts, while "pc7" with an address and port 3069 does not.
    if ((values[i].front() == '@' && (entryEmpty || port != 0)) || (!entryEmpty && port == 0)) ++preferred;
  }
  // The count is raised to at least 1 and is the same in all connections, which is why it needs a
  // pass of its own.
  plan.preferredCount = preferred == 0 ? 1 : preferred;

  for (int i = 0; i < kMemberControllers; ++i) {
    if (!plan.named[i]) continue;
    std::string value = values[i];
    const std::string group = settings.GetValue(Key("UGName", i));
    if (value.front() == '@') {
      plan.naming[i] = kNamedByHostName;
      plan.hostNames[i] = WithoutAtSigns(value);
      // The port is planned as 0 here, and the caller also clears it in the record.
      plan.clearPort[i] = true;
    } else {
      if (value.front() == '*') value.front() = ' ';
      plan.naming[i] = group.empty() ? kNamedByAddress : kNamedByGroup;
      // The plan's group name loses its blanks, whereas the connection below gets the text as it
      // was read.
      if (!group.empty()) plan.groupNames[i] = WithoutBlanks(group);
    }
    const std::string host = settings.GetValue(Key("HostName", i));
    // A host name setting is applied last and so overrides naming by '@', group or address.
    if (!host.empty()) {
      plan.naming[i] = kNamedByHostName;
      plan.hostNames[i] = host;
    }
    std::string identity = settings.GetValue(Key("MyID", i));
    // The file writes the identity's leading blank as a character of its own.
    if (!identity.empty()) identity.front() = ' ';

    ControllerConnection& connection = plan.connections[i];
    connection.port = plan.clearPort[i] ? std::uint16_t{0} : config.GetManagerPort(i);
    connection.configuredEntry = config.GetManagerAddress(i);
    connection.addressValue = value;
    connection.identity = identity;
    connection.index = static_cast<std::uint16_t>(i);
    connection.preferredCount = static_cast<std::uint16_t>(plan.preferredCount);
    connection.ownTimingFlag = ownTimingFlag;
    connection.ownTiming = ownTiming;
    connection.groupName = group;
    connection.naming = plan.naming[i];
    connection.hostName = plan.hostNames[i];
  }
  return plan;
}

std::string MemberSettingsKey(std::uint32_t message, int index) {
  if (index < 0 || index >= kMemberControllers) return {};
  switch (message) {
    case kPortKey:
      return Key("Port", index);
    case kAddressKey:
      return Key("IPAddress", index);
    case kIdentityKey:
      return Key("MyID", index);
    case kGroupKey:
      return Key("UGName", index);
    case kHostKey:
      return Key("HostName", index);
    default:
      return {};
  }
}

std::optional<std::string> MemberSettingsDamage(const CHx5mMemberConfigStore& settings) {
  if (settings.SettingCount() == 0) {
    return std::string("holds no setting (it is empty or damaged): no controller is followed, and nothing the "
                       "service learns of its controllers can be kept");
  }
  std::string missing;
  // A key counts as missing only if its line is absent; a line with an empty value is fine. If
  // only the second port is lacking, the text names "Port2".
  for (std::uint32_t message : {kAddressKey, kPortKey, kIdentityKey, kGroupKey, kHostKey}) {
    for (int i = 0; i < kMemberControllers; ++i) {
      const std::string key = MemberSettingsKey(message, i);
      if (settings.HasKey(key)) continue;
      if (!missing.empty()) missing += ' ';
      missing += key;
    }
  }
  if (missing.empty()) return std::nullopt;
  return "is cut or damaged: it has no line for " + missing +
         "; what the service learns for these keys cannot be kept";
}

void TellMemberSettingsDamage(const CHx5mMemberConfigStore& settings) {
  const std::optional<std::string> damage = MemberSettingsDamage(settings);
  if (!damage) {
    // Forgetting the path once the file is whole lets later damage be logged again.
    hx5::ForgetDiagLogOnce(settings.Path());
    return;
  }
  hx5::DiagLogOncef(hx5::Severity::kError, settings.Path(), "Control: the member settings %s %s; the file is left as it is",
                    settings.Path().c_str(), damage->c_str());
}

std::string MemberSettingsValue(std::uint32_t message, std::string text) {
  // All blanks are replaced, not just the first: " 12 ab" becomes "*12*ab". Port, group and host
  // name pass unchanged.
  if (message == kAddressKey || message == kIdentityKey) std::replace(text.begin(), text.end(), ' ', '*');
  return text;
}

}  // namespace hx5m

/*
 * Decides whether a received telegram is accepted, refused or dropped, from its real source
 * address and port, the sender kind it claims and the row of its id. Check first tests where the
 * telegram comes from, and the first failed test decides; a request that passes is then held
 * against the access rights of its id. lock_ guards the settings, the own subnets and the map of
 * sent requests. The private tests that need it take it themselves, and it is not recursive, so
 * Check must call them without holding it.
 */
#include "agent/telegrams/sender_check.h"

#include <algorithm>
#include <utility>

#include "agent/state/service_state.h"
#include "agent/telegrams/console_sessions.h"
#include "agent/telegrams/id_table.h"
#include "agent/telegrams/telegram.h"
#include "common/records/config_data.h"
#include "common/records/group_data.h"
#include "common/records/load_object.h"
#include "platform/ipv4_resolve.h"

namespace tg = hx5::telegram;

namespace {

using Verdict = CHx5mSenderCheck::Verdict;
using Result = CHx5mSenderCheck::Result;

constexpr std::uint8_t kRegistrationId = 129;
constexpr std::uint8_t kNodeConfigurationId = 210;
constexpr std::uint8_t kMemberReportId = 35;
constexpr std::uint8_t kControllerQueryId = 230;
constexpr std::uint8_t kMemberRemovalId = 130;
constexpr std::size_t kRemovedMemberField = 32;  // payload: the member's address or name
constexpr std::size_t kRemovedMemberSize = 32;

// Requests sent and awaited at once stay few; the map only grows with new
// peers and ids, so a bound that clears it never bites in use.
constexpr std::size_t kMaxSentEntries = 4096;

Result Drop(const char* reason) { return {Verdict::kDrop, reason}; }
Result Refuse(const char* reason) { return {Verdict::kRefuse, reason}; }

}  // namespace

CHx5mSenderCheck::CHx5mSenderCheck(std::uint16_t ownKind) : ownKind_(ownKind) {}

void CHx5mSenderCheck::SetPeerSettings(hx5m::PeerSettings settings) {
  std::lock_guard guard(lock_);
  settings_ = std::move(settings);
}

void CHx5mSenderCheck::SetOwnSubnets(std::vector<hx5::Ipv4Subnet> subnets) {
  std::lock_guard guard(lock_);
  ownSubnets_ = std::move(subnets);
}

void CHx5mSenderCheck::NoteRequestSent(const std::string& destinationKey, std::uint32_t address) {
  std::lock_guard guard(lock_);
  // A known key is overwritten in place and needs no room, so only a new key at the bound clears
  // the map.
  if (sentTo_.size() >= kMaxSentEntries && sentTo_.count(destinationKey) == 0) sentTo_.clear();
  sentTo_[destinationKey] = address;
}

bool CHx5mSenderCheck::AddressTextNames(const std::string& text, std::uint32_t source) {
  std::string address = text;
  if (!address.empty() && address.front() == '*') address.erase(0, 1);
  // An identity text names no address.
  if (address.empty() || address.front() == ' ') return false;
  // A dotted text is decided here without a name lookup. Other text goes to the resolver, and a
  // host with several addresses matches on any of them.
  if (const auto dotted = hx5::ParseDottedIpv4(address)) return *dotted == source;
  for (const std::string& resolved : hx5::ResolveIpv4Addresses(address)) {
    if (hx5::ParseDottedIpv4(resolved) == source) return true;
  }
  return false;
}

bool CHx5mSenderCheck::IsConsoleAddress(std::uint32_t source) {
  if (hx5::IsLoopbackIpv4(source)) return true;
  std::lock_guard guard(lock_);
  const auto& allowed = settings_.consoleAddresses;
  return std::find(allowed.begin(), allowed.end(), source) != allowed.end();
}

bool CHx5mSenderCheck::IsMemberSubnet(std::uint32_t source) {
  std::lock_guard guard(lock_);
  // A configured list replaces the defaults as a whole: loopback then counts only if a listed
  // subnet contains it.
  if (settings_.memberSubnets) {
    const auto& subnets = *settings_.memberSubnets;
    return std::any_of(subnets.begin(), subnets.end(),
                       [source](const hx5::Ipv4Subnet& s) { return s.Contains(source); });
  }
  if (hx5::IsLoopbackIpv4(source)) return true;
  return std::any_of(ownSubnets_.begin(), ownSubnets_.end(),
                     [source](const hx5::Ipv4Subnet& s) { return s.Contains(source); });
}

bool CHx5mSenderCheck::IsRegisteredDomainMonitor(std::uint32_t source) const {
  const CHx5mConfigData* config = hx5m::GetConfigData();
  if (config == nullptr) return false;
  // Manager entry 0 also serves as the first controller entry in IsOwnController, so without this
  // test a controller's address could pass as the monitor's.
  if (config->GetU16(CHx5mConfigData::kManagerNodeKindField) != CHx5mConfigData::kManagedByDomainMonitor) {
    return false;
  }
  return AddressTextNames(config->GetManagerAddress(0), source);
}

bool CHx5mSenderCheck::IsOwnController(std::uint32_t source) const {
  const CHx5mConfigData* config = hx5m::GetConfigData();
  if (config == nullptr) return false;
  for (int i = 0; i < CHx5mConfigData::kControllerEntries; ++i) {
    if (AddressTextNames(config->GetManagerAddress(i), source)) return true;
  }
  return false;
}

bool CHx5mSenderCheck::IsMemberDevice(std::uint32_t source) const {
  const CLoadObject* devices = hx5m::GetLoadObject();
  if (devices == nullptr) return false;
  // The address texts are copied under the group lock and compared after its release, because
  // AddressTextNames may have to resolve host names and would hold the lock meanwhile.
  std::vector<std::string> addresses;
  {
    // The group lock guards changes of the device table.
    CHx5mGroupData* group = hx5m::GetGroupData();
    std::unique_lock<hx5::CriticalSection> guard;
    if (group != nullptr) guard = std::unique_lock(group->GroupLock());
    for (int slot = 0; slot < CLoadObject::kMaxDevices; ++slot) {
      if (devices->IsDeviceInUse(slot) && devices->GetNodeKind(slot) == CLoadObject::kNodeKindMember) {
        addresses.push_back(devices->GetAddressText(slot));
      }
    }
  }
  return std::any_of(addresses.begin(), addresses.end(),
                     [source](const std::string& text) { return AddressTextNames(text, source); });
}

bool CHx5mSenderCheck::IsReplyFromElsewhere(const CHx5mTelegram& telegram, std::uint32_t source) {
  std::lock_guard guard(lock_);
  // The source key of a reply is its sender's name, port and id, the same form as the destination
  // key its request was noted under. An unknown key answers false: with no request noted there is
  // nothing to contradict.
  const auto it = sentTo_.find(telegram.GetSourceKey());
  return it != sentTo_.end() && it->second != source;
}

bool CHx5mSenderCheck::IsReplyFromWhereItWent(const CHx5mTelegram& telegram, std::uint32_t source) {
  std::lock_guard guard(lock_);
  const auto it = sentTo_.find(telegram.GetSourceKey());
  // An unknown key answers false here as well, so a reply without a noted request passes
  // IsReplyFromElsewhere but gains no admission through this test.
  return it != sentTo_.end() && it->second == source;
}

Result CHx5mSenderCheck::Check(const CHx5mTelegram& telegram, std::uint32_t source,
                               std::uint16_t sourcePort) {
  const std::uint16_t kind = telegram.GetSenderKind();
  const std::uint8_t id = telegram.GetId();
  const bool request = telegram.IsRequest();
  const hx5m::TelegramIdRow* row = hx5m::FindTelegramIdRow(id);
  const bool member = ownKind_ == tg::kNodeKindMemberService;

  // This test comes first and applies to every sender kind, so a reply from the wrong address is
  // dropped whatever rights its sender has.
  if (!request && IsReplyFromElsewhere(telegram, source)) return Drop("reply not from where its request went");
  if (kind == tg::kNodeKindConsole && !IsConsoleAddress(source)) return Drop("console address not allowed");
  if (kind == tg::kNodeKindDomainMonitor && id != kRegistrationId && id != kNodeConfigurationId &&
      !IsRegisteredDomainMonitor(source)) {
    return Drop("not the registered domain monitor");
  }

  if (member) {
    if (kind == tg::kNodeKindControllerService && request && !IsOwnController(source)) {
      return Drop("not a controller of this member");
    }
  } else if (id == kMemberReportId || id == kControllerQueryId) {
    if (!IsMemberSubnet(source)) {
      // Only the report request gets an answer; a reply with id 35 and any telegram with id 230
      // are dropped in silence.
      if (request && id == kMemberReportId) return Refuse("member outside the member subnets");
      return Drop("outside the member subnets");
    }
  } else if (kind == tg::kNodeKindMemberService && !IsMemberDevice(source)) {
    // A new member answers its management sequence before it is in the
    // device table: from the address the request went to.
    if (request || !IsReplyFromWhereItWent(telegram, source)) return Drop("not a member of this controller");
  }
  // Being in the device table is not enough to remove a member: the payload must name the source
  // itself, so one member cannot take out another.
  if (!member && request && id == kMemberRemovalId && !hx5::IsLoopbackIpv4(source) &&
      !AddressTextNames(telegram.GetPayloadText(kRemovedMemberField, kRemovedMemberSize), source)) {
    return Drop("member removal not from the member");
  }

  // The rights below concern requests and come from the row, so replies and ids without a row end
  // here as accepted.
  if (!request || row == nullptr) return {};
  // Both ways out of this block return, so on a member the access of such a row is not consulted.
  // The kind is tested too, because the controller test above covers only telegrams that claim to
  // come from a controller.
  if (member && row->memberFromControllerOnly) {
    if (kind == tg::kNodeKindControllerService && IsOwnController(source)) return {};
    return Drop("member command not from its controller");
  }
  if (row->access == hx5m::Access::kOpen) return {};
  if (kind == tg::kNodeKindConsole) {
    // The session belongs to the address and port together, so a second program on the same
    // console PC has to authenticate for itself.
    if (hx5m::IsConsoleAuthenticated(source, sourcePort)) return {};
    return Refuse("console not authenticated");
  }
  // The domain monitor's address was checked above.
  if (kind == tg::kNodeKindDomainMonitor && row->access == hx5m::Access::kConsoleOrMonitor) return {};
  // Reached by the remaining sender kinds, and by the domain monitor when the access of the id is
  // kConsole.
  return Drop("settings and commands only from an authenticated console");
}

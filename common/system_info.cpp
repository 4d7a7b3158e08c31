/*
 * Answers questions about the installation and the host from the member settings file, the
 * registry, the services file and the platform layer. The answers are held in one process-wide
 * Cache, and functions that touch it take its lock and return copies of its strings. For the PC's
 * identity the member settings come before the registry. IsIdentifiedByIpAddress then decides
 * whether the PC presents itself by address or by set-up identity, and GetOwnIdText and
 * GetOwnAddressText follow that choice.
 */
#include "common/system_info.h"

#include <mutex>
#include <optional>
#include <vector>

#include "common/file_names.h"
#include "common/member_config_store.h"
#include "platform/cp932.h"
#include "platform/host_info.h"
#include "platform/locations.h"
#include "platform/os_texts.h"
#include "platform/registry.h"
#include "platform/services_file.h"

namespace {

constexpr std::size_t kRegistryTextField = 32;  // registry texts are read into 32-byte fields
constexpr std::size_t kHostNameField = 64;
constexpr std::size_t kAddressField = 32;
constexpr std::size_t kOsTextField = 48;
constexpr std::uint16_t kDefaultTelegramPort = 3069;
constexpr char kDefaultSetUpId[] = " 000000000000XXXXXXXX0000";

// Process-wide values, each kept once it has been read (see the header for
// the values that are retried after a failed registry read).
struct Cache {
  // Recursive because getters nest: GetSetUpId holds the lock while GetMemberConfigValue calls
  // GetProgramFolder, which takes it again. A plain mutex would deadlock there.
  std::recursive_mutex lock;
  // An empty optional means not read yet, which keeps it distinct from a value that was read and
  // is an empty text.
  std::optional<std::string> programFolder;
  std::optional<std::uint16_t> telegramPort;
  std::optional<std::string> hostName;
  // Has no separate flag for not built: GetOwnAddressText takes an empty list as the sign to build
  // it.
  std::vector<std::string> localAddresses;
  std::optional<std::string> configuredIp;
  std::optional<std::string> setUpId;
  std::optional<bool> identifiedByIp;
  std::optional<std::uint32_t> usingPort;
  std::optional<std::string> displayName;
  std::optional<std::string> osText;
  // Valid only while osText is set, as GetOsVersionText fills the two together.
  std::string osShortName;
};

Cache& TheCache() {
  // A local static is constructed on the first call, once even with several threads, so the cache
  // is also ready for code that runs during static initialisation.
  static Cache cache;
  return cache;
}

std::optional<std::string> ReadProductText(const char* name) {
  auto value = hx5::RegistryStore().GetString(hx5::kProductKey, name);
  // Cut to 31 bytes, which leaves room for the NUL of a 32-byte field. A missing value stays
  // nullopt, so callers can tell it from an empty text.
  if (value) *value = hx5::cp932::Cut(*value, kRegistryTextField - 1);
  return value;
}

}  // namespace

std::string GetProgramFolder() {
  Cache& c = TheCache();
  std::lock_guard guard(c.lock);
  if (!c.programFolder) c.programFolder = hx5::ProgramDir();
  return *c.programFolder;
}

std::uint16_t CHx5mUdpServicePort(std::string_view name, std::uint16_t def) {
  return hx5::ServicesFile().LookupPort(name, "udp").value_or(def);
}

std::uint16_t GetMemberUdpPort() {
  Cache& c = TheCache();
  std::lock_guard guard(c.lock);
  if (!c.telegramPort) c.telegramPort = CHx5mUdpServicePort("HX5UM", kDefaultTelegramPort);
  return *c.telegramPort;
}

std::string GetMemberConfigValue(std::string_view key) {
  // The store is constructed anew on each call and nothing is kept here; callers that want a
  // stable answer keep it themselves.
  const CHx5mMemberConfigStore store(GetProgramFolder() + hx5::files::kMemberSettings);
  return store.GetValue(key);
}

std::string GetLocalHostName() {
  Cache& c = TheCache();
  std::lock_guard guard(c.lock);
  if (!c.hostName) {
    std::string name = hx5::cp932::Cut(hx5::HostName(), kHostNameField - 1);
    // The fallback is kept like a real name, so a host name that appears later is not noticed
    // until the cache is reset.
    c.hostName = name.empty() ? "localhost" : name;
  }
  return *c.hostName;
}

// The interfaces are asked, not the host name: Debian maps the host name to
// a loopback address, which peers cannot reach.
void BuildLocalAddressList() {
  Cache& c = TheCache();
  std::lock_guard guard(c.lock);
  // Rebuilding starts from nothing, so an address put in by SetFirstLocalAddress is lost.
  c.localAddresses.clear();
  for (const std::string& address : hx5::Ipv4Addresses()) {
    // Loopback addresses are skipped before the size test and so do not use up any of the 16
    // places.
    if (address.rfind("127.", 0) == 0) continue;
    if (static_cast<int>(c.localAddresses.size()) == kMaxLocalAddresses) break;
    c.localAddresses.push_back(address);
  }
  // After a build the list has at least one entry, so index 0 can be read.
  if (c.localAddresses.empty()) c.localAddresses.push_back("127.0.0.1");
}

void SetFirstLocalAddress(std::string_view address) {
  Cache& c = TheCache();
  std::lock_guard guard(c.lock);
  std::string text = hx5::cp932::Cut(address, kAddressField - 1);
  // Works before the list is built too, but the list is then no longer empty and GetOwnAddressText
  // will not build it.
  if (c.localAddresses.empty()) {
    c.localAddresses.push_back(std::move(text));
  } else {
    c.localAddresses[0] = std::move(text);
  }
}

int GetLocalAddressCount() {
  Cache& c = TheCache();
  std::lock_guard guard(c.lock);
  return static_cast<int>(c.localAddresses.size());
}

std::string GetLocalAddress(int index) {
  Cache& c = TheCache();
  std::lock_guard guard(c.lock);
  if (index < 0 || index >= static_cast<int>(c.localAddresses.size())) return {};
  return c.localAddresses[index];
}

std::string GetConfiguredIpAddress() {
  Cache& c = TheCache();
  std::lock_guard guard(c.lock);
  if (c.configuredIp) return *c.configuredIp;
  const std::string fromMember = GetMemberConfigValue("IPAddress");
  if (!fromMember.empty()) {
    // "*" marks an address that does not identify the PC.
    c.configuredIp = fromMember[0] == '*' ? std::string() : fromMember;
    return *c.configuredIp;
  }
  // A registry value that was read is kept even when it is empty. Without one, the empty text
  // below is returned but not kept, so the next call looks again.
  if (auto fromRegistry = ReadProductText("My IP")) {
    c.configuredIp = *fromRegistry;
    return *c.configuredIp;
  }
  return {};
}

std::string GetSetUpId() {
  Cache& c = TheCache();
  std::lock_guard guard(c.lock);
  if (c.setUpId) return *c.setUpId;
  std::string fromMember = GetMemberConfigValue("SetUpID");
  if (!fromMember.empty()) {
    // The mark is replaced in place and the length stays the same: "*ABC" becomes " ABC".
    if (fromMember[0] == '*') fromMember[0] = ' ';
    c.setUpId = fromMember;
    return *c.setUpId;
  }
  // An identity always begins with a blank: that is how telegrams tell it
  // from an address.
  if (auto fromRegistry = ReadProductText("SetUpID")) {
    // The blank is put in front here, so the result can be one byte longer than the 31 bytes read.
    c.setUpId = " " + *fromRegistry;
    return *c.setUpId;
  }
  // Not kept, so an identity that turns up later in the settings or the registry is still picked
  // up.
  return kDefaultSetUpId;
}

bool IsIdentifiedByIpAddress() {
  Cache& c = TheCache();
  std::lock_guard guard(c.lock);
  if (!c.identifiedByIp) {
    const std::string fromMember = GetMemberConfigValue("IPAddress");
    if (!fromMember.empty()) {
      // A member setting decides alone: a leading "*" means no, any other text yes. InstallType is
      // asked only when the setting is empty.
      c.identifiedByIp = fromMember[0] != '*';
    } else {
      const auto installType = hx5::RegistryStore().GetDword(hx5::kProductKey, "InstallType");
      // A value that cannot be read counts as zero, and that answer is kept as well.
      c.identifiedByIp = installType.has_value() && *installType != 0;
    }
  }
  return *c.identifiedByIp;
}

std::string GetOwnIdText() {
  return IsIdentifiedByIpAddress() ? GetConfiguredIpAddress() : GetSetUpId();
}

std::string GetOwnAddressText() {
  if (IsIdentifiedByIpAddress()) return GetConfiguredIpAddress();
  // Built only when empty, so a first address that was set by hand survives.
  if (GetLocalAddressCount() == 0) BuildLocalAddressList();
  return "*" + GetLocalAddress(0);
}

std::uint32_t GetUsingPort() {
  Cache& c = TheCache();
  std::lock_guard guard(c.lock);
  if (!c.usingPort) {
    const auto value = hx5::RegistryStore().GetDword(hx5::kProductKey, "Using Port");
    // The fallback is returned without being kept, so the registry is read again on the next call.
    if (!value) return 0xFFFF;
    c.usingPort = *value;
  }
  return *c.usingPort;
}

std::string GetServiceDisplayName() {
  Cache& c = TheCache();
  std::lock_guard guard(c.lock);
  if (c.displayName) return *c.displayName;
  auto value = hx5::RegistryStore().GetString(hx5::kServiceKey, "DisplayName");
  if (!value) return "HX5UC";
  c.displayName = hx5::cp932::Cut(*value, kRegistryTextField - 1);
  return *c.displayName;
}

std::string GetOsVersionText() {
  Cache& c = TheCache();
  std::lock_guard guard(c.lock);
  if (!c.osText) {
    char full[kOsTextField] = {};
    char shortName[kOsTextField] = {};
    hx5::GetOsTextFields(full, shortName);
    c.osText = hx5::cp932::FieldLength(full, sizeof full) > 0 ? std::string(full) : std::string();
    c.osShortName = shortName[0] != '\0' && !c.osText->empty() ? std::string(shortName) : "??";
  }
  return *c.osText;
}

std::string GetOsShortName() {
  // Called for its side effect: it fills osShortName, which is empty until then.
  GetOsVersionText();
  Cache& c = TheCache();
  std::lock_guard guard(c.lock);
  return c.osShortName;
}

// This build takes the NT branch of every decision the programs make by
// platform; the 9x branches do not exist here.
bool IsWindowsNtFamily() { return true; }

const char* GetServiceWindowName() { return "HalvoNEX UPS Controller"; }
const char* GetMonitorWindowName() { return "HalvoNEX UPS Monitor"; }

// Each field of Cache has to be cleared here, so a new one needs its line too; one left out would
// outlive the reset.
void ResetSystemInfoCache() {
  Cache& c = TheCache();
  std::lock_guard guard(c.lock);
  c.programFolder.reset();
  c.telegramPort.reset();
  c.hostName.reset();
  c.localAddresses.clear();
  c.configuredIp.reset();
  c.setUpId.reset();
  c.identifiedByIp.reset();
  c.usingPort.reset();
  c.displayName.reset();
  c.osText.reset();
  c.osShortName.clear();
}

/*
 * Brings the controller entries of the configuration record into line with the addresses named in
 * the member settings. ReconcileControllers reads both files, checks the names, unregisters
 * controllers no longer named, and writes the new addresses and ports back. The helpers pass their
 * results through member arrays: CheckDuplicates must approve the names first, then
 * FindRemovedControllers fills removed_ and MatchNamedControllers fills matchedPorts_. An early
 * return leaves the record file untouched. The timing values and the shutdown setting come from
 * the same settings file but do not depend on the addresses being valid.
 */
#include "common/member/controller_list.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/file_names.h"
#include "common/member/controller_log.h"
#include "common/member/registration_socket.h"
#include "common/member_config_store.h"
#include "common/records/config_data.h"
#include "common/records/load_object.h"
#include "common/records/record_fields.h"
#include "platform/diag_log.h"
#include "platform/file_store.h"
#include "platform/locations.h"
#include "platform/privilege.h"

namespace fields = hx5::fields;

namespace {

constexpr std::size_t kRecordSize = CHx5mConfigData::kLength;
constexpr std::size_t kAddressSize = CHx5mConfigData::kManagerAddressSize;

std::size_t AddressOffset(int i) {
  return CHx5mConfigData::kManagerAddressesField + kAddressSize * static_cast<std::size_t>(i);
}

// Ports are two bytes each and stand in the same order as the addresses, so index i means the same
// controller in both tables.
std::size_t PortOffset(int i) {
  return CHx5mConfigData::kManagerPortsField + 2 * static_cast<std::size_t>(i);
}

// Keys count from 1 while the arrays count from 0: index 0 with "IPAddress" gives "IPAddress1".
std::string IndexedKey(const char* name, int i) {
  return name + std::to_string(i + 1);
}

// 1 to 4 decimal digits.
bool ParseTimingValue(const std::string& text, std::uint16_t& value) {
  // Four digits reach at most 9999, which fits the 16-bit result. "0120" gives 120; "", "12a" and
  // "12000" are refused and leave value unchanged.
  if (text.empty() || text.size() > 4) return false;
  unsigned number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + static_cast<unsigned>(c - '0');
  }
  value = static_cast<std::uint16_t>(number);
  return true;
}

}  // namespace

// A name starting with '*' or '@' cannot be compared with the configured address texts, so
// matching and rewriting pass over it and removal is not attempted while one is present.
bool CHx5mControllerList::NamedByIdentityOrHost(const std::string& address) {
  return !address.empty() && (address[0] == '*' || address[0] == '@');
}

void CHx5mControllerList::SetConfigured(int i, std::string address, std::uint16_t port) {
  if (i < 0 || i >= kControllers) return;
  configuredAddresses_[i] = std::move(address);
  configuredPorts_[i] = port;
}

void CHx5mControllerList::SetNamed(int i, std::string address) {
  if (i < 0 || i >= kControllers) return;
  namedAddresses_[i] = std::move(address);
}

// The result is the shutdown setting, 0 or 1, on every path; it does not tell whether the
// controllers were reconciled. Failures show up only in the logs.
std::uint8_t CHx5mControllerList::ReconcileControllers(std::string_view ownAddress,
                                                       std::uint16_t ownPort,
                                                       const std::string& programFolder,
                                                       TimingRecord& timing,
                                                       std::uint8_t& timingLoaded) {
  shutdownControl_ = 0;
  timingLoaded = 0;
  std::string folder = programFolder;
  if (folder.empty() || folder.back() != '/') folder += '/';
  logFolder_ = hx5::NativePath(folder + hx5::files::kControllerLogFolder);
  // A missing log folder is reported, but the reconciling still goes on.
  if (!hx5::MakeDirectories(logFolder_)) {
    hx5::DiagLogf(hx5::Severity::kError, "member: cannot make %s", logFolder_.c_str());
  }

  // The record is taken whole or not at all: a record of another size is
  // not one this program can rewrite.
  const std::string recordPath = hx5::NativePath(folder + hx5::files::kConfigRecord);
  std::string record;
  const hx5::filestore::Status read = hx5::filestore::ReadAll(recordPath, &record);
  if (read != hx5::filestore::Status::kOk) {
    hx5::DiagLogf(hx5::Severity::kError, "member: cannot read %s (%s); controllers not reconciled",
                  recordPath.c_str(), hx5::filestore::StatusText(read));
    return shutdownControl_;
  }
  if (record.size() != kRecordSize) {
    hx5::DiagLogf(hx5::Severity::kError,
                  "member: %s holds %zu bytes, not %zu; controllers not reconciled, the file "
                  "is left as it is",
                  recordPath.c_str(), record.size(), kRecordSize);
    return shutdownControl_;
  }
  // Points into record's own buffer, which is edited in place below and written out at the end;
  // resizing record in between would leave this pointer dangling.
  auto* bytes = reinterpret_cast<std::uint8_t*>(record.data());
  for (int i = 0; i < kControllers; ++i) {
    configuredAddresses_[i] = fields::ReadText(bytes, AddressOffset(i), kAddressSize);
    configuredPorts_[i] = fields::ReadU16(bytes, PortOffset(i));
  }

  {
    const CHx5mMemberConfigStore settings(folder + hx5::files::kMemberSettings);
    if (!settings.IsLoaded()) {
      LogError(kFileLost);
      return shutdownControl_;
    }
    // Taken before the addresses are checked, so a bad address list still gives the caller its
    // timing and shutdown setting.
    timingLoaded = LoadMemberTiming(settings, timing) ? 1 : 0;
    const std::string control = settings.GetValue("ShutdownControl");
    // Text that does not begin with a number converts to 0, so an empty or unreadable value leaves
    // the setting off, as does any number but 1.
    shutdownControl_ = std::strtol(control.c_str(), nullptr, 10) == 1 ? 1 : 0;
    for (int i = 0; i < kControllers; ++i) {
      namedAddresses_[i] = settings.GetValue(IndexedKey("IPAddress", i));
    }
  }

  // A header text holds 31 characters: a longer address cannot be told.
  for (const std::string& named : namedAddresses_) {
    if (named.size() > kMaxAddressLength) {
      LogError(kAddressTooLong);
      return shutdownControl_;
    }
  }
  // Zero stands for "no configured port known"; MatchNamedControllers replaces it only for names
  // it finds in the record.
  matchedPorts_.fill(0);
  if (CheckDuplicates()) {
    LogError(kNoneOrSameAddress);
    return shutdownControl_;
  }
  FindRemovedControllers();
  MatchNamedControllers();

  CHx5mRegistrationSocket::Addresses addresses;
  CHx5mRegistrationSocket::Ports ports{};
  int count = 0;
  for (const Controller& removed : removed_) {
    // Without a port there is nowhere to send the request, so the removal is logged as failed
    // without trying.
    if (removed.port == 0) {
      LogChange(kRemoved, kFailure, removed.address);
    } else if (count < CHx5mRegistrationSocket::kMaxControllers) {
      addresses[count] = removed.address;
      ports[count] = removed.port;
      ++count;
    }
  }
  if (count > 0) {
    // The outcome is only logged. The entry leaves the record either way, because the loop below
    // overwrites its slot.
    CHx5mRegistrationSocket socket;
    CHx5mRegistrationSocket::Results results{};
    socket.Unregister(count, addresses, ports, ownAddress, ownPort, results);
    for (int i = 0; i < count; ++i) {
      LogChange(kRemoved, results[i] == 0 ? kSuccess : kFailure, addresses[i]);
    }
  }

  // Entries move to the slot of their name. With A on port 5000 and B on 5001 configured, and B
  // and C named, slot 0 becomes B with 5001 and slot 1 becomes C with 0. Slots named by '*' or '@'
  // keep the address and port they had.
  for (int i = 0; i < kControllers; ++i) {
    if (NamedByIdentityOrHost(namedAddresses_[i])) continue;
    fields::WriteText(bytes, AddressOffset(i), kAddressSize, namedAddresses_[i]);
    fields::WriteU16(bytes, PortOffset(i), matchedPorts_[i]);
  }
  // The record holds the access codes: written with their permissions.
  const hx5::filestore::Status written =
      hx5::filestore::Rewrite(recordPath, record.data(), record.size(),
                              hx5::filestore::Tail::kDiscard, hx5::AccessCodeFilePermissions());
  // The unregistering has already happened by now and is not undone when the write fails.
  if (written != hx5::filestore::Status::kOk) {
    hx5::DiagLogf(hx5::Severity::kError, "member: cannot write %s (%s)", recordPath.c_str(),
                  hx5::filestore::StatusText(written));
  }
  return shutdownControl_;
}

bool CHx5mControllerList::LoadMemberTiming(const CHx5mMemberConfigStore& settings,
                                           TimingRecord& timing) const {
  // Zeroed first, and filled only after every value has passed, so a false result leaves an
  // all-zero record rather than a partly filled one.
  timing.fill(0);
  static constexpr struct {
    const char* key;
    std::size_t offset;
  } kValues[] = {{"WinkTime", CLoadObject::kWinkTimeField},
                 {"ShutdownTime", CLoadObject::kShutdownTimeField},
                 {"AppTermTimeOut", CLoadObject::kAppTermTimeOutField},
                 {"ShutdownDelay", CLoadObject::kShutdownDelayField}};
  std::uint16_t numbers[4] = {};
  for (std::size_t i = 0; i < 4; ++i) {
    if (!ParseTimingValue(settings.GetValue(kValues[i].key), numbers[i])) return false;
  }
  const std::string command = settings.GetValue("AppTermCommand");
  if (command.size() > kMaxCommandLength) return false;
  for (std::size_t i = 0; i < 4; ++i) fields::WriteU16(timing.data(), kValues[i].offset, numbers[i]);
  // An empty command is valid: its text and its flag both stay zero.
  if (!command.empty()) {
    fields::WriteText(timing.data(), CLoadObject::kCommandField, CLoadObject::kCommandSize, command);
    timing[CLoadObject::kCommandFlagField] = 1;
  }
  return true;
}

// True means the list cannot be used: either no slot is named or two slots hold the same text.
// Empty slots are ignored, so several of them are no duplicates. The comparison is by exact text,
// so two spellings of one address count as different.
bool CHx5mControllerList::CheckDuplicates() const {
  bool anyNamed = false;
  for (int i = 0; i < kControllers; ++i) {
    if (namedAddresses_[i].empty()) continue;
    anyNamed = true;
    for (int j = i + 1; j < kControllers; ++j) {
      if (namedAddresses_[j] == namedAddresses_[i]) return true;
    }
  }
  return !anyNamed;
}

bool CHx5mControllerList::FindRemovedControllers() {
  // Cleared before the early return below, so a single '*' or '@' name leaves the list empty and
  // nothing is unregistered.
  removed_.clear();
  for (const std::string& named : namedAddresses_) {
    // Which configured entry such a name stands for is not known here.
    if (NamedByIdentityOrHost(named)) return false;
  }
  int found = 0;
  for (int i = 0; i < kControllers; ++i) {
    if (configuredAddresses_[i].empty()) continue;
    bool named = false;
    for (const std::string& address : namedAddresses_) named = named || address == configuredAddresses_[i];
    if (named) continue;
    // The address and port are saved before the slot is cleared, since the caller needs both to
    // unregister the controller.
    removed_.push_back({configuredAddresses_[i], configuredPorts_[i]});
    configuredAddresses_[i].clear();
    configuredPorts_[i] = 0;
    ++found;
  }
  return found > kControllers;
}

void CHx5mControllerList::MatchNamedControllers() {
  for (int i = 0; i < kControllers; ++i) {
    const std::string& named = namedAddresses_[i];
    if (named.empty() || NamedByIdentityOrHost(named)) continue;
    bool configured = false;
    // Stops at the first configured entry with this address, so its port wins if the record lists
    // the address twice.
    for (int j = 0; j < kControllers && !configured; ++j) {
      if (configuredAddresses_[j] != named) continue;
      matchedPorts_[i] = configuredPorts_[j];
      configured = true;
    }
    // A new controller keeps port 0 in matchedPorts_, and that is what goes into the record.
    if (!configured) LogChange(kAdded, kSuccess, named);
  }
}

// kind is the index into kTexts, so the texts must stay in the order of the kind constants. A kind
// out of range writes nothing.
int CHx5mControllerList::LogError(int kind) const {
  static constexpr const char* kTexts[] = {"Configuration File Lost", "IP Address is too wordy",
                                           "There is none of IP Address or same it"};
  if (kind < 0 || kind > 2) return 0;
  hx5::member::AppendControllerLogLine(logFolder_, kTexts[kind]);
  return 0;
}

// An addition writes one line whatever the result; a removal writes two, such as "Delete
// Controller (A)" and then "Uninstall Success (A)".
int CHx5mControllerList::LogChange(int action, int result, std::string_view address) const {
  const auto line = [&](const char* what) {
    std::string text = what;
    text += " (";
    text += address;
    text += ')';
    hx5::member::AppendControllerLogLine(logFolder_, text);
  };
  if (action == kAdded) {
    line("Add Controller");
  } else if (action == kRemoved) {
    line("Delete Controller");
    if (result == kSuccess) line("Uninstall Success");
    if (result == kFailure) line("Uninstall Failure");
  }
  return 0;
}

/*
 * Reads the two peer settings from the registry store and turns their texts into addresses and
 * subnets. ReadPeerSettings hands each value it finds to its parser; the default stays when the
 * value is absent or the parser answers nullopt, and only the second case is logged. Parsing is
 * all or nothing: one bad word discards the whole value.
 */
#include "agent/telegrams/peer_settings.h"

#include <mutex>
#include <set>
#include <string>

#include "platform/diag_log.h"
#include "platform/registry.h"

namespace hx5m {

namespace {

// The words are views into text, so they last only as long as its buffer. Runs of blanks and tabs
// separate once: " a  b" gives "a" and "b", a blank text gives no words.
std::vector<std::string_view> Words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t start = text.find_first_not_of(" \t", at);
    if (start == std::string_view::npos) break;
    std::size_t end = text.find_first_of(" \t", start);
    if (end == std::string_view::npos) end = text.size();
    words.push_back(text.substr(start, end - start));
    at = end;
  }
  return words;
}

// Each malformed text is reported once, not on every re-read.
void LogMalformed(const char* name, const std::string& text) {
  static std::mutex lock;
  static std::set<std::string> reported;
  std::lock_guard guard(lock);
  // Name and text together are the key, so a value changed to another malformed text is reported
  // again.
  if (!reported.insert(std::string(name) + "=" + text).second) return;
  hx5::DiagLogf(hx5::Severity::kError, "Registry value \"%s\" (\"%s\") is malformed; the default holds",
                name, text.c_str());
}

}  // namespace

std::optional<std::vector<std::uint32_t>> ParseConsoleAddresses(std::string_view text) {
  std::vector<std::uint32_t> addresses;
  for (std::string_view word : Words(text)) {
    const auto address = hx5::ParseDottedIpv4(word);
    if (!address) return std::nullopt;
    addresses.push_back(*address);
  }
  // A blank text gives an empty list here, not nullopt: it names no remote console, which is the
  // same as the default.
  return addresses;
}

std::optional<std::vector<hx5::Ipv4Subnet>> ParseMemberSubnets(std::string_view text) {
  std::vector<hx5::Ipv4Subnet> subnets;
  for (std::string_view word : Words(text)) {
    const auto subnet = hx5::ParseIpv4Subnet(word);
    if (!subnet) return std::nullopt;
    subnets.push_back(*subnet);
  }
  // A value that names nothing would shut every new member out.
  if (subnets.empty()) return std::nullopt;
  return subnets;
}

PeerSettings ReadPeerSettings() {
  PeerSettings settings;
  const hx5::RegistryStore store;
  if (const auto text = store.GetString(hx5::kProductKey, kConsoleAddressesValue)) {
    if (auto addresses = ParseConsoleAddresses(*text)) {
      settings.consoleAddresses = std::move(*addresses);
    } else {
      LogMalformed(kConsoleAddressesValue, *text);
    }
  }
  if (const auto text = store.GetString(hx5::kProductKey, kMemberSubnetsValue)) {
    settings.memberSubnets = ParseMemberSubnets(*text);
    if (!settings.memberSubnets) LogMalformed(kMemberSubnetsValue, *text);
  }
  return settings;
}

}  // namespace hx5m

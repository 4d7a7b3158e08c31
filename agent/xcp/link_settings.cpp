/*
 * Loads the serial link's settings from the registry store, starting from built-in defaults and
 * replacing only those whose stored value passes its checks. LoadXcpLinkSettings hands the code
 * text to ParseAuthorisationCode and both time-outs to TimeoutSetting; a bad value is logged and
 * costs only its own setting, so the others still load.
 */
#include "agent/xcp/link_settings.h"

#include <string>

#include "platform/diag_log.h"
#include "platform/registry.h"

namespace hx5::xcp {

namespace {

constexpr std::uint32_t kMaxTimeoutMs = 60000;

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // Cannot be mistaken for a digit, since those give 0 to 15.
  return -1;
}

std::uint32_t TimeoutSetting(const RegistryStore& store, const char* name, std::uint32_t fallback) {
  const std::optional<std::uint32_t> value = store.GetDword(kProductKey, name);
  if (!value) {
    // A number written as text would otherwise be passed over without a word.
    if (const auto text = store.GetString(kProductKey, name)) {
      DiagLogf(Severity::kWarning, "Setting %s=\"%.40s\" is text, not a dword of ms; using %u", name,
               text->c_str(), fallback);
    }
    return fallback;
  }
  // Zero is refused like values above the maximum; 1 and 60000 themselves are accepted.
  if (*value == 0 || *value > kMaxTimeoutMs) {
    DiagLogf(Severity::kWarning, "Setting %s=%u is outside 1-%u ms; using %u", name, *value,
             kMaxTimeoutMs, fallback);
    return fallback;
  }
  return *value;
}

}  // namespace

std::optional<AuthorisationCode> ParseAuthorisationCode(std::string_view text) {
  // With the length fixed at 6, the index 2 * i + 1 stays at 5 or below.
  if (text.size() != 6) return std::nullopt;
  AuthorisationCode code{};
  for (std::size_t i = 0; i < code.size(); ++i) {
    const int high = HexDigit(text[2 * i]);
    const int low = HexDigit(text[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // The first digit is the high half: "1A" gives 1 << 4 | 10 = 26.
    code[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return code;
}

XcpLinkSettings LoadXcpLinkSettings() {
  XcpLinkSettings settings;
  const RegistryStore store;
  if (const auto text = store.GetString(kProductKey, "XcpAuthCode")) {
    if (const auto code = ParseAuthorisationCode(*text)) {
      settings.authorisationCode = *code;
    } else {
      // The value itself is not logged: it is a secret of the UPS.
      DiagLog(Severity::kWarning, "Setting XcpAuthCode is not six hex digits; using the default");
    }
  }
  // The default already held in settings serves as the fallback.
  settings.timings.firstByteMs = TimeoutSetting(store, "XcpAnswerTimeout", settings.timings.firstByteMs);
  settings.timings.minGapMs = TimeoutSetting(store, "XcpByteGap", settings.timings.minGapMs);
  return settings;
}

}  // namespace hx5::xcp

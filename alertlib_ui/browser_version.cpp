/*
 * Compares the first three numbers of a dotted version text with a fixed minimum, the major number
 * first.
 */
#include "alertlib_ui/browser_version.h"

#include <string_view>

namespace hx5ui {

namespace {

// The leading digits of a part; no digits give 0, overlong runs saturate.
long long LeadingNumber(std::string_view part) {
  constexpr long long kCap = 1'000'000'000;
  long long value = 0;
  for (const char c : part) {
    if (c < '0' || c > '9') break;
    value = value * 10 + (c - '0');
    // Checked after each digit, so value never passes 10000000009 and cannot overflow.
    if (value > kCap) return kCap;
  }
  return value;
}

}  // namespace

bool BrowserVersionPasses(const std::optional<std::string>& version) {
  if (!version) return false;
  long long parts[3] = {0, 0, 0};
  std::string_view rest = *version;
  for (long long& part : parts) {
    const std::size_t dot = rest.find('.');
    part = LeadingNumber(rest.substr(0, dot));
    // The parts not reached stay 0: "5.5" reads as 5, 5, 0 and fails, because minor 5 is below 50.
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  const auto [major, minor, build] = parts;
  return major > 5 || (major == 5 && minor > 50) || (major == 5 && minor == 50 && build >= 4522);
}

}  // namespace hx5ui

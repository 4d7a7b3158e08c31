/*
 * Forms, parses and compares member identities, whose last four characters are a hex number.
 * NextFreeMemberNumber reads the numbers out of the device keys through MemberNumberOfKey, and
 * MemberIdentity turns the chosen number back into text. The two Takes functions decide from the
 * leading blank and the part before the number whether a telegram concerns this PC.
 */
#include "agent/control/member_identity.h"

#include <bitset>
#include <cstdio>

#include "common/records/load_object.h"

namespace hx5m {

namespace {

constexpr std::size_t kNumberDigits = 4;
constexpr std::uint16_t kLastNumber = 0xFFFF;

bool BeginsWithBlank(std::string_view text) { return !text.empty() && text.front() == ' '; }

std::string_view WithoutNumber(std::string_view identity) {
  return identity.size() < kNumberDigits ? std::string_view() : identity.substr(0, identity.size() - kNumberDigits);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Wraps from 0xFFFF to 1, so 0 never comes up in the search.
std::uint16_t After(std::uint16_t number) { return number == kLastNumber ? 1 : static_cast<std::uint16_t>(number + 1); }

}  // namespace

std::string MemberIdentity(std::string_view installationIdentity, std::uint16_t number) {
  char digits[8];
  std::snprintf(digits, sizeof digits, "%04x", static_cast<unsigned>(number));
  return std::string(WithoutNumber(installationIdentity)) + digits;
}

int MemberNumberOfKey(std::string_view key) {
  // At least five characters are needed, the blank and four digits: " ab001f" gives 31, "ab001f"
  // gives -1.
  if (!BeginsWithBlank(key) || key.size() < kNumberDigits + 1) return -1;
  int number = 0;
  for (char c : key.substr(key.size() - kNumberDigits)) {
    const int digit = HexDigit(c);
    if (digit < 0) return -1;
    number = number * 16 + digit;
  }
  return number;
}

std::uint16_t NextFreeMemberNumber(const CLoadObject& devices, std::uint16_t last) {
  std::bitset<kLastNumber + 1> used;
  for (int slot = 0; slot < CLoadObject::kMaxDevices; ++slot) {
    if (!devices.IsDeviceInUse(slot)) continue;
    const int number = MemberNumberOfKey(devices.GetDeviceKey(slot));
    if (number >= 0) used[number] = true;
  }
  const std::uint16_t start = After(last);
  std::uint16_t number = start;
  // Tries each number at most once. With last at 0xFFFF and 1 and 2 in use, it returns 3.
  do {
    if (!used[number]) return number;
    number = After(number);
  } while (number != start);
  return start;
}

bool TakesMemberReport(std::string_view addressee, std::string_view sender, std::string_view ownIdentity) {
  if (addressee.empty()) return false;
  if (BeginsWithBlank(addressee) && addressee != ownIdentity) return false;
  if (sender.empty()) return false;
  if (BeginsWithBlank(sender)) {
    // Equal length and equal head leave only the four number characters free to differ.
    return sender.size() == ownIdentity.size() && WithoutNumber(sender) == WithoutNumber(ownIdentity);
  }
  return true;
}

bool TakesControllerQuery(std::string_view addressee, std::string_view ownIdentity) {
  return !BeginsWithBlank(addressee) || addressee == ownIdentity;
}

}  // namespace hx5m

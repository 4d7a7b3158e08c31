// What the control decides about members that turn to it: which identity
// a new member gets, and whether a member's report or a query is meant
// for this PC at all.
//
// A member identity is the installation identity without its last four
// characters and a number in four lowercase hex digits; the number last
// given out is kept in the configuration record.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class CLoadObject;

namespace hx5m {

// "%s%04x" of the identity's head and the number.
std::string MemberIdentity(std::string_view installationIdentity, std::uint16_t number);

// The number of an in-use device whose key is an identity ending in four
// hex digits; -1 for any other key.
int MemberNumberOfKey(std::string_view key);

// The first number after `last` (1 after 0xFFFF; 0 is never given) that
// no in-use device carries; the start number when every one is taken.
// Call under the group lock.
std::uint16_t NextFreeMemberNumber(const CLoadObject& devices, std::uint16_t last);

// A member's report (35) is taken only when it is addressed to this PC
// (by an address or host name, or by this PC's identity) and its sender
// is named: by an address, or by an identity of this installation's
// length that differs from it only in the last four characters.
bool TakesMemberReport(std::string_view addressee, std::string_view sender, std::string_view ownIdentity);

// A controller query (230) is answered unless it names another
// installation's identity.
bool TakesControllerQuery(std::string_view addressee, std::string_view ownIdentity);

}  // namespace hx5m

// The identities the control hands new members and its checks of whom a
// member's report or a query is meant for.
#include "agent/control/member_identity.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/records/load_object.h"
#include "common/records/record_fields.h"

namespace {

namespace fields = hx5::fields;

// These tests call the identity functions directly on literal strings and on device tables built
// in memory, with no host or socket. An identity here is a head, beginning with a blank, followed
// by four hex digits that hold the member's number. One group of tests goes from number to
// identity, back again, and on to the next free number in a table. The other checks how addressee
// and sender are compared with kOwnIdentity, whose own number is 0042.
constexpr char kOwnIdentity[] = " 000000000001HOSTTEST0042";

// A table with one in-use device per key, from slot 0 on.
std::unique_ptr<CLoadObject> TableWithKeys(const std::vector<std::string>& keys) {
  auto table = std::make_unique<CLoadObject>();
  CLoadObject& devices = *table;
  devices.SetDefaults();
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const int slot = static_cast<int>(i);
    std::uint8_t* record = devices.GetDevice(slot);
    // The record is zeroed after SetDefaults, so whatever is not written below is 0 and only the
    // index, in-use word, node kind and key set one device apart from another.
    std::memset(record, 0, CLoadObject::kRecordSize);
    fields::WriteU16(record, CLoadObject::kIndexField, static_cast<std::uint16_t>(slot));
    fields::WriteU16(record, CLoadObject::kInUseField, 1);
    fields::WriteU16(record, CLoadObject::kNodeKindField, CLoadObject::kNodeKindMember);
    devices.SetDeviceKey(slot, keys[i]);
  }
  return table;
}

std::string Numbered(int number) { return hx5m::MemberIdentity(kOwnIdentity, static_cast<std::uint16_t>(number)); }

// The last four characters of the own identity are replaced: the 21 characters up to HOSTTEST stay
// and 0042 gives way to the new number. Digits are hex, so 0x10 ends in 0010, not 0016. With "ab"
// there is nothing to take a head from, and the result is the digits alone.
TEST(MemberIdentity, TheHeadOfTheInstallationAndFourLowercaseDigits) {
  EXPECT_EQ(hx5m::MemberIdentity(kOwnIdentity, 1), " 000000000001HOSTTEST0001");
  EXPECT_EQ(hx5m::MemberIdentity(kOwnIdentity, 0x10), " 000000000001HOSTTEST0010");
  EXPECT_EQ(hx5m::MemberIdentity(kOwnIdentity, 0xABCD), " 000000000001HOSTTESTabcd");
  EXPECT_EQ(hx5m::MemberIdentity("ab", 7), "0007") << "too short for a head";
}

// The number is read from the last four characters as hex in either case, so 000f gives 15. A key
// without the leading blank, with fewer than four digits after it, or with a character that is no
// hex digit gives -1. A blank and four digits are enough: " 1234" gives 0x1234.
TEST(MemberIdentity, TheNumberOfAKey) {
  struct Case {
    const char* key;
    int number;
  };
  for (const Case& c : {Case{" 000000000001HOSTTEST000f", 15}, Case{" 000000000001HOSTTESTFFFF", 0xFFFF},
                        Case{"198.51.100.11", -1}, Case{" 0x1g", -1}, Case{" 12", -1}, Case{" 1234", 0x1234},
                        Case{"", -1}}) {
    EXPECT_EQ(hx5m::MemberNumberOfKey(c.key), c.number) << '"' << c.key << '"';
  }
}

TEST(MemberIdentity, TheNextFreeNumberSkipsThoseInUse) {
  std::vector<std::string> oneToFifteen;
  for (int n = 1; n <= 0x0F; ++n) oneToFifteen.push_back(Numbered(n));
  struct Case {
    const char* name;
    std::vector<std::string> keys;
    std::uint16_t last;
    std::uint16_t next;
  };
  // The search starts one past the last number given and passes over 0 when it wraps. With 2 given
  // last, "0003" lacks the leading blank and leaves 3 free, while the identity ending in 0003
  // takes it and the answer is 4, whatever its head.
  const Case cases[] = {
      {"empty table, nothing given yet", {}, 0, 1},
      {"numbers 1 to 0x0F in use", oneToFifteen, 0, 0x10},
      {"the last one given is skipped", {}, 0x20, 0x21},
      {"after 0xFFFF comes 1", {}, 0xFFFF, 1},
      {"0xFFFF in use wraps to 1", {Numbered(0xFFFF)}, 0xFFFE, 1},
      {"addresses as keys take no number", {"198.51.100.11", "0003"}, 2, 3},
      {"another installation's identity counts too", {" 999999999999OTHER0003"}, 2, 4},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hx5m::NextFreeMemberNumber(*TableWithKeys(c.keys), c.last), c.next) << c.name;
  }
}

TEST(MemberIdentity, AFreedDeviceGivesItsNumberBack) {
  const auto devices = TableWithKeys({Numbered(1), Numbered(2)});
  // Only the in-use word is cleared; slot 0 still holds the key that ends in 0001. The search must
  // therefore go by the in-use word and not by the key alone.
  fields::WriteU16(devices->GetDevice(0), CLoadObject::kInUseField, 0);
  EXPECT_EQ(hx5m::NextFreeMemberNumber(*devices, 0), 1);
}

TEST(MemberIdentity, WhichReportsAreForThisPc) {
  const std::string sameHead = std::string(" 000000000001HOSTTEST") + "0007";
  struct Case {
    const char* name;
    std::string addressee;
    std::string sender;
    bool taken;
  };
  // An addressee without a leading blank is taken as an address or host name and accepted, though
  // it is not compared with this PC's own. A sender that is an identity must have the own head and
  // the same length: one digit more or less is refused even though the head matches.
  const Case cases[] = {
      {"addressed by address, sender by address", "198.51.100.10", "198.51.100.11", true},
      {"addressed to this identity, sender an identity of it", kOwnIdentity, sameHead, true},
      {"addressed by host name", "controller-pc", sameHead, true},
      {"no addressee", "", "198.51.100.11", false},
      {"another installation's identity", " 000000000009OTHERPC0042", "198.51.100.11", false},
      {"no sender", "198.51.100.10", "", false},
      {"sender identity a character longer", "198.51.100.10", sameHead + "0", false},
      {"sender identity a character shorter", "198.51.100.10", sameHead.substr(0, sameHead.size() - 1), false},
      {"sender identity of another head", "198.51.100.10", " 000000000009OTHERPC0007", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hx5m::TakesMemberReport(c.addressee, c.sender, kOwnIdentity), c.taken) << c.name;
  }
}

// Unlike a member's report, a query with no addressee is answered. Only the identity with another
// head is turned away here.
TEST(MemberIdentity, WhichQueriesAreAnswered) {
  struct Case {
    const char* addressee;
    bool answered;
  };
  for (const Case& c : {Case{"", true}, Case{kOwnIdentity, true}, Case{"198.51.100.10", true},
                        Case{" 000000000009OTHERPC0042", false}}) {
    EXPECT_EQ(hx5m::TakesControllerQuery(c.addressee, kOwnIdentity), c.answered) << '"' << c.addressee << '"';
  }
}

}  // namespace

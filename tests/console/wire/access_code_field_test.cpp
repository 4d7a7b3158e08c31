// The access-code field: what the service compares must come out of the
// console's field for every code the service can hold, and the field's
// 50 bytes carry a code up to their end.
#include <gtest/gtest.h>

#include <string>

#include "common/records/access_code_text.h"
#include "console/wire/access_code_field.h"

namespace {

using namespace hx5console::wire;

TEST(AccessCodeField, EqualsTheServicesRecordForCodesItCanHold) {
  for (const std::string& code : {std::string(), std::string("1234"), std::string("\x83\x70\x83\x58"),
                                 std::string(47, 'k')}) {
    const AccessCodeField field = ScrambledCodeField(code);
    const auto record = ScrambledAccessCodeRecord(code);
    EXPECT_TRUE(std::equal(field.begin(), field.end(), record.begin())) << code;
  }
}

TEST(AccessCodeField, RoundTripsUpToFiftyBytesCutAtACharacter) {
  struct Case {
    std::string code, expected;
  } cases[] = {
      {"", ""},
      {"pass", "pass"},
      {std::string(50, 'x'), std::string(50, 'x')},                    // no room for a NUL, none needed
      {std::string(51, 'y'), std::string(50, 'y')},
      {std::string(49, 'z') + "\x82\xA0", std::string(49, 'z')},        // a two-byte character across the end
      {std::string(48, 'z') + "\x82\xA0", std::string(48, 'z') + "\x82\xA0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CodeFieldText(ScrambledCodeField(c.code)), c.expected) << c.code.size();
  }
}

TEST(AccessCodeField, IsNeverSentInClearText) {
  const AccessCodeField field = ScrambledCodeField("password");
  EXPECT_NE(std::string(field.begin(), field.begin() + 8), "password");
}

}  // namespace

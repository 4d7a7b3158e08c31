/*
 * Checks the strings that MailDate and MessageId build for mail headers. The date follows the zone
 * set by ScopedTimeZone, while the id uses UTC whatever the zone is. The host goes into the id
 * only if it has a usable form.
 */
#include "alertlib/mail_headers.h"

#include <unistd.h>

#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "support/scoped_time_zone.h"

namespace hx5::alert {
namespace {

TEST(MailHeadersTest, DateIsLocalTimeWithItsOffset) {
  // POSIX zone strings count west as positive, so "JST-9" gives +0900 and "NST3:30" gives -0330.
  const struct {
    const char* zone;
    std::time_t when;
    const char* date;
  } cases[] = {
      {"UTC0", hx5test::UtcTime(2026, 12, 17, 0, 30, 0), "Thu, 17 Dec 2026 00:30:00 +0000"},
      {"JST-9", hx5test::UtcTime(2026, 12, 17, 0, 30, 0), "Thu, 17 Dec 2026 09:30:00 +0900"},
      // West of Greenwich, half an hour off and across midnight.
      {"NST3:30", hx5test::UtcTime(2026, 12, 17, 0, 30, 0), "Wed, 16 Dec 2026 21:00:00 -0330"},
      {"IST-5:30", hx5test::UtcTime(2024, 2, 28, 23, 59, 59), "Thu, 29 Feb 2024 05:29:59 +0530"},
      // Summer time moves the offset with it.
      {"CET-1CEST,M3.5.0,M10.5.0/3", hx5test::UtcTime(2027, 7, 5, 8, 1, 2), "Mon, 05 Jul 2027 10:01:02 +0200"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", hx5test::UtcTime(2027, 1, 5, 8, 1, 2), "Tue, 05 Jan 2027 09:01:02 +0100"},
  };
  for (const auto& c : cases) {
    hx5test::ScopedTimeZone zone(c.zone);
    EXPECT_EQ(MailDate(c.when), c.date) << c.zone;
  }
}

TEST(MailHeadersTest, MessageIdIsUtcTimeProcessAndCounterAtTheHost) {
  // Nine hours from UTC, a local time would show as 20261217093000 and fail the pattern.
  hx5test::ScopedTimeZone zone("JST-9");
  const std::time_t when = hx5test::UtcTime(2026, 12, 17, 0, 30, 0);
  const std::regex form("<20261217003000\\." + std::to_string(getpid()) + "\\.[0-9]+@ups-01\\.example\\.org>");
  const std::string first = MessageId(when, "ups-01.example.org");
  const std::string second = MessageId(when, "ups-01.example.org");
  EXPECT_TRUE(std::regex_match(first, form)) << first;
  EXPECT_TRUE(std::regex_match(second, form)) << second;
  // Time, process and host are equal in both ids, so only the counter can tell them apart.
  EXPECT_NE(first, second) << "two mails of one second share an id";
}

TEST(MailHeadersTest, HostThatCannotStandInAnIdBecomesLocalhost) {
  const struct {
    const char* host;
    const char* right;
  } cases[] = {
      {"ups", "@ups>"},
      {"", "@localhost>"},
      {"bad host", "@localhost>"},
      {"a..b", "@localhost>"},
      {".a", "@localhost>"},
      {"a.", "@localhost>"},
      {"host>\r\nBcc: x@example.org", "@localhost>"},
      {"h\x81\x40", "@localhost>"},
  };
  for (const auto& c : cases) {
    const std::string id = MessageId(0, c.host);
    // Without this check a shorter id would make the subtraction below wrap round and substr
    // throw.
    ASSERT_GE(id.size(), std::string(c.right).size());
    EXPECT_EQ(id.substr(id.size() - std::string(c.right).size()), c.right) << c.host;
  }
}

}  // namespace
}  // namespace hx5::alert

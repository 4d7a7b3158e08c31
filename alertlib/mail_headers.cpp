/*
 * Builds the date and id texts of a mail from a time value. Both functions format broken-down time
 * into a local buffer; the id also draws on a counter shared by the whole process.
 */
#include "alertlib/mail_headers.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace hx5::alert {

namespace {

constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Incremented before use, so the first id carries 1. Being atomic, it gives two threads that build
// an id in the same second different numbers.
std::atomic<unsigned long> idCounter{0};

bool IsAtomText(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-/=?^_`{|}~").find(c) != std::string_view::npos;
}

// Atoms separated by single dots: what the right side of an id may be.
bool IsDotAtom(std::string_view text) {
  if (text.empty() || text.front() == '.' || text.back() == '.') return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Reading text[i + 1] stays in range because the last byte is known not to be a dot.
    if (text[i] == '.' ? text[i + 1] == '.' : !IsAtomText(text[i])) return false;
  }
  return true;
}

}  // namespace

std::string MailDate(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  // tm_gmtoff is in seconds, and the sign is printed apart from the digits: -12600 gives -210
  // minutes, then 210 / 60 and 210 % 60, so "-0330".
  const long offsetMinutes = local.tm_gmtoff / 60;
  const long magnitude = std::labs(offsetMinutes);
  char text[64];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld", kDays[local.tm_wday % 7],
                local.tm_mday, kMonths[local.tm_mon % 12], local.tm_year + 1900, local.tm_hour, local.tm_min,
                local.tm_sec, offsetMinutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
  return text;
}

std::string MessageId(std::time_t when, std::string_view hostName) {
  std::tm utc{};
  gmtime_r(&when, &utc);
  char text[96];
  std::snprintf(text, sizeof text, "<%04d%02d%02d%02d%02d%02d.%ld.%lu@", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<long>(getpid()), ++idCounter);
  return text + std::string(IsDotAtom(hostName) ? hostName : "localhost") + ">";
}

}  // namespace hx5::alert

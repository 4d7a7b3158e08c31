// Sets TZ for the life of the object and restores the old value after, so
// that local times in a test do not depend on the machine. Also the local
// and UTC times tests compare with.
#pragma once

#include <cstdlib>
#include <ctime>
#include <string>

namespace hx5test {

class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    if (const char* tz = std::getenv("TZ")) hadTz_ = true, savedTz_ = tz;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (hadTz_) setenv("TZ", savedTz_.c_str(), 1); else unsetenv("TZ");
    tzset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  bool hadTz_ = false;
  std::string savedTz_;
};

inline std::tm CalendarTime(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  return tm;
}

// A local wall-clock time, DST left to mktime.
inline std::time_t LocalTime(int year, int month, int day, int hour, int minute, int second = 0) {
  std::tm tm = CalendarTime(year, month, day, hour, minute, second);
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

inline std::time_t UtcTime(int year, int month, int day, int hour, int minute, int second = 0) {
  std::tm tm = CalendarTime(year, month, day, hour, minute, second);
  return timegm(&tm);
}

}  // namespace hx5test

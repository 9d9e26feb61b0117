/*
 * Converts a clock argument to UNIX seconds and back, splitting the value both ways into a day
 * number, which time_conv.h maps to a date, and the seconds within that day.
 */
#include "clock_arg.h"

#include <cstdio>
#include <regex>

#include "time_conv.h"

namespace locksim {

bool parse_clock(const std::string& text, uint32_t* out) {
  static const std::regex seconds("[0-9]{1,10}");
  static const std::regex date("([0-9]{4})-([0-9]{2})-([0-9]{2})(T([0-9]{2}):([0-9]{2})(:([0-9]{2}))?Z)?");
  std::smatch m;
  uint64_t t = 0;
  if (std::regex_match(text, seconds)) {
    // At most ten digits, so stoull cannot overflow; a value too big for 32 bits is refused by the
    // kLastClock check before the narrowing cast.
    t = std::stoull(text);
  } else if (std::regex_match(text, m, date)) {
    const int year = std::stoi(m[1]), mon = std::stoi(m[2]), mday = std::stoi(m[3]);
    const int hour = m[5].matched ? std::stoi(m[5]) : 0, min = m[6].matched ? std::stoi(m[6]) : 0,
              sec = m[8].matched ? std::stoi(m[8]) : 0;
    // Refusing years before 1970 keeps the day number from going negative before its unsigned
    // casts; an mday that is too large is left to the round trip below.
    if (year < 1970 || mon < 1 || mon > 12 || mday < 1 || hour > 23 || min > 59 || sec > 59) return false;
    const int64_t days = days_since_epoch(year, mon, mday);
    // A day the month does not have (2026-02-30) would roll into the next month.
    int y = 0, mo = 0, d = 0;
    date_of_epoch_day(static_cast<uint32_t>(days), &y, &mo, &d);
    if (y != year || mo != mon || d != mday) return false;
    // 2026-01-01 is day 20454, and 20454 * 86400 gives 1767225600.
    t = static_cast<uint64_t>(days) * 86400u + static_cast<uint64_t>(hour * 3600 + min * 60 + sec);
  } else {
    return false;
  }
  if (t > kLastClock) return false;
  *out = static_cast<uint32_t>(t);
  return true;
}

std::string clock_text(uint32_t t) {
  int year = 0, mon = 0, mday = 0;
  date_of_epoch_day(t / 86400u, &year, &mon, &mday);
  const uint32_t s = t % 86400u;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02u:%02u:%02uZ", year, mon, mday, s / 3600u, s / 60u % 60u, s % 60u);
  return buf;
}

}  // namespace locksim

/*
 * Converts between UNIX seconds and local calendar time in plain integer arithmetic, with constant
 * tables as the only shared data. Towards the calendar, the shifted seconds split into days and
 * time of day, and the days are walked off by year, then by month. The way back counts days with a
 * closed formula in 64 bits, and the two public callers either wrap the result or refuse it.
 */
#include "time_conv.h"

namespace {

constexpr uint8_t daytab[2][13] = {
    {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
    {0, 31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
};

// Days before the first of each month in a year without 29 February.
constexpr uint32_t months_table[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

constexpr int64_t kSecondsPerDay = 86400;
constexpr int64_t kLocalOffset = LOCAL_TIME_ZONE * 3600;

// C++ division rounds toward zero, so a remainder of mixed sign takes one off: floor_div(-1, 12)
// is -1, not 0.
constexpr int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Leap years from year 1 up to and including YEAR (proleptic, also for YEAR < 1).
constexpr int64_t leaps_through(int64_t year) { return floor_div(year, 4) - floor_div(year, 100) + floor_div(year, 400); }

}  // namespace

int is_leap_year(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int64_t days_since_epoch(int64_t year, int64_t mon, int64_t mday) {
  // The year must move before mon is reduced: month 0 becomes December of the year before.
  year += floor_div(mon - 1, 12);
  mon -= 12 * floor_div(mon - 1, 12);
  // Leap days of earlier years come from the difference, this year's own from the last term:
  // 1972-03-01 gives 730 + 0 + 59 + 0 + 1 = 790.
  return 365 * (year - 1970) + leaps_through(year - 1) - leaps_through(1969) + months_table[mon - 1] + (mday - 1) +
         ((is_leap_year(year) && mon > 2) ? 1 : 0);
}

void date_of_epoch_day(uint32_t days, int* year, int* mon, int* mday) {
  int y = 1970;
  for (;;) {
    const uint32_t len = is_leap_year(y) ? 366u : 365u;
    if (days < len) break;
    days -= len;
    y++;
  }
  int m = 0;
  month_day(y, static_cast<int>(days) + 1, &m, mday);
  *year = y;
  *mon = m;
}

tm_date unixTimestamp_to_localTime(uint64_t time) {
  const uint32_t local = static_cast<uint32_t>(time) + static_cast<uint32_t>(kLocalOffset);  // modulo 2^32
  const uint32_t secs = local % kSecondsPerDay;
  tm_date d{};
  date_of_epoch_day(static_cast<uint32_t>(local / kSecondsPerDay), &d.year, &d.mon, &d.mday);
  d.hour = static_cast<int>(secs / 3600);
  d.min = static_cast<int>(secs / 60 % 60);
  d.sec = static_cast<int>(secs % 60);
  return d;
}

namespace {
int64_t unix_seconds_of(const tm_date& d) {
  return days_since_epoch(d.year, d.mon, d.mday) * kSecondsPerDay + int64_t{d.hour} * 3600 + int64_t{d.min} * 60 +
         d.sec - kLocalOffset;
}
}  // namespace

lock_time_t localTime_to_unixTimestamp(tm_date local_date) { return static_cast<lock_time_t>(unix_seconds_of(local_date)); }

int localTime_to_unixTimestamp_in_range(tm_date local_date, lock_time_t* out) {
  const int64_t t = unix_seconds_of(local_date);
  // Checked before narrowing: 1970-01-01 07:59:59 local is -1 and refused, 08:00:00 is 0.
  if (t < 0 || t > int64_t{UINT32_MAX}) return -1;
  *out = static_cast<lock_time_t>(t);
  return 0;
}

int day_of_year(int year, int month, int day) {
  const uint8_t* row = daytab[is_leap_year(year)];
  // 1 March 2024 gives 1 + 31 + 29 = 61.
  for (int m = 1; m < month && m <= 12; m++) day += row[m];
  return day;
}

void month_day(int year, int yearday, int* pmonth, int* pday) {
  const uint8_t* row = daytab[is_leap_year(year)];
  int m = 1;
  // The bound keeps an invalid day beyond the year inside the table (it lands in December).
  while (m < 12 && yearday > row[m]) yearday -= row[m++];
  *pmonth = m;
  *pday = yearday == 0 ? 1 : yearday;
}

int8_t array_cmp(const uint8_t* arrayA, const uint8_t* arrayB, int16_t len) {
  for (int16_t i = 0; i < len; i++)
    if (arrayA[i] != arrayB[i]) return 1;
  return 0;
}

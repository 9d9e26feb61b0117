// Local calendar time of the lock (fixed at UTC+8) and UNIX time, calendar helpers and a
// byte-array comparison.
// Plain arithmetic: no C library time functions, which would depend on the process time zone.
#pragma once
#include <stdint.h>

#define LOCAL_TIME_ZONE 8  // hours east of UTC

// Local calendar time; ms is not filled by the conversions.
typedef struct {
  int ms;
  int sec;   // 0-59
  int min;   // 0-59
  int hour;  // 0-23
  int mday;  // 1-31
  int mon;   // 1-12
  int year;  // full year
} tm_date;

// UNIX time of the lock: unsigned 32-bit seconds since 1970-01-01 00:00:00 UTC. The C library's
// time_t is signed and 64 bits wide on both the host and newlib, so the firmware's own name is used.
typedef uint32_t lock_time_t;

// Low 32 bits of TIME, shifted to local time and broken down.
tm_date unixTimestamp_to_localTime(uint64_t time);
// Fields out of range normalise as mktime does (no daylight saving); the result wraps modulo 2^32.
lock_time_t localTime_to_unixTimestamp(tm_date local_date);
// The same for a date that must name itself: 0 with *OUT set, or -1 when it lies before the
// epoch or past 2^32 seconds, where the wrapped value would name another date.
int localTime_to_unixTimestamp_in_range(tm_date local_date, lock_time_t* out);

int day_of_year(int year, int month, int day);
// Month and day of day YEARDAY (1-365, 366 in leap years) of YEAR; a rest of 0 gives day 1.
void month_day(int year, int yearday, int* pmonth, int* pday);

// 0 when the first LEN bytes are equal (or LEN <= 0), 1 otherwise.
int8_t array_cmp(const uint8_t* arrayA, const uint8_t* arrayB, int16_t len);

// Calendar arithmetic shared with the RTC driver: days since 1970-01-01 of a proleptic
// Gregorian date (months out of 1-12 carry into the year), and its inverse.
int64_t days_since_epoch(int64_t year, int64_t mon, int64_t mday);
void date_of_epoch_day(uint32_t days, int* year, int* mon, int* mday);
int is_leap_year(int64_t year);

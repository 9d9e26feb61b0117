// Calendar conversions at UTC+8, calendar helpers, elapsed time across the counter wrap.
#include <gtest/gtest.h>
#include <time.h>

#include <cstdint>

#include "board.h"
#include "platform.h"
#include "time_conv.h"

namespace {

struct Civil {
  int year, mon, mday, hour, min, sec;
};

void expect_date(const tm_date& d, const Civil& c) {
  EXPECT_EQ(d.year, c.year);
  EXPECT_EQ(d.mon, c.mon);
  EXPECT_EQ(d.mday, c.mday);
  EXPECT_EQ(d.hour, c.hour);
  EXPECT_EQ(d.min, c.min);
  EXPECT_EQ(d.sec, c.sec);
}

tm_date local(const Civil& c) { return tm_date{0, c.sec, c.min, c.hour, c.mday, c.mon, c.year}; }

TEST(TimeConv, UnixToLocalKnownInstants) {
  const struct {
    uint64_t unix;
    Civil local;
  } cases[] = {
      {0, {1970, 1, 1, 8, 0, 0}},
      {1609430400, {2021, 1, 1, 0, 0, 0}},
      {1582948800, {2020, 2, 29, 12, 0, 0}},
      {(1ull << 32) + 1609430400, {2021, 1, 1, 0, 0, 0}},  // only the low 32 bits count
      {0xFFFFFFFFull, {1970, 1, 1, 7, 59, 59}},             // the 8 h shift wraps modulo 2^32
      {0xFFFFFFFFull - 28800, {2106, 2, 7, 6, 28, 15}},     // last local second before the wrap
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.unix);
    expect_date(unixTimestamp_to_localTime(c.unix), c.local);
  }
}

TEST(TimeConv, LocalToUnixKnownAndNormalised) {
  const struct {
    Civil local;
    uint32_t unix;
  } cases[] = {
      {{2020, 2, 29, 12, 0, 0}, 1582948800u},
      {{1970, 1, 1, 8, 0, 0}, 0u},
      {{2020, 13, 1, 8, 0, 0}, 1609459200u},  // month 13 is January of the next year
      {{2021, 3, 0, 8, 0, 0}, 1614470400u},   // day 0 is the last day of the month before
      {{2020, 12, 31, 32, 0, 0}, 1609459200u}, // hours carry into the next day
      {{2021, 1, 1, 7, 60, -3600}, 1609459200u - 3600u},
      {{2021, 0, 1, 8, 0, 0}, 1606780800u},   // month 0 is December of the year before
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.unix);
    EXPECT_EQ(localTime_to_unixTimestamp(local(c.local)), c.unix);
  }
}

// A date whose time does not fit 32 bits is refused rather than wrapped onto another date.
TEST(TimeConv, LocalToUnixInRangeRefusesWhatWouldWrap) {
  const struct {
    Civil local;
    bool fits;
    uint32_t unix;
  } cases[] = {
      {{1970, 1, 1, 8, 0, 0}, true, 0u},
      {{1970, 1, 1, 7, 59, 59}, false, 0u},
      {{2106, 2, 7, 14, 28, 15}, true, 0xFFFFFFFFu},
      {{2106, 2, 7, 14, 28, 16}, false, 0u},
      {{2240, 1, 1, 0, 0, 0}, false, 0u},  // wrapped modulo 2^32 it would name another date
  };
  for (const auto& c : cases) {
    lock_time_t t = 7;
    EXPECT_EQ(localTime_to_unixTimestamp_in_range(local(c.local), &t), c.fits ? 0 : -1) << c.local.year;
    EXPECT_EQ(t, c.fits ? c.unix : 7u) << c.local.year;
  }
}

// Every instant from 1970-01-01 08:00 local onward: agrees with the C library's UTC breakdown
// shifted by 8 h, and the two conversions are inverse.
TEST(TimeConv, SweepAgainstCLibraryAndRoundTrip) {
  for (uint64_t t = 0; t <= 0xFFFFFFFFull - 28800; t += 86399 * 3 + 7) {
    const tm_date d = unixTimestamp_to_localTime(t);
    const time_t shifted = static_cast<time_t>(t + 28800);
    struct tm ref;
    ASSERT_NE(gmtime_r(&shifted, &ref), nullptr);
    ASSERT_EQ(d.year, ref.tm_year + 1900) << t;
    ASSERT_EQ(d.mon, ref.tm_mon + 1) << t;
    ASSERT_EQ(d.mday, ref.tm_mday) << t;
    ASSERT_EQ(d.hour * 3600 + d.min * 60 + d.sec, ref.tm_hour * 3600 + ref.tm_min * 60 + ref.tm_sec) << t;
    ASSERT_EQ(localTime_to_unixTimestamp(d), t);
  }
}

TEST(TimeConv, MonthDay) {
  const struct {
    int year, yearday, mon, day;
  } cases[] = {
      {2020, 60, 2, 29}, {2021, 60, 3, 1}, {2021, 0, 1, 1},    {2021, 1, 1, 1},
      {2021, 365, 12, 31}, {2020, 366, 12, 31}, {2000, 60, 2, 29}, {1900, 60, 3, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.year << " day " << c.yearday);
    int mon = -1, day = -1;
    month_day(c.year, c.yearday, &mon, &day);
    EXPECT_EQ(mon, c.mon);
    EXPECT_EQ(day, c.day);
  }
}

TEST(TimeConv, DayOfYearInvertsMonthDay) {
  EXPECT_EQ(day_of_year(2020, 3, 1), 61);
  EXPECT_EQ(day_of_year(2021, 3, 1), 60);
  EXPECT_EQ(day_of_year(2021, 1, 1), 1);
  for (int year : {2020, 2021, 2100}) {
    const int days = is_leap_year(year) ? 366 : 365;
    for (int yd = 1; yd <= days; yd++) {
      int mon = 0, day = 0;
      month_day(year, yd, &mon, &day);
      ASSERT_EQ(day_of_year(year, mon, day), yd) << year << " " << yd;
    }
  }
}

TEST(TimeConv, ElapsedAcrossCounterWrap) {
  sim::Board board{sim::BoardOptions{}};
  ASSERT_TRUE(board.power_on());
  // A tick read costs one CPU quantum: be one quantum short of microsecond 2^32 + 0x100.
  board.run_until_ns(((1ull << 32) + 0x100) * 1000 - sim::Board::kCpuQuantumNs);
  EXPECT_EQ(calculateTimeElapse(0xFFFFFF00u), 512u);
  board.run_for(1.0);
  EXPECT_EQ(calculateTimeElapse(0xFFFFFF00u), 512u + 1000000u + 1u);
}

TEST(TimeConv, ArrayCmp) {
  const uint8_t a[6] = {1, 2, 3, 4, 5, 6};
  const uint8_t same[6] = {1, 2, 3, 4, 5, 6};
  const uint8_t last[6] = {1, 2, 3, 4, 5, 7};
  EXPECT_EQ(array_cmp(a, same, 6), 0);
  EXPECT_EQ(array_cmp(a, last, 6), 1);
  EXPECT_EQ(array_cmp(a, last, 5), 0);  // the difference lies beyond len
  EXPECT_EQ(array_cmp(a, last, 0), 0);
  EXPECT_EQ(array_cmp(a, last, -1), 0);
}

}  // namespace

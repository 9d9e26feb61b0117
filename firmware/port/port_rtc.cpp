// The platform clock of the target board on the RTC: the day counter and time of day hold UTC,
// unix = (day - 1) * 86400 + hour * 3600 + minute * 60 + second.
#include "platform.h"
#include "rtc.h"

namespace {
constexpr u32 kSecondsPerDay = 86400;
}

u32 platform_rtc_get_sys_time(void) {
  tm_rtc t{};
  RTC_GetTime(&t);
  const u32 day = t.day ? t.day - 1u : 0u;  // a counter never loaded reads day 0
  return day * kSecondsPerDay + t.hour * 3600u + t.minute * 60u + t.second;
}

// FLAGS carries no meaning for this clock: the RTC holds no time zone and no source marker.
int platform_rtc_set_sys_time(u32 unix_seconds, u8 flags) {
  (void)flags;
  if (unix_seconds > RTC_UNIX_TIME_MAX) return 1;
  const u32 sod = unix_seconds % kSecondsPerDay;
  tm_rtc t{};
  t.day = static_cast<uint16_t>(unix_seconds / kSecondsPerDay + 1u);
  t.hour = static_cast<uint8_t>(sod / 3600u);
  t.minute = static_cast<uint8_t>(sod / 60u % 60u);
  t.second = static_cast<uint8_t>(sod % 60u);
  RTC_SetTime(t);
  return 0;
}

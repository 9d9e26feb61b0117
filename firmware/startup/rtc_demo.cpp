// The RTC driver in use: a start date converted and loaded, then the running clock printed as
// it passes each second. Nothing in the firmware calls it.
#include "platform.h"
#include "qvlog.h"
#include "rtc.h"
#include "startup.h"

void RTC_TimeStamp_Demo(void) {
  const t_ctimes start = {2021, 1, 1, 5, 12, 0, 0};
  tm_rtc t{};
  Set_Time(start, &t);
  RTC_Init(1);
  RTC_SetTime(t);
  uint8_t last_second = 0xFF;
  for (;;) {
    platform_msleep(500);
    RTC_GetTime(&t);
    if (t.second == last_second) continue;
    last_second = t.second;
    t_ctimes now{};
    Get_Time(&now, t);
    lock_printf("Time: %04d年%02d月%02d日 星期%d %02d:%02d:%02d\r\n", now.years, now.months, now.days, now.weeks,
                now.hours, now.minutes, now.seconds);
  }
}

#include "time_window.h"

#include "platform.h"

extern "C" {

void time_window_open(time_window_t* w) {
  w->open = 0;
  w->start_ms = platform_timer_ms_tick();
  w->start_s = platform_rtc_get_sys_time();
  w->open = 1;
}

void time_window_close(time_window_t* w) { w->open = 0; }

u8 time_window_within(time_window_t* w, u32 length_ms) {
  if (!w->open) return 0;
  const u32 ms = platform_timer_ms_tick() - w->start_ms;
  const u32 s = platform_rtc_get_sys_time() - w->start_s;
  // The calendar clock counts whole seconds: one more may have begun since the moment.
  if (ms < length_ms && s <= length_ms / 1000u + 1u) return 1;
  w->open = 0;
  return 0;
}

}  // extern "C"

// A "within N milliseconds of a moment" rule that cannot open again by itself. The millisecond
// tick is 32 bits and wraps every 49.7 days, so a moment compared by the tick alone reads as
// fresh again one wrap later. A window is open only while both the tick and the calendar clock
// (whole seconds, which wrap only in 2106) say its time has not run out; the first check that
// finds it over closes it for good. Setting the calendar clock can only close a window early.
#pragma once
#include "lock_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
  volatile u8 open;
  volatile u32 start_ms;  // platform_timer_ms_tick at the moment
  volatile u32 start_s;   // calendar clock at the moment
} time_window_t;

void time_window_open(time_window_t* w);   // the moment is now (lock task)
void time_window_close(time_window_t* w);  // any context
// 1 while LENGTH_MS have not passed since the moment; any context (a check from an interrupt
// may close it meanwhile, which only ends it).
u8 time_window_within(time_window_t* w, u32 length_ms);

#ifdef __cplusplus
}
#endif

// System and peripheral clock in Hz as the clock set-up (bsp/clock_power.cpp) established them;
// 0 before. Kept with the chip drivers, which time themselves from them.
#pragma once
#include "lock_types.h"

extern u32 g_sys_clk;
extern u32 g_ips_clk;

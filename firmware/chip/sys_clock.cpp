/*
 * Provides storage for the clock frequencies the chip drivers share.
 */
#include "sys_clock.h"

u32 g_sys_clk = 0;
u32 g_ips_clk = 0;

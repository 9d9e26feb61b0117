#include "sys_clock.h"

UINT32 g_sys_clk = 0;
UINT32 g_ips_clk = 0;

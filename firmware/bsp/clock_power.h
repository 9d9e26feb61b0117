// Start-up clock set-up and the clock and power hooks around it.
#pragma once
#include "lock_types.h"

// System and peripheral clock in Hz as clockInit established them (0 before).
extern UINT32 g_sys_clk;
extern UINT32 g_ips_clk;

void clockInit(void);
void clockSet40M(void);
void powerEnterSleep(void);
void jmp_to_rom(void);

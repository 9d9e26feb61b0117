// Start-up clock set-up and the clock and power hooks around it.
#pragma once
#include "lock_types.h"
#include "sys_clock.h"  // the clock rates clockInit establishes

void clockInit(void);
void clockSet40M(void);
void powerEnterSleep(void);
void jmp_to_rom(void);

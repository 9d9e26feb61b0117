/*
 * Brings up the system and peripheral clocks, publishes their rates in g_sys_clk and g_ips_clk,
 * then writes the clock gates; a separate hook masks interrupts and turns the caches off.
 */
#include "clock_power.h"

#include "clk_switch.h"
#include "cpu_irq.h"
#include "reg_access.h"
#include "vendor_support.h"

namespace {

void disableCache() {
  DCACHE_Init(cacheOff, cacheOff);
  ICACHE_Init(cacheOff, cacheOff);
}

}  // namespace

void clockInit(void) {
  CPM_OSC_Switch(2);
  CPM_SysClkSelect(SYSCLK_OSC160M, 1);  // divide by 1, with the voltage reference trimmed for it
  IPS_Clk_Op(UPDATA_DIVIDER, 1);        // peripheral clock = system clock / 2
  g_sys_clk = Get_Sys_Clock();
  // The divider field holds the divisor minus one, so a field of 1 gives g_sys_clk / 2.
  g_ips_clk = g_sys_clk / (IPS_Clk_Op(GET_NOW_DIVIDER, 0) + 1u);

  reg_write32(CPM_SYSCGTCR_ADDR, 0x000FF836u);
  reg_write32(CPM_MULTICGTCR_ADDR, 0x01FD8682u);
  reg_write32(CPM_ARITHCGTCR_ADDR, 0);
  reg_write32(CPM_IPSCGTCR_ADDR, 0xFFB7DFFFu);
}

void clockSet40M(void) {}

void powerEnterSleep(void) {}

void jmp_to_rom(void) {
  cpu_irq_disable();
  clockSet40M();
  disableCache();
}

// Bring-up order of the lock, then the lock task loop.
#include "clock_power.h"
#include "cpu_irq.h"
#include "lock_task.h"
#include "port.h"
#include "reboot_demo.h"
#include "rtc.h"
#include "startup.h"
#include "vendor_support.h"

#ifndef LOCKFIRM_MAIN
#define LOCKFIRM_MAIN main
#endif

extern "C" int LOCKFIRM_MAIN(void) {
  Sys_Init();
  CPM_VCC5V_Bypass();
  clockInit();

  // A production line holds SDA high at power-up to get the ROM boot loader back.
  I2C_Config_Gpio_Reboot(I2C_SDA, 0);
  if (I2C_Read_Gpio_Data_Reboot(I2C_SDA) == 1) Reboot_Demo();

  DCACHE_Init(cacheThrough, cacheOff);
  ICACHE_Init(cacheThrough, cacheOff);
  RTC_Init(1);
  oslock_task_create(nullptr);
  BSP_initialize();

  for (;;) {
    oslock_task(nullptr);
    WDT_FeedDog();
    // Nothing queued: wait for an interrupt rather than go round at full speed. Masked, so an
    // interrupt that queues work after the check still ends the wait.
    const u32 m = cpu_irq_save();
    if (isEmpty(lock_q)) port_board_idle();
    cpu_irq_restore(m);
  }
}

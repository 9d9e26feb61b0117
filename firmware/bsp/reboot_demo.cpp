/*
 * Samples an I2C pin as a plain input, and separately runs the flash recovery that precedes a soft
 * reset. Reading ends the pin's port mode, so configure it again before another sample.
 */
#include "reboot_demo.h"

#include "clk_switch.h"
#include "clock_power.h"
#include "eflash_drv.h"
#include "reg_access.h"
#include "vendor_support.h"

void I2C_Config_Gpio_Reboot(I2C_PIN I2C_PINx, u8 GPIO_Dir) {
  reg_clear32(TSI_PAD_SHARE_ADDR, TSI_PAD_SHARE_BIT);
  reg_set8(I2C1_PCR_ADDR, I2C_PCR_GPIO_BITS);
  reg_clear32(I2C_CONTROL_REG, I2C_CONTROL_I2C_FUNC);
  const uint8_t bit = static_cast<uint8_t>(1u << I2C_PINx);
  // Other GPIO_Dir values leave the direction unchanged.
  if (GPIO_Dir == 1)
    reg_set8(I2C1_DDR_ADDR, bit);
  else if (GPIO_Dir == 0)
    reg_clear8(I2C1_DDR_ADDR, bit);
}

u8 I2C_Read_Gpio_Data_Reboot(I2C_PIN I2C_PINx) {
  const u8 level = (reg_read8(I2C1_PDR_ADDR) >> I2C_PINx) & 1u;
  reg_clear8(I2C1_PCR_ADDR, I2C_PCR_GPIO_BITS);  // both pins back to the I2C controller
  return level;
}

void Reboot_Demo(void) {
  // A zero g_sys_clk is replaced by a fresh reading.
  const u32 eflash_clk = (g_sys_clk ? g_sys_clk : Get_Sys_Clock()) / 1000u;
  EFLASH_Init(eflash_clk);
  EFLASH_SetWritePermission();
  EFlash_Recovery_to_Boot();
  Sys_Soft_Reset();
}

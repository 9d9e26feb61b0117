// Start-up strap: the I2C controller's SDA pin, sampled as a general-purpose input at power-up,
// asks for the ROM boot loader when high; Reboot_Demo then reinstates it and resets.
#pragma once
#include "chip_regs.h"
#include "lock_types.h"

typedef enum { I2C_SCL = 0, I2C_SDA = 1 } I2C_PIN;

// Port registers of the first I2C controller (8-bit; bit 0 SCL, bit 1 SDA).
#define I2C1_PCR_ADDR (I2C1_BASE_ADDR + 0x10u)  // port control: bits 0xC0 make the pins port pins
#define I2C1_DDR_ADDR (I2C1_BASE_ADDR + 0x14u)  // direction, 1 = output
#define I2C1_PDR_ADDR (I2C1_BASE_ADDR + 0x18u)  // pin data: the level read at the pin
#define I2C_PCR_GPIO_BITS 0xC0u

// I/O controller: bit 0x200 of I2C_CONTROL_REG gives the pins to the I2C function.
#define I2C_CONTROL_REG (IOCTRL_BASE_ADDR + 0x14u)
#define I2C_CONTROL_I2C_FUNC 0x200u

// Touch-sensing controller register whose bit 0x40 shares the SDA pad.
#define TSI_PAD_SHARE_ADDR (TSI_BASE_ADDR + 0x74u)
#define TSI_PAD_SHARE_BIT 0x40u

void I2C_Config_Gpio_Reboot(I2C_PIN I2C_PINx, u8 GPIO_Dir);
u8 I2C_Read_Gpio_Data_Reboot(I2C_PIN I2C_PINx);
void Reboot_Demo(void);

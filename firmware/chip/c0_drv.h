// Companion core (C0): copying a program image into its memory and the sixteen general-purpose
// pins of its two edge ports, reached by the main core through the companion core's window.
#pragma once
#include "eport.h"
#include "lock_types.h"

#define C0_CPM_BASE_ADDR 0x08140000u
#define C0_WDT_BASE_ADDR 0x08141000u
#define C0_TC_BASE_ADDR 0x08142000u
#define C0_PWM_BASE_ADDR 0x08143000u
#define C0_EPORT0_BASE_ADDR 0x08144000u
#define C0_EPORT1_BASE_ADDR 0x08145000u
#define C0_IOCTRL_BASE_ADDR 0x08146000u
#define C0_IMAGE_LOAD_ADDR 0x08100000u  // program images run from here

#define C0_EPORT0 ((EPORT_t*)(uintptr_t)C0_EPORT0_BASE_ADDR)
#define C0_EPORT1 ((EPORT_t*)(uintptr_t)C0_EPORT1_BASE_ADDR)
#define C0_GPIO_COUNT 16u  // pins 0..7 on C0_EPORT0, 8..15 on C0_EPORT1

#ifdef __cplusplus
extern "C" {
#endif

void C0_load_bin_to_mem(u8* bin_data, int size);
void C0_EPORT_ConfigGpio(EPORT_PINx GpioNo, u8 GpioDir);
void C0_EPORT_WriteGpioData(EPORT_PINx GpioNo, u8 bitVal);
s8 C0_EPORT_ReadGpioData(EPORT_PINx GpioNo);

#ifdef __cplusplus
}
#endif

// Register block base addresses of the microcontroller.
#pragma once

#define IOCTRL_BASE_ADDR 0x40000000u
#include "chip_efm.h"  // EFM_BASE_ADDR
#define CPM_BASE_ADDR 0x40004000u
#define WDT_BASE_ADDR 0x40005000u
#define TC_BASE_ADDR 0x40006000u
#define PIT1_BASE_ADDR 0x40007000u
#define PIT2_BASE_ADDR 0x40008000u
#define PMU_BASE_ADDR 0x4000B000u
#define PMURTC_BASE_ADDR 0x4000C000u
#define SCI2_BASE_ADDR 0x40014000u
#define I2C1_BASE_ADDR 0x40017000u
#define EPORT_BASE_ADDR 0x40019000u
#define EPORT1_BASE_ADDR 0x4001a000u
#define TSI_BASE_ADDR 0x40023000u
#define EPORT2_BASE_ADDR 0x40024000u
#define EPORT3_BASE_ADDR 0x40025000u
#define EPORT4_BASE_ADDR 0x40026000u

#define SCB_CPACR_ADDR 0xE000ED88u
#define SCB_VTOR_ADDR 0xE000ED08u

// Power control register of the clock and power module.
#define CPM_PWRCR_ADDR (CPM_BASE_ADDR + 0x00u)

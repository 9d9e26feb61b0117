// Clock module (CPM) driver: system-clock source and divider, high-speed oscillator switch with
// its factory trim, voltage-reference trim and the peripheral-clock divider and gates.
#pragma once
#include <stdint.h>

#include "chip_regs.h"
#include "lock_types.h"

// Clock-module registers (32-bit).
#define CPM_SCDIVR_ADDR (CPM_BASE_ADDR + 0x08u)       // system divider, bits 7..0
#define CPM_PCDIVR1_ADDR (CPM_BASE_ADDR + 0x0Cu)      // peripheral divider, bits 3..0
#define CPM_CDIVUPDR_ADDR (CPM_BASE_ADDR + 0x18u)     // divider update
#define CPM_CDIVENR_ADDR (CPM_BASE_ADDR + 0x1Cu)      // bit 0 enables the peripheral divider
#define CPM_OCSR_ADDR (CPM_BASE_ADDR + 0x20u)         // oscillator enables and ready flags
#define CPM_CSWCFGR_ADDR (CPM_BASE_ADDR + 0x24u)      // system-clock source, switch-done flags
#define CPM_MULTICGTCR_ADDR (CPM_BASE_ADDR + 0x3Cu)   // clock gates
#define CPM_SYSCGTCR_ADDR (CPM_BASE_ADDR + 0x40u)
#define CPM_ARITHCGTCR_ADDR (CPM_BASE_ADDR + 0x48u)
#define CPM_IPSCGTCR_ADDR (CPM_BASE_ADDR + 0x4Cu)
#define CPM_VCCGTRIMR_ADDR (CPM_BASE_ADDR + 0x50u)    // voltage-reference trim
#define CPM_VCCCTMR_ADDR (CPM_BASE_ADDR + 0x5Cu)      // trim-register unlock
#define CPM_O600MTRIMR_ADDR (CPM_BASE_ADDR + 0x68u)   // high-speed oscillator trim

#define CPM_SCDIVR_MASK 0xFFu
#define CPM_PCDIVR1_MASK 0x0Fu
#define CPM_CDIVUPDR_PERIPH 0x01u  // apply PCDIVR1
#define CPM_CDIVUPDR_SYS 0x02u     // apply SCDIVR
#define CPM_CDIVENR_PERIPH 0x01u
#define CPM_CSWCFGR_SEL_MASK 0x03u
#define CPM_VCCGTRIMR_TRIM_MASK 0x0Fu
#define CPM_VCCGTRIMR_BIT15 0x8000u
#define CPM_VREF_TRIM_BIT15 16u  // CPM_Vref_Trim value that sets bit 15

// Two-word sequence that opens the trim registers, written to VCCCTMR (the same one the
// vendor library uses for the low-voltage trim).
#define CPM_TRIM_UNLOCK_1 0x5A5A0000u
#define CPM_TRIM_UNLOCK_2 0xA5A50000u

// Flash controller: EFCR bit used while the external-oscillator trim is loaded, and the access
// sequence that opens the information area, written to the access register after the key.
#define EFM_EFCR_EXT_TRIM 0x40000000u
#define EFM_ACCESS_SEQ_LEN 5u
#define EFM_ACCESS_SEQ {0x00000001u, 0x000000A5u, 0x0000005Au, 0x000000C3u, 0x0000003Cu}

// Factory trim words in the flash information area.
#define EFM_INFO_BASE 0x08200000u
#define EFM_INFO_TRIM_OSC0 0xC0u
#define EFM_INFO_TRIM_OSC1 0xC4u
#define EFM_INFO_TRIM_OSC2 0xC8u
#define EFM_INFO_TRIM_EXT 0x1B8u
#define EFM_INFO_TRIM_EXT_CHECK 0x1BCu
#define TRIM_PROGRAMMED_BITS 0x92000000u   // bits 31, 28, 25: some set when the word is programmed
#define TRIM_EXT_CHECK_MASK 0xFFFF0000u    // the check word's top half carries the signature
#define TRIM_EXT_CHECK_VALUE 0x5AA50000u
#define TRIM_UNPROGRAMMED 0xFFFFFFFFu

typedef enum {
  SYSCLK_OSC8M = 0,
  SYSCLK_OSC160M = 1,
  SYSCLK_USBPHY240M = 2,
  SYSCLK_OSCEXT = 3,
} SysClkSelect;

typedef enum {
  DIVIDER_DISABLE = 0,
  UPDATA_DIVIDER = 1,
  GET_NOW_DIVIDER = 2,
  GET_NOW_CLKGATE = 3,
  CLKGATE_RESTORE = 4,
} CLK_DIV_OP;

void CPM_OSC_Switch(u32 osc);
void CPM_SysClkSelect(u32 sys_sel, u32 div);
void CPM_Vref_Trim(unsigned int trim_value);
u32 IPS_Clk_Op(u32 div_op, u32 op_data);
u32 Get_Sys_Clock(void);

// Chip support library functions the firmware calls. On real hardware they come from the chip
// vendor's library; the target port carries replaceable defaults and the simulated board its own.
#pragma once
#include "chip_memmap.h"
#include "lock_types.h"

#ifdef __cplusplus
extern "C" {
#endif

void Sys_Init(void);
void CPM_VCC5V_Bypass(void);
void CPM_PWRCR_OptBits(u32 bits, u8 set);
void CPM_LowVoltage_Trim(void);  // unlock, trim enable, trim word, lock
void DCACHE_Init(u8 through_region, u8 other_regions);
void ICACHE_Init(u8 through_region, u8 other_regions);
void WDT_FeedDog(void);
void NVIC_Init(u8 preempt_group, u8 sub_priority, u8 irqn, u8 enable);
void Sys_Soft_Reset(void);

// ROM flash library of the chip: a page erase takes the page's address (PAGE_MASK bits clear).
#define PAGE_MASK (CHIP_FLASH_PAGE_SIZE - 1u)  // 0x1FF
#define EFLASH_PROG_ERASE_PASS 0
#define EFLASH_PROG_ERASE_FAIL 1
#define EFLASH_OUT_OF_RANGE 2
#define EFLASH_PROG_ERASE_KEYERR 3
u8 EFM_Init(u32 sys_clk_khz);
u8 EFlash_Set_Main_Permission(u8 write, u8 read);
u8 EFlash_Page_Erase(u32 addr);
u8 EFlash_Bulk_Program(u32 addr, u32 word_count, const u32* words);
void EFlash_Recovery_to_Boot(void);

#define cacheThrough 1
#define cacheOff 0

#ifdef __cplusplus
}
#endif

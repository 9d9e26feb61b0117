// Embedded flash driver over the chip's ROM flash library: wait states, initialisation, write
// permission, reads, page erase, word programming and a read-modify-write of any word-aligned
// range through a one-page buffer.
#pragma once
#include <stdint.h>

#include "chip_memmap.h"
#include "lock_types.h"
#include "vendor_support.h"  // the ROM routines, their page mask and results

// The driver's geometry: the first 512 KiB of the chip's 1 MiB (chip_memmap.h says why).
#define EFLASH_BASE CHIP_FLASH_BASE                 // 0x8000000
#define EFLASH_PAGE_SIZE_BYTE CHIP_FLASH_PAGE_SIZE  // 0x200
#define EFLASH_PAGE_SIZE_HFWORD (EFLASH_PAGE_SIZE_BYTE / 2u)
#define EFLASH_PAGE_SIZE_WORD (EFLASH_PAGE_SIZE_BYTE / 4u)
#define EFLASH_BYTE_SIZE CHIP_DRIVER_FLASH_SIZE  // 0x80000
#define EFLASH_ALL_PAGE_LEN (EFLASH_BYTE_SIZE / EFLASH_PAGE_SIZE_BYTE)
#define EFM0_MAIN_BASEADDR CHIP_FLASH_BASE    // 0x08000000
#define EFM0_MAIN_LEN CHIP_DRIVER_FLASH_SIZE  // 0x00080000
// End of the range this driver writes: the last 4 KiB of the 512 KiB are never written here.
#define EFM0_END_ADDR CHIP_DRIVER_WRITABLE_END  // 0x0807F000

// Results of EFLASH_Write (the ROM library's are in vendor_support.h).
#define EFLASH_OP_PASS 0
#define EFLASH_OP_FAIL 1
#define EFLASH_PARA_ERR 2

#define EFLASH_WRITEABLE TRUE
#define EFLASH_READABLE TRUE
#define EFLASH_DISWRITEABLE FALSE
#define EFLASH_DISREADABLE FALSE

// One page, used only by EFLASH_Write (which is therefore not reentrant).
extern u32 eflash_buffer[EFLASH_PAGE_SIZE_WORD];

// True when FLASH_ADDR is word aligned and [FLASH_ADDR, FLASH_ADDR + LEN) lies in the writable range.
bool FLASH_checkAddr(u32 flash_addr, u32 len);

void EFLASH_Set_RWSC(u8 rwsc);
void EFLASH_Init(u32 sys_clk_khz);
void EFLASH_SetWritePermission(void);
void EFLASH_ClrWritePermission(void);
u8 EFLASH_ByteRead(u32 addr);
u16 EFLASH_HalfWordRead(u32 addr);
u32 EFLASH_WordRead(u32 addr);
void EFLASH_WordsRead(u32 addr, u32* des, u32 len);
// Single steps: 1 on success, 0 on failure.
u8 EFLASH_PageErase(u32 addr);
u8 EFLASH_WordProg(u32 addr, u32 dat);
u8 EFLASH_WordsProg(u32 addr, u32* des, u32 len);
// EFLASH_OP_PASS when every page touched was erased and programmed, EFLASH_OP_FAIL when one was
// not (later pages are then left untouched), EFLASH_PARA_ERR for a refused range (nothing touched).
// The caller enables write permission beforehand.
u8 EFLASH_Write(u32 flash_addr, const u8* ram_addr, u32 len);

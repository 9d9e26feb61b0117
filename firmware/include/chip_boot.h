// Boot-configuration constants of the VXM3310S used by the boot-mode switch ("DisBoot"):
// the chip routine that serwick loads into RAM, and the virtual chip that answers it, both take
// these values from here. Plain macros so that C (chip routine) and C++ can use them.
#pragma once

#include "chip_efm.h"
#include "chip_memmap.h"

// Last 512-byte page of the first 512 KiB of flash holds the boot-configuration word.
#define CHIP_BOOT_CONFIG_PAGE CHIP_BOOT_CONFIG_PAGE_ADDR
#define CHIP_BOOT_CONFIG_PAGE_SIZE CHIP_FLASH_PAGE_SIZE
#define CHIP_BOOT_CONFIG_WORD_INDEX 123u
#define CHIP_BOOT_CONFIG_WORD_ADDR (CHIP_BOOT_CONFIG_PAGE + 4u * CHIP_BOOT_CONFIG_WORD_INDEX)  // byte offset 492

// Value the boot ROM recognises in the boot-configuration word: boot loader switched off.
#define CHIP_BOOT_DISABLE_VALUE 0xB007D15Au

// The chip routine: loaded and entered (Thumb) at CHIP_BOOT_STUB_ADDR, at most
// CHIP_BOOT_STUB_SIZE bytes; it leaves one little-endian result word at CHIP_BOOT_RESULT_ADDR.
#define CHIP_BOOT_STUB_ADDR 0x20002000u
#define CHIP_BOOT_STUB_SIZE 504u
#define CHIP_BOOT_RESULT_ADDR 0x20003000u
#define CHIP_BOOT_RESULT_OK 0x55AA55AAu
#define CHIP_BOOT_RESULT_FAILED 0x12345678u

// Thumb entry points (bit 0 set) of the boot-ROM routines the chip routine calls; both return
// 0 on success.
#define CHIP_BOOT_ROM_PAGE_ERASE 0x04005AF5u    // uint32_t (uint32_t page_addr)
#define CHIP_BOOT_ROM_WORD_PROGRAM 0x04005AFBu  // uint32_t (uint32_t addr, uint32_t value)

// Flash controller registers the chip routine touches.
#define CHIP_BOOT_EFM_STATUS_ADDR (EFM_BASE_ADDR + 0x08u)  // bit 5: operation error, write 1 to clear
#define CHIP_BOOT_EFM_STATUS_ERROR 0x20u
#define CHIP_BOOT_EFM_STATUS_ROM_FAILED 0x02u  // written after a ROM routine reported failure
#define CHIP_BOOT_EFM_TIMING_ADDR (EFM_BASE_ADDR + 0x24u)  // program timing; low byte scaled by 27/20

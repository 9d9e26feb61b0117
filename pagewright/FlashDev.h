/* Flash geometry of the VXM3310S as the algorithm serves it. Shared by the device description
   and the entries, because the record itself is not loaded into the target. */
#ifndef PAGEWRIGHT_FLASHDEV_H
#define PAGEWRIGHT_FLASHDEV_H

#include "chip_memmap.h"

#define FLASH_DEV_ADR CHIP_FLASH_BASE /* flash start */
/* 508 KiB (0x7F000): the driver's writable window; the last 4 KiB of the 512 KiB are left alone */
#define FLASH_DEV_SIZE (CHIP_DRIVER_WRITABLE_END - CHIP_FLASH_BASE)
#define FLASH_PROG_PAGE 0x1000u    /* bytes per ProgramPage call */
#define FLASH_SECTOR 0x1000u       /* erase unit offered to the debugger */
#define ROM_PAGE CHIP_FLASH_PAGE_SIZE /* erase unit of the ROM routine */
#define FLASH_EMPTY 0xFFu

#define FLASH_TO_PROG_MS 100u
#define FLASH_TO_ERASE_MS 3000u

#endif

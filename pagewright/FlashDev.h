/* Flash geometry of the VXM3310S as the algorithm serves it. Shared by the device description
   and the entries, because the record itself is not loaded into the target. */
#ifndef PAGEWRIGHT_FLASHDEV_H
#define PAGEWRIGHT_FLASHDEV_H

#define FLASH_DEV_ADR 0x08000000u  /* flash start */
#define FLASH_DEV_SIZE 0x0007F000u /* 508 KiB; the last 4 KiB of the 512 KiB are left alone */
#define FLASH_PROG_PAGE 0x1000u    /* bytes per ProgramPage call */
#define FLASH_SECTOR 0x1000u       /* erase unit offered to the debugger */
#define ROM_PAGE 0x200u            /* erase unit of the ROM routine */
#define FLASH_EMPTY 0xFFu

#define FLASH_TO_PROG_MS 100u
#define FLASH_TO_ERASE_MS 3000u

#endif

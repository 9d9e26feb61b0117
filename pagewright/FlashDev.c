/* Device description: read by the debugger from the image file, never loaded into the target. */
#include "FlashDev.h"
#include "FlashOS.h"

__attribute__((section("DevDscr"), used)) const struct FlashDevice FlashDevice = {
    .Vers = FLASH_DRV_VERS,
    .DevName = "VXM3310S EFlash",
    .DevType = ONCHIP,
    .DevAdr = FLASH_DEV_ADR,
    .szDev = FLASH_DEV_SIZE,
    .szPage = FLASH_PROG_PAGE,
    .Res = 0,
    .valEmpty = FLASH_EMPTY,
    .toProg = FLASH_TO_PROG_MS,
    .toErase = FLASH_TO_ERASE_MS,
    .sectors =
        {
            {FLASH_SECTOR, 0x0u},
            {SECTOR_END, SECTOR_END},
        },
};

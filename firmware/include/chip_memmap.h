// Memory map of the VXM3310S and the regions this system gives its images. Plain macros, so that
// C, C++ and the linker scripts (run through the C preprocessor with CHIP_LINKER_SCRIPT defined,
// which drops the C suffixes ld does not read) take the same numbers. Keep every value to a
// literal or an expression of + and - over these macros: both languages read those alike.
//
// Flash size: the part has 1 MiB of flash at 0x08000000. Its flash driver and the debugger's
// flash algorithm know only the first 512 KiB (writing up to the last 4 KiB of it, which keep
// the boot configuration), but the rest is used: the template area runs to 0x080A2000, the
// host's flash dump reads everything above the code area up to 0x08100000, and the companion
// core's window (its images load there) starts right above the flash at 0x08100000. So
// CHIP_FLASH_SIZE is the whole 1 MiB, and the driver's 512 KiB is CHIP_DRIVER_FLASH_SIZE.
#pragma once

#ifdef CHIP_LINKER_SCRIPT
#define CHIP_U32(x) x
#else
#define CHIP_U32(x) x##u
#endif

#define CHIP_FLASH_BASE CHIP_U32(0x08000000)
#define CHIP_FLASH_SIZE CHIP_U32(0x00100000)
#define CHIP_FLASH_END (CHIP_FLASH_BASE + CHIP_FLASH_SIZE)
#define CHIP_FLASH_PAGE_SIZE CHIP_U32(0x200)  // erase unit

// The part of the flash the driver and the flash algorithm serve, and the window they write: all
// of it but the last 4 KiB, whose last page holds the boot-configuration word.
#define CHIP_DRIVER_FLASH_SIZE CHIP_U32(0x00080000)
#define CHIP_DRIVER_FLASH_END (CHIP_FLASH_BASE + CHIP_DRIVER_FLASH_SIZE)
#define CHIP_DRIVER_WRITABLE_END (CHIP_DRIVER_FLASH_END - CHIP_U32(0x1000))
#define CHIP_BOOT_CONFIG_PAGE_ADDR (CHIP_DRIVER_FLASH_END - CHIP_FLASH_PAGE_SIZE)

#define CHIP_RAM_BASE CHIP_U32(0x20000000)
#define CHIP_RAM_SIZE CHIP_U32(0x00020000)  // 128 KiB
#define CHIP_RAM_END (CHIP_RAM_BASE + CHIP_RAM_SIZE)

// The firmware image's slot at the start of the flash, then the separately flashed matching
// library: its entry table first, its code up to the board record (flash_map.h checks that).
#define CHIP_IMAGE_SLOT_ADDR CHIP_FLASH_BASE
#define CHIP_IMAGE_SLOT_SIZE CHIP_U32(0x00014000)  // 80 KiB
#define CHIP_ENGINE_ADDR (CHIP_IMAGE_SLOT_ADDR + CHIP_IMAGE_SLOT_SIZE)
#define CHIP_ENGINE_SIZE CHIP_U32(0x0000E000)
#define CHIP_ENGINE_END (CHIP_ENGINE_ADDR + CHIP_ENGINE_SIZE)

// The matching library's own RAM, the top 4 KiB; the firmware links below it.
#define CHIP_ENGINE_RAM_SIZE CHIP_U32(0x1000)
#define CHIP_ENGINE_RAM_ADDR (CHIP_RAM_END - CHIP_ENGINE_RAM_SIZE)
#define CHIP_FIRMWARE_RAM_SIZE (CHIP_RAM_SIZE - CHIP_ENGINE_RAM_SIZE)

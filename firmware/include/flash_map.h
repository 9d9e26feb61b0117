// Where things live in the embedded flash and RAM.
#pragma once

#include "chip_memmap.h"

#define FLASH_BASE_ADDR CHIP_FLASH_BASE
#define FLASH_SIM_SIZE CHIP_FLASH_SIZE  // the chip's whole flash
#define LOCKFIRM_SLOT_SIZE CHIP_IMAGE_SLOT_SIZE
#define ENGINE_TABLE_ADDR CHIP_ENGINE_ADDR  // entry table of the separately flashed matching library
#define BOARD_RECORD_ADDR 0x08022000u
#define BOARD_RECORD_COPY_ADDR 0x08022200u  // its power-cut copy: one page, in the record's 2 KiB
#define UNLOCK_LOG_ADDR 0x08022800u
#define UNLOCK_LOG_COPY_ADDR 0x08022C00u  // its power-cut copy: two pages, before the key record
#define VN_KEY_RECORD_ADDR 0x08023000u      // protocol A key record, 24 bytes
#define ZB_UNLOCK_LOG_ADDR 0x08023200u      // protocol B unlock log, 193 bytes, a page of its own
// The guess count has a page of its own, so a guess never erases the key record's page.
#define VN_PWD_GUARD_ADDR 0x08023400u       // protocol A password-guess count, 4 bytes
#define VN_KEY_RECORD_COPY_ADDR 0x08023600u  // power-cut copies: one page each
#define VN_PWD_GUARD_COPY_ADDR 0x08023800u
#define ZB_UNLOCK_LOG_COPY_ADDR 0x08023A00u
#define HOST_DUMP_BASE_ADDR 0x08025000u
#define SYS_PARA_BURN_ADDR 0x08025000u
#define SYS_PARA_ADDR 0x08025200u
#define SYS_PARA_COPY_ADDR 0x08025400u  // its power-cut copy: the page behind it
#define SENSOR_PROPERTY_ADDR 0x08026000u
#define TEMPLATE_AREA_ADDR 0x0802E000u
#define TEMPLATE_AREA_END 0x080A2000u
// The simulated radio kit's bonds: the last page of the flash, in the free space above the templates.
#define RADIO_KIT_BOND_PAGE_ADDR (CHIP_FLASH_END - CHIP_FLASH_PAGE_SIZE)
#define RADIO_KIT_BOND_COPY_ADDR (RADIO_KIT_BOND_PAGE_ADDR - CHIP_FLASH_PAGE_SIZE)  // its power-cut copy

#if CHIP_ENGINE_END > BOARD_RECORD_ADDR
#error "the matching library's area runs into the board record"
#endif
#if TEMPLATE_AREA_END > RADIO_KIT_BOND_COPY_ADDR
#error "the template area runs into the radio kit's pages"
#endif

#define RAM_BASE_ADDR CHIP_RAM_BASE
#define RAM_SIZE CHIP_RAM_SIZE
// The target image's stack and heap, as lockfirm.ld links them.
#define MAIN_STACK_SIZE CHIP_U32(0x4000)
#define MAIN_HEAP_SIZE CHIP_U32(0x4000)

// Where things live in the embedded flash and RAM.
#pragma once

#define FLASH_BASE_ADDR 0x08000000u
#define FLASH_SIM_SIZE 0x00100000u         // 1 MiB of flash on the chip
#define LOCKFIRM_SLOT_SIZE 0x00014000u     // 80 KiB for the firmware image
#define ENGINE_TABLE_ADDR 0x08014000u      // entry table of the separately flashed matching library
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

#define RAM_BASE_ADDR 0x20000000u
#define RAM_SIZE 0x00020000u  // 128 KiB assumed for the lock's chip
#define MAIN_STACK_SIZE 0x4000u
#define MAIN_HEAP_SIZE 0x4000u

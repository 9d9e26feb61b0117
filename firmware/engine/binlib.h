// The call contract with the separately flashed matching library: its entry table in flash,
// its command interface, and the table of host services the firmware hands it. Shared by the
// binding and by any library that stands in for the real one.
#pragma once
#include "flash_map.h"
#include "lock_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Entry i of the library is the 32-bit word at FUNC_TABLE_START + 4 i, read at every call.
#define FUNC_TABLE_START ENGINE_TABLE_ADDR
#define BINLIB_ERASED_ENTRY 0xFFFFFFFFu

enum {
  BINLIB_ENTRY_INIT = 1,
  BINLIB_ENTRY_API = 2,
  BINLIB_ENTRY_TIMER_ISR = 3,
  BINLIB_ENTRY_DBG_EN = 4,
  BINLIB_ENTRY_INIT_BUFFER = 5,
  BINLIB_ENTRY_INIT_SECTIONS = 6,
  BINLIB_ENTRY_COUNT = 7,  // entry 0 is not used by the firmware
};

typedef enum {
  LIB_READ_ID_LIST = 1,
  LIB_PRE_ENROLL = 2,
  LIB_PRE_MATCH = 3,
  LIB_ENROLL = 4,
  LIB_MATCH = 5,
  LIB_DELETE_ID = 6,
  LIB_IS_FINGERLEAVE = 7,
  LIB_CLEAR_ENROLL_ALL_STEPS = 8,
  LIB_INIT_SENSOR = 11,
  LIB_FRAME_MAX = 12,
} _Lib_Cmd;

#define LIB_ID_LIST_LEN 32  // bitmap: id n is bit (n mod 8) of byte (n div 8)
#define LIB_ENROLL_STORE 0x01u  // bit 0 of the enrolment command's id byte: the final, storing call
#define LIB_INIT_SENSOR_PARAMS 0   // flag of LIB_INIT_SENSOR: sensor parameters only
#define LIB_INIT_SENSOR_ERASE_ALL 1  // flag of LIB_INIT_SENSOR: also erase every enrolled id

// The host services, in the order the library expects them (eleven function addresses).
typedef struct {
  void (*lib_uartSendBuff)(const u8* buffer, u32 length);
  u32 (*lib_systemTick)(void);  // milliseconds
  u8 (*lib_sensorRWReg)(u8 reg, u8* value, u8 write);
  u8 (*lib_sensorSetMode)(u8 mode);  // sensor_hw_mode
  u8 (*lib_sensorReadLine)(u8* buffer, u32 length);
  u8 (*lib_sensorReadFrame)(u8* buffer, u32 length);
  // Keyed embedded-flash operations: 0 on success (the chip's ROM results otherwise).
  u8 (*lib_eflash_program)(u32 addr, u32 word);
  u8 (*lib_eflash_bulk_program)(u32 addr, const u32* words, u32 word_count);
  u8 (*lib_eflash_page_erase)(u32 addr);
  u8 (*lib_spiflash_read)(u8* buffer, u32 addr, u32 length);
  u8 (*lib_spiflash_write)(const u8* buffer, u32 addr, u32 length);
} bin_funcs_t;

typedef int (*lib_init_t)(const bin_funcs_t* services);
typedef u8 (*lib_api_t)(u8 cmd, u8* buffer, u32 length);
typedef void (*lib_timer_isr_t)(void);
typedef void (*lib_dbg_en_t)(u8 on);
typedef int (*lib_set_buf_t)(u32* buffer, u32 length);
typedef void (*lib_init_bss_and_data_section_t)(void);

// Entry INDEX of the library's table as the flash holds it; BINLIB_ERASED_ENTRY when erased.
uintptr_t binlib_entry(u32 index);

// The work buffer lent to the library: its first two words carry these markers when handed over.
#define BINLIB_TMP_BUF_WORDS 11008u
#define BINLIB_TMP_BUF_BYTES (BINLIB_TMP_BUF_WORDS * 4u)  // 0xAC00
#define BINLIB_BUF_MARKER0 0x50465651u  // "QVFP" as it lies in memory
#define BINLIB_BUF_MARKER1 0x0000AC00u  // the buffer's length in bytes

// Flash the library owns; the firmware itself reads and writes none of it.
#define SENSOR_PROPERTY_PAGE SENSOR_PROPERTY_ADDR
#define TPLS_EFLASH1_START TEMPLATE_AREA_ADDR
#define TPLS_EFLASH2_END TEMPLATE_AREA_END
#define TPLS_SLOT_START (TPLS_EFLASH2_END - SUBTPL_SLOTS * SUBTPL_SIZE)  // update records, then the slots to the end
#define SUBTPL_SIZE 4096u
#define SUBTPL_SLOTS 115u
#define TEMPLATE_SIZE 3856u

#ifdef __cplusplus
}
#endif

// Calls the ROM flash routines the way the boot-mode switch does and records what they said.
#include <stdint.h>

#include "chip_boot.h"

#define REG(a) (*(volatile uint32_t*)(a))

typedef uint32_t (*page_erase_fn)(uint32_t page);
typedef uint32_t (*word_program_fn)(uint32_t address, uint32_t value);

void entry(void) {
  volatile uint32_t* out = (volatile uint32_t*)CHIP_BOOT_RESULT_ADDR;
  page_erase_fn erase = (page_erase_fn)CHIP_BOOT_ROM_PAGE_ERASE;
  word_program_fn program = (word_program_fn)CHIP_BOOT_ROM_WORD_PROGRAM;
  uint32_t saved = REG(CHIP_BOOT_EFM_TIMING_ADDR);
  out[0] = erase(CHIP_BOOT_CONFIG_PAGE);
  REG(CHIP_BOOT_EFM_TIMING_ADDR) = 0x99u;
  out[1] = program(CHIP_BOOT_CONFIG_PAGE + 4u, 0x12345678u);
  out[2] = program(CHIP_BOOT_CONFIG_WORD_ADDR, CHIP_BOOT_DISABLE_VALUE);
  REG(CHIP_BOOT_EFM_TIMING_ADDR) = saved;
  out[3] = REG(CHIP_BOOT_EFM_STATUS_ADDR);
  REG(CHIP_BOOT_EFM_STATUS_ADDR) = CHIP_BOOT_EFM_STATUS_ERROR;
  out[4] = REG(CHIP_BOOT_EFM_STATUS_ADDR);
  out[5] = erase(CHIP_BOOT_CONFIG_PAGE + 2u);  // not a page start
  out[6] = saved;
}

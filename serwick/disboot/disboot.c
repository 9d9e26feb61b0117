/* DisBoot chip routine: rewrites the boot-configuration page so that the chip no longer starts
 * its boot loader. Loaded into RAM by the library, entered with BL_EXECUTE and returning to the
 * boot loader; the outcome is left as one word at CHIP_BOOT_RESULT_ADDR. */
#include <stdint.h>

#include "chip_boot.h"

#define REG32(addr) (*(volatile uint32_t*)(uintptr_t)(addr))

#define PAGE_WORDS (CHIP_BOOT_CONFIG_PAGE_SIZE / 4u)
#define ERASED 0xFFFFFFFFu
#define TRIES 3u

/* Failure codes of the two flash routines (the ROM's own codes pass through). */
#define FLASH_ERR_STATUS 7u /* the controller flagged an operation error */
#define FLASH_ERR_VERIFY 8u /* the flash does not read back as expected */

typedef uint32_t (*rom_page_erase_fn)(uint32_t page_addr);
typedef uint32_t (*rom_word_program_fn)(uint32_t addr, uint32_t value);

enum reason { REASON_NONE, REASON_ERASE, REASON_PROGRAM };

/* Kept out of the loaded image: the linker places it in RAM after the code. */
static uint32_t page_copy[PAGE_WORDS];

/* Checks and clears the controller's error flag. */
static int status_error(void) {
  if (REG32(CHIP_BOOT_EFM_STATUS_ADDR) & CHIP_BOOT_EFM_STATUS_ERROR) {
    REG32(CHIP_BOOT_EFM_STATUS_ADDR) = CHIP_BOOT_EFM_STATUS_ERROR;
    return 1;
  }
  return 0;
}

static uint32_t page_erase(unsigned tries) {
  uint32_t result = 0;
  for (unsigned t = 0; t < tries; ++t) {
    result = ((rom_page_erase_fn)CHIP_BOOT_ROM_PAGE_ERASE)(CHIP_BOOT_CONFIG_PAGE);
    if (result != 0) {
      REG32(CHIP_BOOT_EFM_STATUS_ADDR) = CHIP_BOOT_EFM_STATUS_ROM_FAILED;
      continue;
    }
    for (unsigned i = 0; i < PAGE_WORDS && result == 0; ++i) {
      if (REG32(CHIP_BOOT_CONFIG_PAGE + 4u * i) != ERASED) {
        result = FLASH_ERR_VERIFY;
      } else if (status_error()) {
        result = FLASH_ERR_STATUS;
      }
    }
    if (result == 0) return 0;
  }
  return result;
}

static uint32_t word_program(uint32_t addr, uint32_t value) {
  const uint32_t result = ((rom_word_program_fn)CHIP_BOOT_ROM_WORD_PROGRAM)(addr, value);
  if (result != 0) {
    REG32(CHIP_BOOT_EFM_STATUS_ADDR) = CHIP_BOOT_EFM_STATUS_ROM_FAILED;
    return result;
  }
  if (REG32(addr) != value) return FLASH_ERR_VERIFY;
  if (status_error()) return FLASH_ERR_STATUS;
  return 0;
}

/* Programs every non-erased word of the copy except the boot-configuration word; stops at the
 * first failure unless told to carry on regardless. Returns whether all words went in. */
static int program_copy(int stop_on_failure) {
  int ok = 1;
  for (unsigned i = 0; i < PAGE_WORDS; ++i) {
    if (i == CHIP_BOOT_CONFIG_WORD_INDEX || page_copy[i] == ERASED) continue;
    if (word_program(CHIP_BOOT_CONFIG_PAGE + 4u * i, page_copy[i]) != 0) {
      ok = 0;
      if (stop_on_failure) break;
    }
  }
  return ok;
}

__attribute__((section(".text.entry"), used)) void disboot_entry(void) {
  const uint32_t saved = REG32(CHIP_BOOT_EFM_TIMING_ADDR);
  /* Programming runs with the timing's low byte scaled by 27/20. */
  const uint32_t adjusted = (saved & ~0xFFu) | (((saved & 0xFFu) * 27u / 20u) & 0xFFu);

  for (unsigned i = 0; i < PAGE_WORDS; ++i) page_copy[i] = REG32(CHIP_BOOT_CONFIG_PAGE + 4u * i);
  page_copy[CHIP_BOOT_CONFIG_WORD_INDEX] = ERASED;

  enum reason reason = REASON_NONE;
  for (unsigned attempt = 0; attempt < TRIES; ++attempt) {
    if (page_erase(TRIES) != 0) {
      reason = REASON_ERASE;
      continue;
    }
    REG32(CHIP_BOOT_EFM_TIMING_ADDR) = adjusted;
    reason = program_copy(1) ? REASON_NONE : REASON_PROGRAM;
    REG32(CHIP_BOOT_EFM_TIMING_ADDR) = saved;
    if (reason == REASON_NONE) break;
  }

  uint32_t outcome = CHIP_BOOT_RESULT_FAILED;
  if (reason != REASON_NONE) {
    /* Give the page its other words back as well as the flash allows. */
    if (reason == REASON_PROGRAM) page_erase(TRIES);
    REG32(CHIP_BOOT_EFM_TIMING_ADDR) = adjusted;
    program_copy(0);
    REG32(CHIP_BOOT_EFM_TIMING_ADDR) = saved;
  } else {
    REG32(CHIP_BOOT_EFM_TIMING_ADDR) = adjusted;
    const uint32_t result = word_program(CHIP_BOOT_CONFIG_WORD_ADDR, CHIP_BOOT_DISABLE_VALUE);
    REG32(CHIP_BOOT_EFM_TIMING_ADDR) = saved;
    if (result == 0) {
      outcome = CHIP_BOOT_RESULT_OK;
    } else {
      word_program(CHIP_BOOT_CONFIG_WORD_ADDR, 0);
    }
  }
  REG32(CHIP_BOOT_RESULT_ADDR) = outcome;
}

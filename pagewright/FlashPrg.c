/* Entry functions of the flash algorithm. The erase and program work is done by the chip's
   boot-ROM routines; the algorithm keeps no state between calls. */
#include <stdint.h>

#include "FlashDev.h"
#include "FlashOS.h"
#include "chip_efm.h"

/* Registers Init sets up besides the flash controller. */
#define WDT_WCR_ADDR 0x40005000u     /* watchdog control, 16 bits */
#define TC_TCCR_ADDR 0x40006000u     /* timer-counter control, 16 bits */
#define CPM_SCDIVR_ADDR 0x40004008u  /* system-clock divider */
#define CPM_CDIVUPDR_ADDR 0x40004018u /* divider update */

#define SCDIVR_SYS_MASK 0xFu
#define SCDIVR_SYS_DIV 3u
#define CDIVUPDR_UPDATE 3u
#define EFCR_INIT 7u
#define FLASH_CLK_KHZ 40000u /* the flash clock after the divider is set */

typedef void (*rom_init_fn)(uint32_t flash_clk_khz);
typedef uint8_t (*rom_erase_fn)(uint32_t addr, uint32_t pages);
typedef uint8_t (*rom_program_fn)(uint32_t addr, uint32_t words, const uint32_t* src);

static inline void write16(uint32_t addr, uint16_t v) { *(volatile uint16_t*)addr = v; }
static inline void write32(uint32_t addr, uint32_t v) { *(volatile uint32_t*)addr = v; }
static inline uint32_t read32(uint32_t addr) { return *(volatile uint32_t*)addr; }

static int rom_erase(uint32_t addr, uint32_t pages) {
  return ((rom_erase_fn)EFM_ROM_ERASE_ENTRY)(addr, pages);
}

int Init(unsigned long adr, unsigned long clk, unsigned long fnc) {
  (void)adr;
  (void)clk;
  if (fnc != FNC_ERASE) return 0;
  /* A running watchdog or timer would reset or disturb the halted chip during a long erase. */
  write16(WDT_WCR_ADDR, 0);
  write16(TC_TCCR_ADDR, 0);
  write32(CPM_SCDIVR_ADDR, (read32(CPM_SCDIVR_ADDR) & ~SCDIVR_SYS_MASK) | SCDIVR_SYS_DIV);
  write32(CPM_CDIVUPDR_ADDR, CDIVUPDR_UPDATE);
  write32(EFM_KEY_ADDR, EFM_KEY_UNLOCK);
  write32(EFM_EFCR_ADDR, EFCR_INIT);
  ((rom_init_fn)EFM_ROM_INIT_ENTRY)(FLASH_CLK_KHZ);
  return 0;
}

int UnInit(unsigned long fnc) {
  if (fnc == FNC_VERIFY) write32(EFM_KEY_ADDR, EFM_KEY_LOCK);
  return 0;
}

int EraseChip(void) { return rom_erase(FLASH_DEV_ADR, FLASH_DEV_SIZE / ROM_PAGE); }

int EraseSector(unsigned long adr) { return rom_erase(adr, FLASH_SECTOR / ROM_PAGE); }

int ProgramPage(unsigned long adr, unsigned long sz, unsigned char* buf) {
  /* The debugger hands word-aligned buffers; a tail below one word is not programmed. */
  return ((rom_program_fn)EFM_ROM_PROGRAM_ENTRY)(adr, sz / 4u, (const uint32_t*)(uintptr_t)buf);
}

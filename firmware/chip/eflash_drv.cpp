#include "eflash_drv.h"

#include <string.h>

#include "chip_efm.h"
#include "flash_access.h"
#include "reg_access.h"
#include "vendor_support.h"

UINT32 eflash_buffer[EFLASH_PAGE_SIZE_WORD];

bool FLASH_checkAddr(UINT32 flash_addr, UINT32 len) {
  // Compared by subtraction so that a huge LEN cannot wrap past the end.
  return (flash_addr & 3u) == 0 && flash_addr >= EFM0_MAIN_BASEADDR && flash_addr <= EFM0_END_ADDR &&
         len <= EFM0_END_ADDR - flash_addr;
}

void EFLASH_Set_RWSC(UINT8 rwsc) {
  reg_write32(EFM_EFCR_ADDR, (reg_read32(EFM_EFCR_ADDR) & ~EFM_EFCR_RWSC_MASK) | (rwsc & EFM_EFCR_RWSC_MASK));
}

void EFLASH_Init(UINT32 sys_clk_khz) { EFM_Init(sys_clk_khz); }

void EFLASH_SetWritePermission(void) { EFlash_Set_Main_Permission(EFLASH_WRITEABLE, EFLASH_READABLE); }

void EFLASH_ClrWritePermission(void) { EFlash_Set_Main_Permission(EFLASH_DISWRITEABLE, EFLASH_READABLE); }

UINT8 EFLASH_ByteRead(UINT32 addr) { return flash_read8(addr); }
UINT16 EFLASH_HalfWordRead(UINT32 addr) { return flash_read16(addr); }
UINT32 EFLASH_WordRead(UINT32 addr) { return flash_read32(addr); }
void EFLASH_WordsRead(UINT32 addr, UINT32* des, UINT32 len) { flash_read(addr, des, len * 4u); }

UINT8 EFLASH_PageErase(UINT32 addr) { return EFlash_Page_Erase(addr) == EFLASH_PROG_ERASE_PASS ? 1 : 0; }

UINT8 EFLASH_WordProg(UINT32 addr, UINT32 dat) { return EFLASH_WordsProg(addr, &dat, 1); }

UINT8 EFLASH_WordsProg(UINT32 addr, UINT32* des, UINT32 len) {
  return EFlash_Bulk_Program(addr, len, des) == EFLASH_PROG_ERASE_PASS ? 1 : 0;
}

namespace {

// Erases the page at PAGE and programs the buffer into it; programming is skipped after a failed
// erase, since it could only mix old and new bits.
bool rewrite_page(UINT32 page) {
  return EFLASH_PageErase(page) && EFLASH_WordsProg(page, eflash_buffer, EFLASH_PAGE_SIZE_WORD);
}

}  // namespace

UINT8 EFLASH_Write(UINT32 flash_addr, const UINT8* ram_addr, UINT32 len) {
  if (!FLASH_checkAddr(flash_addr, len)) return EFLASH_PARA_ERR;

  auto* buf = reinterpret_cast<UINT8*>(eflash_buffer);
  UINT32 offset = flash_addr & PAGE_MASK;
  UINT32 dest = flash_addr - offset;
  const UINT8* src = ram_addr;
  UINT32 remaining = len;

  // Every page touched is read whole, patched in the buffer, erased and rewritten, so bytes of
  // the page outside the range keep their values.
  while (remaining > 0) {
    const UINT32 n = remaining < EFLASH_PAGE_SIZE_BYTE - offset ? remaining : EFLASH_PAGE_SIZE_BYTE - offset;
    if (n < EFLASH_PAGE_SIZE_BYTE) EFLASH_WordsRead(dest, eflash_buffer, EFLASH_PAGE_SIZE_WORD);
    memcpy(buf + offset, src, n);
    if (!rewrite_page(dest)) return EFLASH_OP_FAIL;
    src += n;
    remaining -= n;
    dest += EFLASH_PAGE_SIZE_BYTE;
    offset = 0;
  }
  return EFLASH_OP_PASS;
}

#include "eflash_drv.h"

#include <string.h>

#include "chip_efm.h"
#include "flash_access.h"
#include "reg_access.h"
#include "vendor_support.h"

u32 eflash_buffer[EFLASH_PAGE_SIZE_WORD];

bool FLASH_checkAddr(u32 flash_addr, u32 len) {
  // Compared by subtraction so that a huge LEN cannot wrap past the end.
  return (flash_addr & 3u) == 0 && flash_addr >= EFM0_MAIN_BASEADDR && flash_addr <= EFM0_END_ADDR &&
         len <= EFM0_END_ADDR - flash_addr;
}

void EFLASH_Set_RWSC(u8 rwsc) {
  reg_write32(EFM_EFCR_ADDR, (reg_read32(EFM_EFCR_ADDR) & ~EFM_EFCR_RWSC_MASK) | (rwsc & EFM_EFCR_RWSC_MASK));
}

void EFLASH_Init(u32 sys_clk_khz) { EFM_Init(sys_clk_khz); }

void EFLASH_SetWritePermission(void) { EFlash_Set_Main_Permission(EFLASH_WRITEABLE, EFLASH_READABLE); }

void EFLASH_ClrWritePermission(void) { EFlash_Set_Main_Permission(EFLASH_DISWRITEABLE, EFLASH_READABLE); }

u8 EFLASH_ByteRead(u32 addr) { return flash_read8(addr); }
u16 EFLASH_HalfWordRead(u32 addr) { return flash_read16(addr); }
u32 EFLASH_WordRead(u32 addr) { return flash_read32(addr); }
void EFLASH_WordsRead(u32 addr, u32* des, u32 len) { flash_read(addr, des, len * 4u); }

u8 EFLASH_PageErase(u32 addr) { return EFlash_Page_Erase(addr) == EFLASH_PROG_ERASE_PASS ? 1 : 0; }

u8 EFLASH_WordProg(u32 addr, u32 dat) { return EFLASH_WordsProg(addr, &dat, 1); }

u8 EFLASH_WordsProg(u32 addr, u32* des, u32 len) {
  return EFlash_Bulk_Program(addr, len, des) == EFLASH_PROG_ERASE_PASS ? 1 : 0;
}

namespace {

// Erases the page at PAGE and programs the buffer into it; programming is skipped after a failed
// erase, since it could only mix old and new bits.
bool rewrite_page(u32 page) {
  return EFLASH_PageErase(page) && EFLASH_WordsProg(page, eflash_buffer, EFLASH_PAGE_SIZE_WORD);
}

}  // namespace

u8 EFLASH_Write(u32 flash_addr, const u8* ram_addr, u32 len) {
  if (!FLASH_checkAddr(flash_addr, len)) return EFLASH_PARA_ERR;

  auto* buf = reinterpret_cast<u8*>(eflash_buffer);
  u32 offset = flash_addr & PAGE_MASK;
  u32 dest = flash_addr - offset;
  const u8* src = ram_addr;
  u32 remaining = len;

  // Every page touched is read whole, patched in the buffer, erased and rewritten, so bytes of
  // the page outside the range keep their values.
  while (remaining > 0) {
    const u32 n = remaining < EFLASH_PAGE_SIZE_BYTE - offset ? remaining : EFLASH_PAGE_SIZE_BYTE - offset;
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

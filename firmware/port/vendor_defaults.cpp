// Replaceable defaults for the chip vendor's support library: on a production build the vendor's
// own library takes their place. The serial-controller part is written at register level and is
// shared with the simulated board; the ROM flash calls and the watchdog are the chip's own.
#include "chip_efm.h"
#include "chip_regs.h"
#include "cpu_irq.h"
#include "reg_access.h"
#include "vendor_sci.h"
#include "vendor_support.h"

#define CPM_VCCCTMR_ADDR (CPM_BASE_ADDR + 0x5Cu)
#define CPM_VCCLTRIMR_ADDR (CPM_BASE_ADDR + 0x54u)
#define CPM_VCC_UNLOCK_1 0x5A5A0000u
#define CPM_VCC_UNLOCK_2 0xA5A50000u
#define CPM_VCC_TRIM_ENABLE 0x00000100u
#define CPM_VCC_LOW_TRIM 0x00000006u
#define CPM_VCC5V_BYPASS_BIT (1u << 8)
#define WDT_WSR_ADDR (WDT_BASE_ADDR + 0x06u)
#define CACHE_CTRL_BASE 0x40060000u

// The cast goes through uintptr_t so it also builds where pointers are wider than 32 bits; the
// register helpers take a 32-bit address.
static uint32_t sci(SCI_TypeDef* base, uint32_t offset) { return (uint32_t)(uintptr_t)base + offset; }

extern "C" {

void Sys_Init(void) {}

// Bits outside the mask keep their value, so a caller can pulse one bit with a set call and then a
// clear call, as the reset path does with bit 31.
void CPM_PWRCR_OptBits(u32 bits, u8 set) {
  if (set)
    reg_set32(CPM_PWRCR_ADDR, bits);
  else
    reg_clear32(CPM_PWRCR_ADDR, bits);
}

void CPM_VCC5V_Bypass(void) { reg_set32(CPM_PWRCR_ADDR, CPM_VCC5V_BYPASS_BIT); }

// The two unlock words go first and in this order, then the trim value is written while the enable
// bit is set, and clearing that bit ends the sequence. Reset_Handler calls this before the C
// runtime has copied initialised data, so nothing here may depend on a global variable.
void CPM_LowVoltage_Trim(void) {
  reg_write32(CPM_VCCCTMR_ADDR, CPM_VCC_UNLOCK_1);
  reg_write32(CPM_VCCCTMR_ADDR, CPM_VCC_UNLOCK_2);
  reg_set32(CPM_VCCCTMR_ADDR, CPM_VCC_TRIM_ENABLE);
  reg_write32(CPM_VCCLTRIMR_ADDR, CPM_VCC_LOW_TRIM);
  reg_clear32(CPM_VCCCTMR_ADDR, CPM_VCC_TRIM_ENABLE);
}

// The write replaces the whole register: the first setting lands in bits 0-7, the second in bits
// 8-15, and the upper half becomes zero.
void DCACHE_Init(u8 through_region, u8 other_regions) {
  reg_write32(CACHE_CTRL_BASE + 0x00u, ((u32)through_region << 0) | ((u32)other_regions << 8));
}

void ICACHE_Init(u8 through_region, u8 other_regions) {
  reg_write32(CACHE_CTRL_BASE + 0x10u, ((u32)through_region << 0) | ((u32)other_regions << 8));
}

// Each interrupt has its own priority byte, with the group in bits 7-6 and the sub-priority in
// bits 5-4: groups 3 and 3 give 0xF0. The priority is written before the enable, so a pending
// interrupt cannot start at the old level.
void NVIC_Init(u8 preempt_group, u8 sub_priority, u8 irqn, u8 enable) {
  reg_write8(NVIC_IPR_BASE + irqn, (u8)(((preempt_group & 3u) << 6) | ((sub_priority & 3u) << 4)));
  if (enable)
    nvic_enable_irq(irqn);
  else
    nvic_disable_irq(irqn);
}

void SCI_SetBaudrate(SCI_TypeDef* base, u32 clock, u32 baud) {
  // Adding half the divisor rounds to the nearest step: 8 MHz at 57600 baud is 8.68 and gives 9.
  // BAUD must not be zero, and the result is held to 1-0x1FFF to fit the 13-bit divisor.
  u32 sbr = (clock + 8u * baud) / (16u * baud);
  if (sbr == 0) sbr = 1;
  if (sbr > 0x1FFFu) sbr = 0x1FFFu;
  reg_write8(sci(base, SCI_BDH_OFFSET), (u8)(sbr >> 8));
  reg_write8(sci(base, SCI_BDL_OFFSET), (u8)sbr);
}

void SCI_ControlConfig(SCI_TypeDef* base, const SCI_ControlConfig_t* c) {
  // CR1 is built from zero, so an option left unset is switched off, while in CR2 only the break
  // bit changes.
  u8 cr1 = 0;
  if (c->Loop_Mode) cr1 |= SCI_CR1_LOOPS;
  if (c->Stop_In_Doze) cr1 |= SCI_CR1_SCISWAI;
  if (c->Input_Tied_To_TXD) cr1 |= SCI_CR1_RSRC;
  if (c->Use_9_DataBit) cr1 |= SCI_CR1_M;
  if (c->AddrMark_Wake) cr1 |= SCI_CR1_WAKE;
  if (c->Idle_Line_Type) cr1 |= SCI_CR1_ILT;
  if (c->Parity_Enable) cr1 |= SCI_CR1_PE;
  if (c->Odd_Parity) cr1 |= SCI_CR1_PT;
  (void)c->WireOR_Mode;  // wired-OR output is a pin setting of this controller, not in CR1
  reg_write8(sci(base, SCI_CR1_OFFSET), cr1);
  if (c->Send_Break_Frame)
    reg_set8(sci(base, SCI_CR2_OFFSET), SCI_CR2_SBK);
  else
    reg_clear8(sci(base, SCI_CR2_OFFSET), SCI_CR2_SBK);
}

// Only the upper four bits of the mask pass, so no caller can change the low half of CR2 through
// these two calls.
void SCI_EnableInterrupt(SCI_TypeDef* base, u8 mask) { reg_set8(sci(base, SCI_CR2_OFFSET), (u8)(mask & 0xF0u)); }
void SCI_DisableInterrupt(SCI_TypeDef* base, u8 mask) { reg_clear8(sci(base, SCI_CR2_OFFSET), (u8)(mask & 0xF0u)); }
void SCI_EnableTransmit(SCI_TypeDef* base) { reg_set8(sci(base, SCI_CR2_OFFSET), SCI_CR2_TE); }
void SCI_EnableReceive(SCI_TypeDef* base) { reg_set8(sci(base, SCI_CR2_OFFSET), SCI_CR2_RE); }
u8 SCI_IsReceiveRegFull(SCI_TypeDef* base) { return (reg_read8(sci(base, SCI_SR1_OFFSET)) & SCI_SR1_RDRF) ? 1 : 0; }
u8 SCI_ReadData(SCI_TypeDef* base) { return reg_read8(sci(base, SCI_DRL_OFFSET)); }
u8 SCI_IsTransmitRegEmpty(SCI_TypeDef* base) { return (reg_read8(sci(base, SCI_SR1_OFFSET)) & SCI_SR1_TDRE) ? 1 : 0; }
// This does not wait: the caller first polls SCI_IsTransmitRegEmpty, as the console output does.
void SCI_WriteData(SCI_TypeDef* base, u8 byte) { reg_write8(sci(base, SCI_DRL_OFFSET), byte); }
u8 SCI_IsTransmitComplete(SCI_TypeDef* base) { return (reg_read8(sci(base, SCI_SR1_OFFSET)) & SCI_SR1_TC) ? 1 : 0; }

#if defined(LOCKFIRM_TARGET)
// Boot-ROM flash library, reached through its fixed entry points.
typedef u8 (*rom_erase_fn)(u32 addr, u32 pages);
typedef u8 (*rom_program_fn)(u32 addr, u32 words, const u32* src);
typedef void (*rom_init_fn)(u32 clk_khz);
// The low bit of these entry addresses is set because the core runs Thumb code only; a call to an
// even address would fault.
#define EFM_ROM_PERMISSION_ENTRY 0x04005C41u
#define EFM_ROM_RECOVERY_ENTRY 0x04005B11u
typedef u8 (*rom_permission_fn)(u8 write, u8 read);
typedef void (*rom_recovery_fn)(void);

u8 EFM_Init(u32 sys_clk_khz) {
  ((rom_init_fn)EFM_ROM_INIT_ENTRY)(sys_clk_khz);
  // The ROM routine returns nothing, so this result cannot report a failure.
  return 0;
}
u8 EFlash_Set_Main_Permission(u8 write, u8 read) { return ((rom_permission_fn)EFM_ROM_PERMISSION_ENTRY)(write, read); }
u8 EFlash_Page_Erase(u32 addr) { return ((rom_erase_fn)EFM_ROM_ERASE_ENTRY)(addr, 1); }
// The length counts 32-bit words, not bytes: 16 bytes are a count of 4.
u8 EFlash_Bulk_Program(u32 addr, u32 word_count, const u32* words) {
  return ((rom_program_fn)EFM_ROM_PROGRAM_ENTRY)(addr, word_count, words);
}
void EFlash_Recovery_to_Boot(void) { ((rom_recovery_fn)EFM_ROM_RECOVERY_ENTRY)(); }

#define WDT_FEED_1 0x5555u
#define WDT_FEED_2 0xAAAAu
void WDT_FeedDog(void) {
  // Both words, in this order, make one feed.
  reg_write16(WDT_WSR_ADDR, WDT_FEED_1);
  reg_write16(WDT_WSR_ADDR, WDT_FEED_2);
}

#define SCB_AIRCR_ADDR 0xE000ED0Cu
void Sys_Soft_Reset(void) {
  // The upper half, 0x05FA, is the key without which the core ignores the write. The reset may
  // take a few cycles to act, so the loop keeps the caller from running on.
  reg_write32(SCB_AIRCR_ADDR, 0x05FA0004u);  // SYSRESETREQ
  for (;;) {
  }
}
#endif

}  // extern "C"

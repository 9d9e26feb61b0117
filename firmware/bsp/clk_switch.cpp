/*
 * Switches the chip's system clock between four sources, sets the dividers and loads factory trim
 * values. Every switch goes through run_on, which busy-waits on hardware flags without a timeout.
 * CPM_OSC_Switch parks the system on the 8 MHz source while it changes the oscillator trim, and
 * the trim registers are written after an unlock sequence. Get_Sys_Clock works the frequency out
 * from the registers, so no software copy has to be kept in step.
 */
#include "clk_switch.h"

#include "chip_efm.h"
#include "flash_access.h"
#include "reg_access.h"

namespace {

struct ClockSource {
  uint32_t enable;  // OCSR enable bit
  uint32_t ready;   // OCSR ready flag
  uint32_t done;    // CSWCFGR switch-done flag
  uint32_t hz;      // frequency into the system divider
};
// Indexed by the select field of CSWCFGR, so the row order must match the SYSCLK values.
constexpr ClockSource kSources[4] = {
    {1u << 0, 0x100u, 0x100u, 8000000u},    // SYSCLK_OSC8M
    {1u << 3, 0x800u, 0x200u, 150000000u},  // SYSCLK_OSC160M
    {1u << 2, 0x400u, 0x400u, 240000000u},  // SYSCLK_USBPHY240M
    {1u << 4, 0x1000u, 0x800u, 12000000u},  // SYSCLK_OSCEXT
};

constexpr uint32_t kEfmAccessSeq[EFM_ACCESS_SEQ_LEN] = EFM_ACCESS_SEQ;

// Turns source SEL on, waits until it runs, makes it the system clock and waits for the switch.
void run_on(uint32_t sel) {
  const ClockSource& s = kSources[sel & CPM_CSWCFGR_SEL_MASK];
  reg_set32(CPM_OCSR_ADDR, s.enable);
  while (!(reg_read32(CPM_OCSR_ADDR) & s.ready)) {
  }
  // The source must report ready before it is selected; only the select field changes.
  reg_write32(CPM_CSWCFGR_ADDR, (reg_read32(CPM_CSWCFGR_ADDR) & ~CPM_CSWCFGR_SEL_MASK) | (sel & CPM_CSWCFGR_SEL_MASK));
  while (!(reg_read32(CPM_CSWCFGR_ADDR) & s.done)) {
  }
}

void trim_unlock() {
  reg_write32(CPM_VCCCTMR_ADDR, CPM_TRIM_UNLOCK_1);
  reg_write32(CPM_VCCCTMR_ADDR, CPM_TRIM_UNLOCK_2);
}

uint32_t info_word(uint32_t offset) { return flash_read32(EFM_INFO_BASE + offset); }

// Factory trim of the high-speed oscillator for variant OSC; an erased word is left alone.
void load_osc_trim(uint32_t osc) {
  // The external variant has its own check word; if that does not match, the current trim stays.
  if (osc == SYSCLK_OSCEXT) {
    if ((info_word(EFM_INFO_TRIM_EXT_CHECK) & TRIM_EXT_CHECK_MASK) == TRIM_EXT_CHECK_VALUE)
      reg_write32(CPM_O600MTRIMR_ADDR, info_word(EFM_INFO_TRIM_EXT));
    return;
  }
  // Variants 0 and 2 have their own trim words; every other value uses the OSC1 word.
  const uint32_t offset = osc == 0 ? EFM_INFO_TRIM_OSC0 : osc == 2 ? EFM_INFO_TRIM_OSC2 : EFM_INFO_TRIM_OSC1;
  const uint32_t w = info_word(offset);
  if (w != TRIM_UNPROGRAMMED && (w & TRIM_PROGRAMMED_BITS)) reg_write32(CPM_O600MTRIMR_ADDR, w & 0x00FFFFFFu);
}

}  // namespace

void CPM_OSC_Switch(u32 osc) {
  // The core must not be running from the oscillator whose trim is about to change.
  run_on(SYSCLK_OSC8M);

  reg_write32(EFM_KEY_ADDR, EFM_KEY_UNLOCK);
  if (osc == SYSCLK_OSCEXT)
    reg_set32(EFM_EFCR_ADDR, EFM_EFCR_EXT_TRIM);
  else
    reg_clear32(EFM_EFCR_ADDR, EFM_EFCR_EXT_TRIM);
  for (uint32_t w : kEfmAccessSeq) reg_write32(EFM_ACCESS_ADDR, w);
  trim_unlock();

  load_osc_trim(osc);

  // Closes the access opened above, with the key locked last because the EFCR change comes before
  // it.
  reg_write32(EFM_ACCESS_ADDR, 0);
  reg_clear32(EFM_EFCR_ADDR, EFM_EFCR_EXT_TRIM);
  reg_write32(EFM_KEY_ADDR, EFM_KEY_LOCK);

  // The system ends on SYSCLK_OSC160M whichever variant was asked for; another source needs
  // CPM_SysClkSelect afterwards.
  run_on(SYSCLK_OSC160M);
}

void CPM_SysClkSelect(u32 sys_sel, u32 div) {
  run_on(sys_sel);
  if (sys_sel == SYSCLK_OSC160M && div == 1) CPM_Vref_Trim(3);
  // The field holds the divider minus one: div 1 stores 0 and div 2 stores 1. The new value is
  // followed by an update request.
  reg_write32(CPM_SCDIVR_ADDR, (reg_read32(CPM_SCDIVR_ADDR) & ~CPM_SCDIVR_MASK) | ((div - 1u) & CPM_SCDIVR_MASK));
  reg_set32(CPM_CDIVUPDR_ADDR, CPM_CDIVUPDR_SYS);
}

void CPM_Vref_Trim(unsigned int trim_value) {
  trim_unlock();
  if (trim_value == CPM_VREF_TRIM_BIT15) {
    reg_set32(CPM_VCCGTRIMR_ADDR, CPM_VCCGTRIMR_BIT15);
  } else {
    const uint32_t v = reg_read32(CPM_VCCGTRIMR_ADDR) & ~(CPM_VCCGTRIMR_BIT15 | CPM_VCCGTRIMR_TRIM_MASK);
    reg_write32(CPM_VCCGTRIMR_ADDR, v | (trim_value & CPM_VCCGTRIMR_TRIM_MASK));
  }
}

u32 IPS_Clk_Op(u32 div_op, u32 op_data) {
  switch (div_op) {
    case DIVIDER_DISABLE:
      reg_clear32(CPM_CDIVENR_ADDR, CPM_CDIVENR_PERIPH);
      return 0;
    case UPDATA_DIVIDER: {
      // A divider of 0 is taken as 1. Unlike the system divider, this value is stored without
      // subtracting one.
      const uint32_t div = op_data ? op_data : 1u;
      reg_write32(CPM_PCDIVR1_ADDR, (reg_read32(CPM_PCDIVR1_ADDR) & ~CPM_PCDIVR1_MASK) | (div & CPM_PCDIVR1_MASK));
      reg_set32(CPM_CDIVENR_ADDR, CPM_CDIVENR_PERIPH);
      reg_set32(CPM_CDIVUPDR_ADDR, CPM_CDIVUPDR_PERIPH);
      return 0;
    }
    case GET_NOW_DIVIDER: return reg_read32(CPM_PCDIVR1_ADDR) & CPM_PCDIVR1_MASK;
    case GET_NOW_CLKGATE: return reg_read32(CPM_IPSCGTCR_ADDR);
    // Takes the whole register value that GET_NOW_CLKGATE returned, so a caller can save the gates
    // and put them back.
    case CLKGATE_RESTORE: reg_write32(CPM_IPSCGTCR_ADDR, op_data); return 0;
    default: return 0;
  }
}

u32 Get_Sys_Clock(void) {
  const uint32_t sel = reg_read32(CPM_CSWCFGR_ADDR) & CPM_CSWCFGR_SEL_MASK;
  // With row 1 selected and a divider field of 1, the result is 150000000 / 2 = 75000000 Hz.
  return kSources[sel].hz / ((reg_read32(CPM_SCDIVR_ADDR) & CPM_SCDIVR_MASK) + 1u);
}

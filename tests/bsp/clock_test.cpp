// Clock set-up on the simulated clock module: 150 MHz system and 75 MHz peripheral clock, the
// oscillator switch around the flash controller's key, dividers, gates and trims.
#include <gtest/gtest.h>

#include <vector>

#include "board.h"
#include "chip_efm.h"
#include "clk_switch.h"
#include "clock_power.h"
#include "cpu_irq.h"

namespace {

// Powers up a new simulated board for each test and zeroes the two clock globals, so a frequency
// found in them was put there by the code under test.
class Clock : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(board.power_on());
    g_sys_clk = g_ips_clk = 0;
  }
  uint32_t peek(uint32_t a) { return board.regs().peek(a); }
  // The values written to one register, oldest first, with reads left out. Tests switch the
  // register log on before the calls they want to observe.
  std::vector<uint32_t> writes(uint32_t addr) {
    std::vector<uint32_t> out;
    for (const auto& a : board.regs().log_of(addr))
      if (a.write) out.push_back(a.value);
    return out;
  }
  sim::Board board{sim::BoardOptions{}};
};

TEST_F(Clock, InitLeaves150And75MHz) {
  // Starts from an absurd 1 Hz so that the 75 MHz expected below can only come from the set-up
  // itself.
  board.set_ips_clock_hz(1);
  board.regs().log_enable(true);
  clockInit();
  EXPECT_EQ(Get_Sys_Clock(), 150000000u);
  EXPECT_EQ(g_sys_clk, 150000000u);
  EXPECT_EQ(g_ips_clk, 75000000u);
  EXPECT_EQ(board.ips_clock_hz(), 75000000u);  // what the serial line runs on

  EXPECT_EQ(peek(CPM_CSWCFGR_ADDR) & CPM_CSWCFGR_SEL_MASK, static_cast<uint32_t>(SYSCLK_OSC160M));
  EXPECT_EQ(peek(CPM_SCDIVR_ADDR) & CPM_SCDIVR_MASK, 0u);
  // Divider fields hold the divisor minus one: 0 above keeps the system clock at 150 MHz, and 1
  // here halves it to 75 MHz.
  EXPECT_EQ(peek(CPM_PCDIVR1_ADDR) & CPM_PCDIVR1_MASK, 1u);
  EXPECT_EQ(peek(CPM_CDIVENR_ADDR) & CPM_CDIVENR_PERIPH, CPM_CDIVENR_PERIPH);
  EXPECT_EQ(peek(CPM_VCCGTRIMR_ADDR) & (CPM_VCCGTRIMR_TRIM_MASK | CPM_VCCGTRIMR_BIT15), 3u);  // taken: unlocked
  EXPECT_EQ(peek(CPM_SYSCGTCR_ADDR), 0x000FF836u);
  EXPECT_EQ(peek(CPM_MULTICGTCR_ADDR), 0x01FD8682u);
  EXPECT_EQ(peek(CPM_ARITHCGTCR_ADDR), 0u);
  EXPECT_EQ(peek(CPM_IPSCGTCR_ADDR), 0xFFB7DFFFu);

  // The oscillator switch ran first on 8 MHz, then came to the high-speed source.
  const auto sel = writes(CPM_CSWCFGR_ADDR);
  ASSERT_GE(sel.size(), 2u);
  EXPECT_EQ(sel.front() & CPM_CSWCFGR_SEL_MASK, static_cast<uint32_t>(SYSCLK_OSC8M));
  EXPECT_EQ(sel.back() & CPM_CSWCFGR_SEL_MASK, static_cast<uint32_t>(SYSCLK_OSC160M));
}

TEST_F(Clock, OscillatorSwitchOpensAndClosesTheFlashController) {
  for (u32 osc : {0u, 1u, 2u, 3u}) {
    SCOPED_TRACE(osc);
    // The board is shared by all four rounds, so the log is cleared to judge each switch by its
    // own writes.
    board.regs().log_clear();
    board.regs().log_enable(true);
    CPM_OSC_Switch(osc);
    EXPECT_EQ(writes(EFM_KEY_ADDR), (std::vector<uint32_t>{EFM_KEY_UNLOCK, EFM_KEY_LOCK}));
    const uint32_t seq[EFM_ACCESS_SEQ_LEN] = EFM_ACCESS_SEQ;
    std::vector<uint32_t> access(seq, seq + EFM_ACCESS_SEQ_LEN);
    // After the access sequence a single 0 closes the access again; the comparison is exact, so an
    // extra or missing write fails.
    access.push_back(0);
    EXPECT_EQ(writes(EFM_ACCESS_ADDR), access);
    EXPECT_EQ(peek(EFM_ACCESS_ADDR), 0u);  // cleared while still open
    const auto efcr = writes(EFM_EFCR_ADDR);
    // The first write sets up the switch, with the external trim bit for source 3 only; the second
    // clears that bit again.
    ASSERT_EQ(efcr.size(), 2u);
    EXPECT_EQ((efcr[0] & EFM_EFCR_EXT_TRIM) != 0, osc == 3);
    EXPECT_EQ(peek(EFM_EFCR_ADDR) & EFM_EFCR_EXT_TRIM, 0u);  // took effect, then cleared
    EXPECT_TRUE(writes(CPM_O600MTRIMR_ADDR).empty());        // the information area is erased here
    EXPECT_EQ(Get_Sys_Clock(), 150000000u);
  }
}

TEST_F(Clock, SysClkSelectSourcesAndDividers) {
  // hz is the source divided by div: 150 MHz / 2 is 75 MHz, 240 / 2 is 120, and 12 / 3 is 4. The
  // reference trim is expected only for the 160M source undivided.
  const struct {
    SysClkSelect src;
    uint32_t div, hz;
    bool vref;
  } cases[] = {
      {SYSCLK_OSC8M, 1, 8000000u, false},       {SYSCLK_OSC160M, 1, 150000000u, true},
      {SYSCLK_OSC160M, 2, 75000000u, false},    {SYSCLK_USBPHY240M, 2, 120000000u, false},
      {SYSCLK_OSCEXT, 3, 4000000u, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.src));
    board.regs().log_clear();
    board.regs().log_enable(true);
    CPM_SysClkSelect(c.src, c.div);
    EXPECT_EQ(Get_Sys_Clock(), c.hz);
    EXPECT_EQ(peek(CPM_SCDIVR_ADDR) & CPM_SCDIVR_MASK, c.div - 1);
    EXPECT_EQ(writes(CPM_VCCGTRIMR_ADDR).empty(), !c.vref);
    // The last update request must cover the system divider, as a new divisor has to be handed
    // over to take effect.
    EXPECT_NE(writes(CPM_CDIVUPDR_ADDR).back() & CPM_CDIVUPDR_SYS, 0u);
  }
}

TEST_F(Clock, PeripheralDividerAndGates) {
  CPM_SysClkSelect(SYSCLK_OSC160M, 1);
  IPS_Clk_Op(UPDATA_DIVIDER, 0);  // 0 counts as 1
  EXPECT_EQ(IPS_Clk_Op(GET_NOW_DIVIDER, 0), 1u);
  EXPECT_EQ(board.ips_clock_hz(), 75000000u);
  // Unlike CPM_SysClkSelect, this call takes the raw field, one less than the divisor: 4 divides
  // by 5, and 150 MHz becomes 30 MHz. The 1 read back above divides by 2.
  IPS_Clk_Op(UPDATA_DIVIDER, 4);
  EXPECT_EQ(IPS_Clk_Op(GET_NOW_DIVIDER, 0), 4u);
  EXPECT_EQ(board.ips_clock_hz(), 30000000u);
  IPS_Clk_Op(DIVIDER_DISABLE, 0);
  EXPECT_EQ(peek(CPM_CDIVENR_ADDR) & CPM_CDIVENR_PERIPH, 0u);
  // With the divider disabled the peripherals run at the full system clock.
  EXPECT_EQ(board.ips_clock_hz(), 150000000u);

  IPS_Clk_Op(CLKGATE_RESTORE, 0x12345678u);
  EXPECT_EQ(IPS_Clk_Op(GET_NOW_CLKGATE, 0), 0x12345678u);
  EXPECT_EQ(peek(CPM_IPSCGTCR_ADDR), 0x12345678u);
}

TEST_F(Clock, VrefTrim) {
  board.regs().log_enable(true);
  CPM_Vref_Trim(CPM_VREF_TRIM_BIT15);
  EXPECT_EQ(peek(CPM_VCCGTRIMR_ADDR), CPM_VCCGTRIMR_BIT15);
  CPM_Vref_Trim(0x25);  // clears bit 15, keeps the low 4 bits only
  EXPECT_EQ(peek(CPM_VCCGTRIMR_ADDR), 5u);
  // The unlock value has to be the first write to this register, ahead of the trim it opens the
  // way for.
  EXPECT_EQ(writes(CPM_VCCCTMR_ADDR).front(), CPM_TRIM_UNLOCK_1);
}

TEST_F(Clock, JumpToRomMasksInterrupts) {
  cpu_irq_enable();
  jmp_to_rom();
  // A saved state of 1 means interrupts were already masked when it was read. Saving leaves them
  // masked, so they are enabled again for the tests that follow.
  EXPECT_EQ(cpu_irq_save(), 1u);
  cpu_irq_enable();
}

}  // namespace

// ROM flash routines of the chip, working on the simulated flash with the chip's timing.
#include "chip_rom.h"

#include "board.h"
#include "chip_boot.h"
#include "vendor_support.h"

namespace sim {
namespace {

std::function<bool(RomOp, uint32_t)> g_fault;
uint32_t g_clock_khz = 0;
bool g_writable = false;

unsigned g_steps = 0, g_cut_step = 0;
bool g_cut_torn = false;

PeripheralRegistration rom_reset("rom", [](Board& b) {
  g_writable = false;
  g_clock_khz = 0;
  b.keep_state(g_writable);
  b.keep_state(g_clock_khz);
  b.keep_state(g_steps);
});

bool fails(RomOp op, uint32_t addr) { return g_fault && g_fault(op, addr); }

// The step about to run is the one the power fails in (or right after); it counts as done, so the
// restart's own steps run on.
bool cut_due() { return g_cut_step && g_steps + 1 == g_cut_step; }
void step_done() {
  if (++g_steps == g_cut_step) Board::current()->power_cut();
}

}  // namespace

void rom_set_fault(std::function<bool(RomOp, uint32_t)> fault) { g_fault = std::move(fault); }
uint32_t rom_clock_khz() { return g_clock_khz; }

void rom_cut_power_after(unsigned step, bool torn) {
  g_steps = 0;
  g_cut_step = step;
  g_cut_torn = torn;
}

unsigned rom_steps() { return g_steps; }

}  // namespace sim

using sim::Board;

extern "C" {

u8 EFM_Init(u32 sys_clk_khz) {
  sim::g_clock_khz = sys_clk_khz;
  return 0;
}

u8 EFlash_Set_Main_Permission(u8 write, u8) {
  sim::g_writable = write != 0;
  return 0;
}

u8 EFlash_Page_Erase(u32 addr) {
  Board* b = Board::current();
  if (!b->flash().contains(addr & ~(CHIP_FLASH_PAGE_SIZE - 1u), CHIP_FLASH_PAGE_SIZE)) return 2;
  b->delay_ns(sim::kRomEraseNs);
  if (!sim::g_writable || sim::fails(sim::RomOp::Erase, addr)) return 1;
  const bool erased = b->flash().erase_page(addr);
  sim::step_done();
  return erased ? 0 : 1;
}

u8 EFlash_Bulk_Program(u32 addr, u32 word_count, const u32* words) {
  Board* b = Board::current();
  if ((addr & 3u) || !b->flash().contains(addr, word_count * 4u)) return 2;
  for (u32 i = 0; i < word_count; i++) {
    if (sim::g_cut_torn && sim::cut_due() && i == 1) {
      sim::g_steps++;
      b->power_cut();
    }
    b->delay_ns(sim::kRomProgramNs);
    if (!sim::g_writable || sim::fails(sim::RomOp::Program, addr + 4 * i)) return 1;
    if (!b->flash().program_word(addr + 4 * i, words[i])) return 1;
  }
  sim::step_done();
  return 0;
}

// Programming the boot-configuration word to the recovery value always succeeds: it only clears bits.
void EFlash_Recovery_to_Boot(void) {
  Board* b = Board::current();
  b->flash().program_word(CHIP_BOOT_CONFIG_WORD_ADDR, BOOT_CONFIG_RECOVERY);
}

void Sys_Soft_Reset(void) { Board::current()->restart(); }

}  // extern "C"

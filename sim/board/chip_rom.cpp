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

// One erase or bulk-program step for whoever owns the write (the firmware through the ROM's entry
// points, the radio kit directly), with its permission and the time it takes.
uint8_t page_erase(uint32_t addr, bool writable, bool timed) {
  Board* b = Board::current();
  if (!b->flash().contains(addr & ~(CHIP_FLASH_PAGE_SIZE - 1u), CHIP_FLASH_PAGE_SIZE)) return 2;
  if (timed) b->delay_ns(kRomEraseNs);
  if (!writable || fails(RomOp::Erase, addr)) return 1;
  const bool erased = b->flash().erase_page(addr);
  step_done();
  return erased ? 0 : 1;
}

uint8_t bulk_program(uint32_t addr, uint32_t word_count, const uint32_t* words, bool writable, bool timed) {
  Board* b = Board::current();
  if ((addr & 3u) || !b->flash().contains(addr, word_count * 4u)) return 2;
  for (uint32_t i = 0; i < word_count; i++) {
    if (g_cut_torn && cut_due() && i == 1) {
      g_steps++;
      b->power_cut();
    }
    if (timed) b->delay_ns(kRomProgramNs);
    if (!writable || fails(RomOp::Program, addr + 4 * i)) return 1;
    if (!b->flash().program_word(addr + 4 * i, words[i])) return 1;
  }
  step_done();
  return 0;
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

bool rom_kit_erase(uint32_t page_addr) { return page_erase(page_addr, true, false) == 0; }
bool rom_kit_program(uint32_t addr, uint32_t word_count, const uint32_t* words) {
  return bulk_program(addr, word_count, words, true, false) == 0;
}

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

u8 EFlash_Page_Erase(u32 addr) { return sim::page_erase(addr, sim::g_writable, true); }

u8 EFlash_Bulk_Program(u32 addr, u32 word_count, const u32* words) {
  return sim::bulk_program(addr, word_count, words, sim::g_writable, true);
}

// Programming the boot-configuration word to the recovery value always succeeds: it only clears bits.
void EFlash_Recovery_to_Boot(void) {
  Board* b = Board::current();
  b->flash().program_word(CHIP_BOOT_CONFIG_WORD_ADDR, BOOT_CONFIG_RECOVERY);
}

void Sys_Soft_Reset(void) { Board::current()->restart(); }

}  // extern "C"

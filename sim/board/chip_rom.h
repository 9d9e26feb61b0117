// The simulated chip's ROM flash library and soft reset, with a fault hook for tests.
#pragma once
#include <cstdint>
#include <functional>

namespace sim {

enum class RomOp { Erase, Program };
// Return true to make that ROM operation report failure (the flash is left as it was).
void rom_set_fault(std::function<bool(RomOp op, uint32_t addr)> fault);
uint32_t rom_clock_khz();  // the clock EFM_Init was last told

// Power-cut hook: every page erase and every bulk-program call is one step. With STEP non-zero the
// power fails right after that step (counted from this call); TORN cuts a program step after its
// first word instead (the records start their pages, so that tears the record). Steps are
// counted across restarts until the next call.
void rom_cut_power_after(unsigned step, bool torn = false);
unsigned rom_steps();  // steps completed since the last rom_cut_power_after

// The radio kit's own flash writes: the same ROM routines and power-cut steps, with the kit's own
// write permission (it does not depend on the firmware's) and no time taken, as the kit's writes
// have always been modelled (they run inside a radio event). True when the step passed.
bool rom_kit_erase(uint32_t page_addr);
bool rom_kit_program(uint32_t addr, uint32_t word_count, const uint32_t* words);

constexpr uint64_t kRomEraseNs = 2000000;   // one page erase
constexpr uint64_t kRomProgramNs = 20000;   // one word

}  // namespace sim

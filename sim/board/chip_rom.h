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

constexpr uint64_t kRomEraseNs = 2000000;   // one page erase
constexpr uint64_t kRomProgramNs = 20000;   // one word

}  // namespace sim

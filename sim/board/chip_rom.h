// The simulated chip's ROM flash library and soft reset, with a fault hook for tests.
#pragma once
#include <cstdint>
#include <functional>

namespace sim {

enum class RomOp { Erase, Program };
// Return true to make that ROM operation report failure (the flash is left as it was).
void rom_set_fault(std::function<bool(RomOp op, uint32_t addr)> fault);
uint32_t rom_clock_khz();  // the clock EFM_Init was last told

constexpr uint64_t kRomEraseNs = 2000000;   // one page erase
constexpr uint64_t kRomProgramNs = 20000;   // one word

}  // namespace sim

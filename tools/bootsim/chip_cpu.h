// Runs code the host put into the chip's memory on an emulated Cortex-M4, the way the boot
// loader's execute command does: entered in Thumb state with the return address pointing back
// into the boot loader, with the ROM flash routines and the flash controller registers at hand.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "chip_memory.h"

namespace sim::chip {
class GdbServer;
}

namespace bootsim {

// Flash controller registers the routines see; they outlive one run.
struct FlashController {
  static constexpr uint32_t kTimingReset = 0x00000028u;
  uint32_t status = 0;  // bit 5: operation error, write 1 to clear
  uint32_t timing = kTimingReset;
};

enum class RomRoutine { page_erase, word_program };

// One call of a ROM flash routine, with the timing register as it was during the call.
struct RomCall {
  RomRoutine routine;
  uint32_t address;
  uint32_t value;
  uint32_t timing;
  uint32_t result;
};

enum class RunOutcome { returned, budget_exhausted, fault };

struct RunReport {
  RunOutcome outcome = RunOutcome::fault;
  std::string detail;  // why a run did not return
  std::vector<RomCall> rom_calls;
};

struct CpuOptions {
  uint64_t instruction_budget = 2'000'000;
  // A chip that missed its CP test: the ROM word program refuses the boot-configuration word.
  bool not_cp_tested = false;
  // A debugger on the routines: each run's core is its; it stops at its breakpoints and faults.
  sim::chip::GdbServer* gdb = nullptr;
};

RunReport run_routine(ChipMemory& memory, FlashController& controller, uint32_t entry, const CpuOptions& options);

}  // namespace bootsim

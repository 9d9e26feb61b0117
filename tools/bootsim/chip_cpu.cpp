// Runs a routine the host put into the chip's memory on the shared emulated core.
#include "chip_cpu.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <memory>

#include "chip_core.h"
#include "gdb_server.h"

namespace bootsim {

namespace {

using sim::chip::ChipCore;
using Routine = sim::chip::RomRoutine;

// Routines return here, into the boot loader; the emulation stops on reaching it.
constexpr uint32_t kReturnTrap = sim::chip::kRomBase;
constexpr uint32_t kPeriphPage = CHIP_BOOT_EFM_STATUS_ADDR & ~0xFFFu;
constexpr uint32_t kPeriphPageSize = 0x1000u;
constexpr uint32_t kRomFailed = 1u;

struct Run {
  ChipMemory& memory;
  FlashController& controller;
  const CpuOptions& options;
  RunReport report;
  std::array<uint32_t, kPeriphPageSize / 4> other_registers{};
  bool faulted = false;
};
uint32_t rom_page_erase(Run& run, uint32_t address) {
  if ((address - kFlashBase) % kFlashPage != 0 || !run.memory.erase_page(address)) {
    run.controller.status |= CHIP_BOOT_EFM_STATUS_ERROR;
    return kRomFailed;
  }
  return 0;
}

uint32_t rom_word_program(Run& run, uint32_t address, uint32_t value) {
  bool refused = run.options.not_cp_tested && address == CHIP_BOOT_CONFIG_WORD_ADDR;
  uint8_t bytes[4];
  std::memcpy(bytes, &value, 4);  // the core is little-endian like the host
  if (refused || address % 4 != 0 || ChipMemory::region_of(address, 4) != Region::flash ||
      !run.memory.store(address, bytes)) {
    run.controller.status |= CHIP_BOOT_EFM_STATUS_ERROR;
    return kRomFailed;
  }
  return 0;
}

// The boot loader's two flash routines; the ROM's "bx lr" returns with r0 as set here.
void rom_call(Run& run, ChipCore& core, Routine routine) {
  if (routine != Routine::BootPageErase && routine != Routine::BootWordProgram) return;
  const uint32_t r0 = core.arg(0), r1 = core.arg(1);
  RomCall call{};
  call.timing = run.controller.timing;
  call.address = r0;
  if (routine == Routine::BootPageErase) {
    call.routine = bootsim::RomRoutine::page_erase;
    call.result = rom_page_erase(run, r0);
  } else {
    call.routine = bootsim::RomRoutine::word_program;
    call.value = r1;
    call.result = rom_word_program(run, r0, r1);
  }
  run.report.rom_calls.push_back(call);
  core.set_reg(UC_ARM_REG_R0, call.result);
}

struct Stopper {
  Run* run;
  ChipCore* core;
  uint64_t executed = 0;   // counted only under a debugger
  bool debug_stop = false;
  uint32_t exception = 0;  // the emulator's, for a fault
};

uint64_t on_register_read(uc_engine*, uint64_t offset, unsigned, void* user) {
  Run& run = *static_cast<Stopper*>(user)->run;
  uint32_t address = kPeriphPage + static_cast<uint32_t>(offset & ~3u);
  if (address == CHIP_BOOT_EFM_STATUS_ADDR) return run.controller.status;
  if (address == CHIP_BOOT_EFM_TIMING_ADDR) return run.controller.timing;
  return run.other_registers[(offset & (kPeriphPageSize - 1)) / 4];
}

void on_register_write(uc_engine*, uint64_t offset, unsigned, uint64_t value, void* user) {
  Run& run = *static_cast<Stopper*>(user)->run;
  uint32_t address = kPeriphPage + static_cast<uint32_t>(offset & ~3u);
  uint32_t v = static_cast<uint32_t>(value);
  if (address == CHIP_BOOT_EFM_STATUS_ADDR) {
    run.controller.status &= ~v;
  } else if (address == CHIP_BOOT_EFM_TIMING_ADDR) {
    run.controller.timing = v;
  } else {
    run.other_registers[(offset & (kPeriphPageSize - 1)) / 4] = v;
  }
}

// Under a debugger: the core stops where it asks, before the instruction runs.
void on_debug_code(uc_engine* uc, uint64_t addr, uint32_t, void* user) {
  Stopper& s = *static_cast<Stopper*>(user);
  if (s.core->debug_armed() && s.core->should_stop(static_cast<uint32_t>(addr))) {
    s.debug_stop = true;
    uc_emu_stop(uc);
    return;
  }
  s.executed++;
}

// The emulator's exceptions are the routine's faults, named as the core names them.
void on_exception(uc_engine* uc, uint32_t number, void* user) {
  Stopper& s = *static_cast<Stopper*>(user);
  s.exception = number;
  const uint32_t pc = s.core->reg(UC_ARM_REG_PC);
  s.run->faulted = true;
  s.run->report.detail = ChipCore::fault_summary(ChipCore::fault_of_exception(number, pc));
  uc_emu_stop(uc);
}

// The run under a debugger: stops for it and resumes where it leaves the core, within the same
// instruction budget; a fault stops the core for it before the run ends.
void debug_run(ChipCore& core, Stopper& s, sim::chip::GdbServer& gdb, uint32_t entry, uint64_t budget, uc_err* err) {
  core.add_hook(UC_HOOK_CODE, reinterpret_cast<void*>(on_debug_code), &s);
  ChipCore* resting = gdb.core();
  gdb.set_core(&core);
  uint32_t pc = entry;
  for (;;) {
    s.debug_stop = false;
    *err = uc_emu_start(core.uc(), pc | 1u, kReturnTrap, 0, budget - std::min(budget, s.executed));
    pc = core.reg(UC_ARM_REG_PC);
    if (s.run->faulted) {
      core.request_halt(ChipCore::fault_signal(ChipCore::fault_of_exception(s.exception, pc)), sim::chip::DebugStop::Fault);
      core.should_stop(pc);
      gdb.halted();
      break;
    }
    if (!s.debug_stop || *err != UC_ERR_OK) break;
    if (gdb.halted() == sim::chip::GdbServer::Resume::Kill) {
      std::fflush(nullptr);
      std::fprintf(stderr, "bootsim: killed by the debugger\n");
      std::_Exit(1);
    }
    pc = core.reg(UC_ARM_REG_PC);
  }
  gdb.set_core(resting);
}

// A core set up on one chip's memory, with the state it has before its first instruction: its
// hooks reach the run in progress through STOPPER.
struct ChipSetUp {
  ChipCore core;
  Stopper stopper{nullptr, &core};
  const uint8_t* flash = nullptr;
  const uint8_t* ram = nullptr;
  uc_context* reset = nullptr;

  explicit ChipSetUp(ChipMemory& memory) : flash(memory.flash().data()), ram(memory.ram().data()) {
    // Flash is read-only to code: it changes only through the ROM routines, as on the chip.
    core.map_flash(memory.flash().data(), kFlashSize);
    core.map_ram(memory.ram().data(), kRamSize);
    core.map_registers(kPeriphPage, kPeriphPageSize, on_register_read, on_register_write, &stopper);
    core.serve_rom([this](Routine r) { rom_call(*stopper.run, core, r); });
    core.add_hook(UC_HOOK_INTR, reinterpret_cast<void*>(on_exception), &stopper);
    core.track_code();
    if (core.ok() && uc_context_alloc(core.uc(), &reset) == UC_ERR_OK) uc_context_save(core.uc(), reset);
  }
  ~ChipSetUp() {
    if (reset) uc_context_free(reset);
  }
  bool on(ChipMemory& memory) const { return memory.flash().data() == flash && memory.ram().data() == ram; }
  // The next run starts from the reset state, and from the code as it is in memory now (the
  // host and the ROM routines change it behind the emulator's back).
  void reuse(Run& run) {
    uc_context_restore(core.uc(), reset);
    core.forget_code();
    stopper = Stopper{&run, &core};
  }
};

}  // namespace

RunReport run_routine(ChipMemory& memory, FlashController& controller, uint32_t entry, const CpuOptions& options) {
  Run run{memory, controller, options, {}, {}, false};
  auto failed = [&](const std::string& what) {
    run.report.outcome = RunOutcome::fault;
    run.report.detail = what;
    return run.report;
  };
  // Opening the emulator costs more than most routines take to run: each thread keeps its
  // core for the next run on the same memory. A debugger's run has a core of its own (its
  // hooks are the debugger's).
  thread_local std::unique_ptr<ChipSetUp> kept;
  std::unique_ptr<ChipSetUp> own;
  ChipSetUp* set_up = nullptr;
  if (options.gdb) {
    set_up = (own = std::make_unique<ChipSetUp>(memory)).get();
  } else {
    if (!kept || !kept->on(memory) || !kept->reset) kept = std::make_unique<ChipSetUp>(memory);
    set_up = kept.get();
  }
  if (!set_up->core.ok()) return failed(set_up->core.error());
  if (!set_up->reset) return failed("emulator: cannot keep the core's state");
  set_up->reuse(run);
  ChipCore& core = set_up->core;
  Stopper& stopper = set_up->stopper;

  core.set_reg(UC_ARM_REG_SP, kRamBase + kRamSize);
  core.set_reg(UC_ARM_REG_LR, kReturnTrap | 1u);
  uc_err err = UC_ERR_OK;
  if (!options.gdb) {
    err = uc_emu_start(core.uc(), entry | 1u, kReturnTrap, 0, options.instruction_budget);
  } else {
    debug_run(core, stopper, *options.gdb, entry, options.instruction_budget, &err);
  }
  // The ROM routines changed the flash while code ran: what was translated before may be stale.
  if (!run.report.rom_calls.empty()) core.forget_all_code();
  if (err != UC_ERR_OK) return failed(std::string("run: ") + uc_strerror(err));
  if (run.faulted) return run.report;
  if ((core.reg(UC_ARM_REG_PC) & ~1u) == kReturnTrap) {
    run.report.outcome = RunOutcome::returned;
  } else {
    run.report.outcome = RunOutcome::budget_exhausted;
    run.report.detail = "instruction budget of " + std::to_string(options.instruction_budget) + " used up";
  }
  return run.report;
}

}  // namespace bootsim

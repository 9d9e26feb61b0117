#include "chip_cpu.h"

#include <array>
#include <cstring>
#include <unicorn/unicorn.h>

#include "chip_boot.h"

namespace bootsim {

namespace {

constexpr uint32_t kRomBase = 0x04000000u;
constexpr uint32_t kRomSize = 0x00010000u;
// Routines return here, into the boot loader; the emulation stops on reaching it.
constexpr uint32_t kReturnTrap = kRomBase;
constexpr uint32_t kRomErase = CHIP_BOOT_ROM_PAGE_ERASE & ~1u;
constexpr uint32_t kRomProgram = CHIP_BOOT_ROM_WORD_PROGRAM & ~1u;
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

void on_rom_code(uc_engine* uc, uint64_t address, uint32_t, void* user) {
  Run& run = *static_cast<Run*>(user);
  uint32_t r0 = 0, r1 = 0;
  uc_reg_read(uc, UC_ARM_REG_R0, &r0);
  uc_reg_read(uc, UC_ARM_REG_R1, &r1);
  RomCall call{};
  call.timing = run.controller.timing;
  call.address = r0;
  if (address == kRomErase) {
    call.routine = RomRoutine::page_erase;
    call.result = rom_page_erase(run, r0);
  } else {
    call.routine = RomRoutine::word_program;
    call.value = r1;
    call.result = rom_word_program(run, r0, r1);
  }
  run.report.rom_calls.push_back(call);
  // The ROM holds "bx lr" at both entries, so writing r0 is all a return needs.
  uc_reg_write(uc, UC_ARM_REG_R0, &call.result);
}

uint64_t on_register_read(uc_engine*, uint64_t offset, unsigned, void* user) {
  Run& run = *static_cast<Run*>(user);
  uint32_t address = kPeriphPage + static_cast<uint32_t>(offset & ~3u);
  if (address == CHIP_BOOT_EFM_STATUS_ADDR) return run.controller.status;
  if (address == CHIP_BOOT_EFM_TIMING_ADDR) return run.controller.timing;
  return run.other_registers[(offset & (kPeriphPageSize - 1)) / 4];
}

void on_register_write(uc_engine*, uint64_t offset, unsigned, uint64_t value, void* user) {
  Run& run = *static_cast<Run*>(user);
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

void on_exception(uc_engine* uc, uint32_t number, void* user) {
  Run& run = *static_cast<Run*>(user);
  run.faulted = true;
  run.report.detail = "exception " + std::to_string(number);
  uc_emu_stop(uc);
}

struct Engine {
  uc_engine* uc = nullptr;
  ~Engine() {
    if (uc != nullptr) uc_close(uc);
  }
};

// The ROM image: undefined instructions everywhere except "bx lr" at the two flash routines.
std::vector<uint8_t> make_rom() {
  std::vector<uint8_t> rom(kRomSize);
  for (size_t i = 0; i < rom.size(); i += 2) {
    rom[i] = 0xFE;  // udf #254
    rom[i + 1] = 0xDE;
  }
  for (uint32_t entry : {kRomErase, kRomProgram}) {
    rom[entry - kRomBase] = 0x70;  // bx lr
    rom[entry - kRomBase + 1] = 0x47;
  }
  return rom;
}

}  // namespace

RunReport run_routine(ChipMemory& memory, FlashController& controller, uint32_t entry, const CpuOptions& options) {
  Run run{memory, controller, options, {}, {}, false};
  Engine e;
  auto failed = [&](const char* what, uc_err err) {
    run.report.outcome = RunOutcome::fault;
    run.report.detail = std::string(what) + ": " + uc_strerror(err);
    return run.report;
  };
  uc_err err = uc_open(UC_ARCH_ARM, static_cast<uc_mode>(UC_MODE_THUMB | UC_MODE_MCLASS), &e.uc);
  if (err != UC_ERR_OK) return failed("cpu", err);
  if ((err = uc_ctl_set_cpu_model(e.uc, UC_CPU_ARM_CORTEX_M4)) != UC_ERR_OK) return failed("cpu model", err);

  std::vector<uint8_t> rom = make_rom();
  // Flash is read-only to code: it changes only through the ROM routines, as on the chip.
  if ((err = uc_mem_map_ptr(e.uc, kFlashBase, kFlashSize, UC_PROT_READ | UC_PROT_EXEC, memory.flash().data())) ||
      (err = uc_mem_map_ptr(e.uc, kRamBase, kRamSize, UC_PROT_ALL, memory.ram().data())) ||
      (err = uc_mem_map_ptr(e.uc, kRomBase, kRomSize, UC_PROT_READ | UC_PROT_EXEC, rom.data())) ||
      (err = uc_mmio_map(e.uc, kPeriphPage, kPeriphPageSize, on_register_read, &run, on_register_write, &run)))
    return failed("memory map", err);

  uc_hook h;
  if ((err = uc_hook_add(e.uc, &h, UC_HOOK_CODE, reinterpret_cast<void*>(on_rom_code), &run, kRomErase, kRomErase)) ||
      (err = uc_hook_add(e.uc, &h, UC_HOOK_CODE, reinterpret_cast<void*>(on_rom_code), &run, kRomProgram,
                         kRomProgram)) ||
      (err = uc_hook_add(e.uc, &h, UC_HOOK_INTR, reinterpret_cast<void*>(on_exception), &run, 1, 0)))
    return failed("hooks", err);

  uint32_t sp = kRamBase + kRamSize;
  uint32_t lr = kReturnTrap | 1u;
  uc_reg_write(e.uc, UC_ARM_REG_SP, &sp);
  uc_reg_write(e.uc, UC_ARM_REG_LR, &lr);

  err = uc_emu_start(e.uc, entry | 1u, kReturnTrap, 0, options.instruction_budget);
  if (err != UC_ERR_OK) return failed("run", err);
  if (run.faulted) return run.report;
  uint32_t pc = 0;
  uc_reg_read(e.uc, UC_ARM_REG_PC, &pc);
  if ((pc & ~1u) == kReturnTrap) {
    run.report.outcome = RunOutcome::returned;
  } else {
    run.report.outcome = RunOutcome::budget_exhausted;
    run.report.detail = "instruction budget of " + std::to_string(options.instruction_budget) + " used up";
  }
  return run.report;
}

}  // namespace bootsim

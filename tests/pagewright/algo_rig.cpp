#include "algo_rig.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <array>
#include <cstdio>

#include "chip_efm.h"

namespace {

constexpr uint32_t kRomPage = 0x04005000u;  // holds the three ROM entries
constexpr uint32_t kRomPageSize = 0x1000u;
constexpr uint32_t kReturnTrap = 0x04005F00u;  // lr of every call; reaching it ends the run
constexpr uint32_t kRomFlashPage = CHIP_FLASH_PAGE_SIZE;
constexpr uint32_t kGuardSize = 64u;
constexpr uint8_t kGuardFill = 0xCD;
constexpr uint8_t kRamFill = 0xDE;  // leftover RAM decodes as nothing a sane image would run
constexpr uint64_t kMaxInstructions = 200000;
constexpr uint8_t kRomOutOfRange = 2;

constexpr std::array<int, 8> kCalleeSaved = {UC_ARM_REG_R4, UC_ARM_REG_R5, UC_ARM_REG_R6,
                                             UC_ARM_REG_R7, UC_ARM_REG_R8, UC_ARM_REG_R9,
                                             UC_ARM_REG_R10, UC_ARM_REG_R11};

uint32_t align_up(uint32_t v, uint32_t a) { return (v + a - 1) & ~(a - 1); }

uint32_t reg(uc_engine* uc, int id) {
  uint32_t v = 0;
  uc_reg_read(uc, id, &v);
  return v;
}

void set_reg(uc_engine* uc, int id, uint32_t v) { uc_reg_write(uc, id, &v); }

void rom_hook(uc_engine*, uint64_t address, uint32_t, void* user) {
  static_cast<AlgoRig*>(user)->on_rom(address);
}

void access_hook(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t value,
                 void* user) {
  static_cast<AlgoRig*>(user)->on_access(type == UC_MEM_WRITE, address, size, value);
}

}  // namespace

AlgoRig::AlgoRig() : flash_(kFlashSize, 0x00) {
  if (uc_open(UC_ARCH_ARM, static_cast<uc_mode>(UC_MODE_THUMB | UC_MODE_MCLASS), &uc_) != UC_ERR_OK)
    return;
  uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_CORTEX_M4);
  uc_mem_map(uc_, kRamBase, kRamSize, UC_PROT_ALL);
  uc_mem_map(uc_, kPeriphBase, kPeriphSize, UC_PROT_READ | UC_PROT_WRITE);
  // The algorithm reads flash as memory but may change it only through the ROM.
  uc_mem_map_ptr(uc_, kFlashBase, kFlashSize, UC_PROT_READ, flash_.data());
  uc_mem_map(uc_, kRomPage, kRomPageSize, UC_PROT_READ | UC_PROT_EXEC);

  std::vector<uint8_t> fill(kRamSize, kRamFill);
  uc_mem_write(uc_, kRamBase, fill.data(), fill.size());
  // ROM filler is "bx lr", so a routine the rig did not intercept still returns.
  std::vector<uint8_t> rom(kRomPageSize);
  for (size_t i = 0; i < rom.size(); i += 2) {
    rom[i] = 0x70;
    rom[i + 1] = 0x47;
  }
  uc_mem_write(uc_, kRomPage, rom.data(), rom.size());

  uc_hook h;
  for (uint32_t entry : {EFM_ROM_INIT_ENTRY, EFM_ROM_ERASE_ENTRY, EFM_ROM_PROGRAM_ENTRY}) {
    const uint32_t at = entry & ~1u;
    uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(rom_hook), this, at, at);
  }
  uc_hook_add(uc_, &h, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(access_hook),
              this, kPeriphBase, 0x4FFFFFFFu);
}

AlgoRig::~AlgoRig() {
  if (uc_) uc_close(uc_);
}

bool AlgoRig::load(const FlmImage& image, uint32_t load_addr, uint32_t stack_size,
                   std::string& error) {
  const FlmSection* code = image.section("PrgCode");
  const FlmSection* data = image.section("PrgData");
  if (!uc_ || !code || !data || data->addr < code->addr || load_addr % 4 != 0) {
    error = "rig: no emulator, PrgCode/PrgData missing or misplaced, or unaligned load address";
    return false;
  }
  // PrgData keeps its distance from PrgCode, as a debugger loads the two as one block.
  const uint32_t span = data->addr + data->size - code->addr;
  const uint32_t guard = align_up(load_addr + span, 8);
  stack_top_ = align_up(guard + kGuardSize + stack_size, 8);
  buffer_ = align_up(stack_top_ + 16, 16);
  if (load_addr < kRamBase || buffer_ + kPageBuffer > kRamBase + kRamSize) {
    error = "rig: image, stack and buffer do not fit in RAM at this address";
    return false;
  }
  code_link_ = code->addr;
  load_addr_ = load_addr;
  static_base_ = load_addr + (data->addr - code->addr);
  stack_size_ = stack_size;
  symbols_ = image.symbols;
  write_mem(load_addr, code->bytes);
  write_mem(static_base_, data->bytes);
  std::vector<uint8_t> fill(stack_top_ - guard, kGuardFill);
  write_mem(guard, fill);
  return true;
}

bool AlgoRig::stack_kept() const {
  std::array<uint8_t, kGuardSize> guard{};
  uc_mem_read(uc_, stack_top_ - stack_size_ - kGuardSize, guard.data(), guard.size());
  return std::all_of(guard.begin(), guard.end(), [](uint8_t b) { return b == kGuardFill; });
}

RigCall AlgoRig::call(std::string_view entry, std::initializer_list<uint32_t> args) {
  RigCall result;
  const auto sym = std::find_if(symbols_.begin(), symbols_.end(),
                                [&](const FlmSymbol& s) { return s.name == entry; });
  if (sym == symbols_.end() || args.size() > 4) {
    result.error = "rig: no entry " + std::string(entry) + " or too many arguments";
    return result;
  }
  events_.clear();
  int r = UC_ARM_REG_R0;
  for (uint32_t a : args) set_reg(uc_, r++, a);
  for (size_t i = 0; i < kCalleeSaved.size(); ++i) set_reg(uc_, kCalleeSaved[i], 0xC0DE0040u + static_cast<uint32_t>(i));
  set_reg(uc_, UC_ARM_REG_R9, static_base_);
  set_reg(uc_, UC_ARM_REG_SP, stack_top_);
  set_reg(uc_, UC_ARM_REG_LR, kReturnTrap | 1u);
  std::array<uint32_t, kCalleeSaved.size()> before{};
  for (size_t i = 0; i < before.size(); ++i) before[i] = reg(uc_, kCalleeSaved[i]);

  const uint32_t start = load_addr_ + (sym->value - code_link_);  // keeps the Thumb bit
  const uc_err err = uc_emu_start(uc_, start | 1u, kReturnTrap, 0, kMaxInstructions);
  const uint32_t pc = reg(uc_, UC_ARM_REG_PC);
  result.returned = err == UC_ERR_OK && pc == kReturnTrap;
  if (!result.returned) {
    char at[16];
    std::snprintf(at, sizeof at, "0x%08x", pc);
    result.error = std::string("rig: ") + uc_strerror(err) + " at pc " + at;
  }
  result.r0 = reg(uc_, UC_ARM_REG_R0);
  result.preserved = reg(uc_, UC_ARM_REG_SP) == stack_top_;
  for (size_t i = 0; i < before.size(); ++i)
    result.preserved = result.preserved && reg(uc_, kCalleeSaved[i]) == before[i];
  return result;
}

void AlgoRig::on_rom(uint64_t address) {
  const uint32_t r0 = reg(uc_, UC_ARM_REG_R0);
  const uint32_t r1 = reg(uc_, UC_ARM_REG_R1);
  const uint32_t r2 = reg(uc_, UC_ARM_REG_R2);
  const uint32_t at = static_cast<uint32_t>(address);
  if (at == (EFM_ROM_INIT_ENTRY & ~1u)) {
    events_.push_back({RigEvent::RomInit, r0, 0, 0});
  } else if (at == (EFM_ROM_ERASE_ENTRY & ~1u)) {
    events_.push_back({RigEvent::RomErase, r0, r1, 0});
    set_reg(uc_, UC_ARM_REG_R0, rom_failure_ ? rom_failure_ : rom_erase(r0, r1));
  } else if (at == (EFM_ROM_PROGRAM_ENTRY & ~1u)) {
    events_.push_back({RigEvent::RomProgram, r0, r1, r2});
    set_reg(uc_, UC_ARM_REG_R0, rom_failure_ ? rom_failure_ : rom_program(r0, r1, r2));
  }
  set_reg(uc_, UC_ARM_REG_PC, reg(uc_, UC_ARM_REG_LR));
}

void AlgoRig::on_access(bool write, uint64_t address, int size, int64_t value) {
  events_.push_back({write ? RigEvent::RegWrite : RigEvent::RegRead, static_cast<uint32_t>(address),
                     static_cast<uint32_t>(size), write ? static_cast<uint32_t>(value) : 0u});
}

uint8_t AlgoRig::rom_erase(uint32_t addr, uint32_t pages) {
  const uint64_t end = uint64_t{addr} + uint64_t{pages} * kRomFlashPage;
  if (addr < kFlashBase || addr % kRomFlashPage != 0 || end > uint64_t{kFlashBase} + kFlashSize)
    return kRomOutOfRange;
  std::fill(flash_.begin() + (addr - kFlashBase), flash_.begin() + (end - kFlashBase), 0xFF);
  return 0;
}

uint8_t AlgoRig::rom_program(uint32_t addr, uint32_t words, uint32_t src) {
  const uint64_t end = uint64_t{addr} + uint64_t{words} * 4;
  if (addr < kFlashBase || addr % 4 != 0 || end > uint64_t{kFlashBase} + kFlashSize)
    return kRomOutOfRange;
  std::vector<uint8_t> data(words * 4u);
  if (uc_mem_read(uc_, src, data.data(), data.size()) != UC_ERR_OK) return kRomOutOfRange;
  // Programming only clears bits; writing over unerased flash shows as corrupted data.
  for (size_t i = 0; i < data.size(); ++i) flash_[addr - kFlashBase + i] &= data[i];
  return 0;
}

void AlgoRig::write_mem(uint32_t addr, std::span<const uint8_t> bytes) {
  uc_mem_write(uc_, addr, bytes.data(), bytes.size());
}

void AlgoRig::write_reg32(uint32_t addr, uint32_t value) {
  const std::array<uint8_t, 4> b = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                                    static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  write_mem(addr, b);
}

uint32_t AlgoRig::read_reg32(uint32_t addr) const {
  std::array<uint8_t, 4> b{};
  uc_mem_read(uc_, addr, b.data(), b.size());
  return b[0] | (b[1] << 8) | (b[2] << 16) | (uint32_t{b[3]} << 24);
}

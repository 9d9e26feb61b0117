/*
 * Lays out RAM for a flash-algorithm image, runs its entries on an emulated core and logs what
 * they do. load must succeed before call, since it sets the addresses, symbols and guard bytes
 * that call and stack_kept use. During a call the emulator calls back into the rig: on_access logs
 * peripheral accesses, while on_rom logs a ROM routine and plays its effect on the flash array.
 * Both append to one event list, so their relative order is kept.
 */
#include "algo_rig.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "chip_core.h"
#include "elf_lines.h"

using sim::chip::RomRoutine;

namespace {

constexpr uint32_t kReturnTrap = 0x04005F00u;  // lr of every call; reaching it ends the run
constexpr uint32_t kGuardSize = 64u;
constexpr uint8_t kGuardFill = 0xCD;
constexpr uint8_t kRamFill = 0xDE;  // leftover RAM decodes as nothing a sane image would run
constexpr uint64_t kMaxInstructions = 200000;
constexpr uint8_t kRomOutOfRange = 2;

constexpr std::array<int, 8> kCalleeSaved = {UC_ARM_REG_R4, UC_ARM_REG_R5, UC_ARM_REG_R6,
                                             UC_ARM_REG_R7, UC_ARM_REG_R8, UC_ARM_REG_R9,
                                             UC_ARM_REG_R10, UC_ARM_REG_R11};

// Needs a power of two for a; align_up(0x2AC, 8) is 0x2B0.
uint32_t align_up(uint32_t v, uint32_t a) { return (v + a - 1) & ~(a - 1); }

void access_hook(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t value,
                 void* user) {
  static_cast<AlgoRig*>(user)->on_access(type == UC_MEM_WRITE, address, size, value);
}

}  // namespace

// Flash starts as 0x00, not as the erased value 0xFF, so a later count of 0xFF bytes shows what
// was erased.
AlgoRig::AlgoRig()
    : core_(std::make_unique<sim::chip::ChipCore>()), flash_(kFlashSize, 0x00), ram_(kRamSize, kRamFill) {
  core_->map_ram(ram_.data(), kRamSize);
  core_->map_memory(kPeriphBase, kPeriphSize);
  // The algorithm reads flash as memory but may change it only through the ROM.
  core_->map_flash(flash_.data(), kFlashSize);
  core_->serve_rom([this](RomRoutine r) { on_rom(r); });
  core_->add_hook(UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(access_hook), this, kPeriphBase,
                  0x4FFFFFFFu);
}

AlgoRig::~AlgoRig() = default;

void AlgoRig::set_debug_image(const std::string& elf_path) { lines_ = std::make_unique<sim::chip::SourceLines>(elf_path); }

bool AlgoRig::load(const FlmImage& image, uint32_t load_addr, uint32_t stack_size,
                   std::string& error) {
  const FlmSection* code = image.section("PrgCode");
  const FlmSection* data = image.section("PrgData");
  // PrgData below PrgCode would make the unsigned distances below wrap.
  if (!core_->ok() || !code || !data || data->addr < code->addr || load_addr % 4 != 0) {
    error = "rig: no emulator, PrgCode/PrgData missing or misplaced, or unaligned load address";
    return false;
  }
  // PrgData keeps its distance from PrgCode, as a debugger loads the two as one block.
  const uint32_t span = data->addr + data->size - code->addr;
  // The order in RAM is image, guard, stack, buffer. With a span of 0x204, a stack of 0x64 and a
  // load at 0x20000000, the guard starts at 0x20000208, the stack top is 0x200002B0 and the buffer
  // is at 0x200002C0.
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
  // The fill covers guard and stack alike, so rounding the stack top up leaves no unfilled gap
  // where stack_kept looks.
  std::vector<uint8_t> fill(stack_top_ - guard, kGuardFill);
  write_mem(guard, fill);
  return true;
}

// Checks the 64 bytes just below the declared stack. The fill is written by load and not renewed
// by call, so damage from one call still shows after later ones.
bool AlgoRig::stack_kept() const {
  std::array<uint8_t, kGuardSize> guard{};
  core_->read(stack_top_ - stack_size_ - kGuardSize, guard.data(), guard.size());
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
  for (uint32_t a : args) core_->set_reg(r++, a);
  // Each register gets its own value, so an entry that swaps two of them is caught too.
  for (size_t i = 0; i < kCalleeSaved.size(); ++i) core_->set_reg(kCalleeSaved[i], 0xC0DE0040u + static_cast<uint32_t>(i));
  core_->set_reg(UC_ARM_REG_R9, static_base_);
  core_->set_reg(UC_ARM_REG_SP, stack_top_);
  // Bit 0 is set so that returning through lr stays in Thumb state; the run stops at the address
  // without it.
  core_->set_reg(UC_ARM_REG_LR, kReturnTrap | 1u);
  // Taken after r9 received the static base, so r9 is compared with that and not with its pattern.
  std::array<uint32_t, kCalleeSaved.size()> before{};
  for (size_t i = 0; i < before.size(); ++i) before[i] = core_->reg(kCalleeSaved[i]);

  const uint32_t start = load_addr_ + (sym->value - code_link_);  // keeps the Thumb bit
  const uc_err err = uc_emu_start(core_->uc(), start | 1u, kReturnTrap, 0, kMaxInstructions);
  const uint32_t pc = core_->reg(UC_ARM_REG_PC);
  // Reaching the instruction limit also ends with UC_ERR_OK, so the pc tells a return from a
  // runaway.
  result.returned = err == UC_ERR_OK && pc == kReturnTrap;
  if (!result.returned && err != UC_ERR_OK) {
    // The fault as the core names it, where the code was linked.
    result.error = "rig: " + sim::chip::ChipCore::fault_summary(sim::chip::ChipCore::fault_of_error(err, pc, pc),
                                                                 lines_.get(), code_link_ - load_addr_);
  } else if (!result.returned) {
    char at[16];
    std::snprintf(at, sizeof at, "0x%08x", pc);
    result.error = "rig: " + std::to_string(kMaxInstructions) + " instructions without returning, at pc " + at;
  }
  result.r0 = core_->reg(UC_ARM_REG_R0);
  result.preserved = core_->reg(UC_ARM_REG_SP) == stack_top_;
  for (size_t i = 0; i < before.size(); ++i)
    result.preserved = result.preserved && core_->reg(kCalleeSaved[i]) == before[i];
  return result;
}

// The ROM's "bx lr" returns from each routine with r0 as set here.
void AlgoRig::on_rom(RomRoutine routine) {
  const uint32_t r0 = core_->arg(0), r1 = core_->arg(1), r2 = core_->arg(2);
  if (routine == RomRoutine::FlashInit) {
    events_.push_back({RigEvent::RomInit, r0, 0, 0});
  } else if (routine == RomRoutine::PageErase) {
    events_.push_back({RigEvent::RomErase, r0, r1, 0});
    // A forced failure is returned without touching the flash; the event above is logged either
    // way.
    core_->set_reg(UC_ARM_REG_R0, rom_failure_ ? rom_failure_ : sim::chip::rom_erase_pages(flash_, r0, r1));
  } else if (routine == RomRoutine::BulkProgram) {
    events_.push_back({RigEvent::RomProgram, r0, r1, r2});
    core_->set_reg(UC_ARM_REG_R0, rom_failure_ ? rom_failure_ : rom_program(r0, r1, r2));
  }
}

void AlgoRig::on_access(bool write, uint64_t address, int size, int64_t value) {
  // The read hook fires before the load, so a read is logged with 0 in place of its value.
  events_.push_back({write ? RigEvent::RegWrite : RigEvent::RegRead, static_cast<uint32_t>(address),
                     static_cast<uint32_t>(size), write ? static_cast<uint32_t>(value) : 0u});
}

uint8_t AlgoRig::rom_program(uint32_t addr, uint32_t words, uint32_t src) {
  std::vector<uint32_t> data(words);
  if (words && !core_->read(src, data.data(), data.size() * 4)) return kRomOutOfRange;
  return sim::chip::rom_program_words(flash_, addr, data);
}

void AlgoRig::write_mem(uint32_t addr, std::span<const uint8_t> bytes) {
  core_->write(addr, bytes.data(), bytes.size());
}

void AlgoRig::write_reg32(uint32_t addr, uint32_t value) {
  const std::array<uint8_t, 4> b = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                                    static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  write_mem(addr, b);
}

uint32_t AlgoRig::read_reg32(uint32_t addr) const {
  std::array<uint8_t, 4> b{};
  core_->read(addr, b.data(), b.size());
  // The top byte is widened first: as an int, a value of 0x80 or more shifted by 24 would reach
  // the sign bit.
  return b[0] | (b[1] << 8) | (b[2] << 16) | (uint32_t{b[3]} << 24);
}

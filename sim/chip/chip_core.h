// The chip's Cortex-M4F in Unicorn, as every emulator of ours sets it up: the memory map of
// chip_memmap.h (flash read and execute only, RAM, the boot ROM with its routines' entry
// points), register windows served by their owner, the ROM routines' calls handed to their
// owner, the emulator's stops named as the core's faults, and the debugger's stops (breakpoints,
// watchpoints, single step, a halt asked from outside). locksim's emulated chip, bootsim's chip
// and the flash-algorithm rig each own one and add what their chip does around it.
#pragma once
#include <unicorn/unicorn.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "chip_boot.h"
#include "chip_efm.h"
#include "chip_memmap.h"
#include "core_faults.h"

namespace sim::chip {

class SourceLines;

constexpr uint32_t kRomBase = 0x04000000u, kRomSize = 0x10000u;
// Memory-mapped peripherals.
constexpr uint32_t kPeriphBase = 0x40000000u, kPeriphSize = 0x00100000u;
// Above the flash: the companion core's window and the flash information area.
constexpr uint32_t kUpperBase = CHIP_FLASH_END, kUpperSize = 0x00200000u;
// The core's private peripheral bus: ITM, SysTick, NVIC, SCB.
constexpr uint32_t kPpbBase = 0xE0000000u, kPpbSize = 0x00100000u;

// The boot ROM's routines that code on the chip calls, at their Thumb entry points.
enum class RomRoutine { FlashInit, PageErase, BulkProgram, SetPermission, RecoveryToBoot, BootPageErase, BootWordProgram };
struct RomEntry {
  RomRoutine routine;
  uint32_t thumb_addr;
};
inline constexpr RomEntry kRomEntries[] = {
    {RomRoutine::FlashInit, EFM_ROM_INIT_ENTRY},          {RomRoutine::PageErase, EFM_ROM_ERASE_ENTRY},
    {RomRoutine::BulkProgram, EFM_ROM_PROGRAM_ENTRY},     {RomRoutine::SetPermission, 0x04005C41u},
    {RomRoutine::RecoveryToBoot, 0x04005B11u},            {RomRoutine::BootPageErase, CHIP_BOOT_ROM_PAGE_ERASE},
    {RomRoutine::BootWordProgram, CHIP_BOOT_ROM_WORD_PROGRAM},
};

// The ROM's flash routines on a flash array at CHIP_FLASH_BASE, with the ROM's result codes: an
// erase fills whole pages with 0xFF, programming only clears bits (so programming unerased flash
// shows as corrupted data). 2 for an address range outside FLASH or misaligned.
uint8_t rom_erase_pages(std::span<uint8_t> flash, uint32_t addr, uint32_t pages);
uint8_t rom_program_words(std::span<uint8_t> flash, uint32_t addr, std::span<const uint32_t> words);

// Why the core stopped for the debugger. The signal numbers are the ones gdb knows.
struct DebugStop {
  enum Kind { None, Halt, Breakpoint, Step, Watch, Fault, Exited };
  Kind kind = None;
  int signal = 0;         // 5 SIGTRAP, 2 SIGINT, 4 SIGILL, 8 SIGFPE, 11 SIGSEGV
  uint32_t address = 0;   // a watchpoint's data address
  char watch_type = 0;    // 'w' write, 'r' read, 'a' access
};

class ChipCore {
 public:
  using RomHandler = std::function<void(RomRoutine)>;

  ChipCore();
  ~ChipCore();
  ChipCore(const ChipCore&) = delete;
  ChipCore& operator=(const ChipCore&) = delete;

  // False once any step of the set-up failed; error() says which.
  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  uc_engine* uc() const { return uc_; }

  // The memory map. The flash is read and execute only to code: it changes through the ROM
  // routines. The ROM holds "bx lr" at each entry point and undefined instructions elsewhere.
  void map_flash(uint8_t* data, uint32_t size);
  void map_ram(uint8_t* data, uint32_t size);
  void map_registers(uint32_t base, uint32_t size, uc_cb_mmio_read_t on_read, uc_cb_mmio_write_t on_write, void* user);
  void map_memory(uint32_t base, uint32_t size);  // plain read-write memory of the emulator's own
  // HANDLER runs when code reaches a ROM entry, before its "bx lr": it reads its arguments
  // (arg) and sets r0 to the routine's result.
  void serve_rom(RomHandler handler);
  // The same handler for an owner whose own code hook sees every instruction: it calls
  // rom_reached at each one in the ROM, so the emulator has one hook less to walk.
  void set_rom_handler(RomHandler handler) { rom_handler_ = std::move(handler); }
  void rom_reached(uint32_t addr);
  void add_hook(int type, void* callback, void* user, uint64_t begin = 1, uint64_t end = 0);

  // Registers (Unicorn's ids) and memory.
  uint32_t reg(int id) const;
  void set_reg(int id, uint32_t v);
  uint32_t arg(unsigned n) const { return reg(UC_ARM_REG_R0 + static_cast<int>(n)); }
  uint32_t core_reg(int n) const;  // r0-r12, sp, lr, pc by number
  bool read(uint32_t addr, void* out, size_t size) const;
  bool write(uint32_t addr, const void* data, size_t size);
  // The ROM's bytes: a model beside the core may keep read-only data for the guest in them.
  uint8_t* rom_data() { return rom_.data(); }
  // The flash and RAM change behind the emulator's back (their bytes are the owner's): before
  // the core runs on once they may have, forget_code drops the code translated from them.
  // With track_code it drops only that of the pages code ran from whose bytes are no longer
  // those it ran (the emulator's flush of everything takes tens of milliseconds, dropping all
  // of the flash and RAM a tenth of one); forget_all_code drops all of it, for bytes that
  // changed while code ran (the owner's own flash routines). track_code follows the memory map.
  void track_code();
  void forget_code();
  void forget_all_code();
  // Host bytes of code at ADDR in the flash, RAM or ROM; null elsewhere. (At every instruction.)
  const uint8_t* code_at(uint32_t addr) const {
    if (addr - CHIP_FLASH_BASE < flash_size_) return flash_ + (addr - CHIP_FLASH_BASE);
    if (addr - CHIP_RAM_BASE < ram_size_) return ram_ + (addr - CHIP_RAM_BASE);
    if (addr - kRomBase < kRomSize) return rom_.data() + (addr - kRomBase);
    return nullptr;
  }
  bool in_flash(uint32_t addr) const { return addr - CHIP_FLASH_BASE < flash_size_; }
  uint32_t flash_size() const { return flash_size_; }

  // The emulator's exception (its own numbering) or an error no hook explained, as the core's
  // fault at PC; INSN_PC is the instruction a data access belongs to.
  static CoreFault fault_of_exception(uint32_t intno, uint32_t pc);
  static CoreFault fault_of_error(uc_err err, uint32_t pc, uint32_t insn_pc);
  // "BusFault (precise data bus error reading 0x50000000) at pc 0x08000124 [store at probe.c:12]":
  // the place from LINES (null: none), which knows the code at PC + LINK_OFFSET (code run
  // elsewhere than it was linked for).
  static std::string fault_summary(const CoreFault& f, SourceLines* lines = nullptr, uint32_t link_offset = 0);
  // gdb's signal for a fault: SIGSEGV for memory, SIGILL for an instruction, SIGFPE for a division.
  static int fault_signal(const CoreFault& f);

  // ---- the debugger's stops ----
  // Whether the owner's code hook must ask should_stop at every instruction (a breakpoint, a
  // step or a halt is pending): one load for a run without them.
  bool debug_armed() const { return armed_.load(std::memory_order_relaxed); }
  // Before the instruction at ADDR: true when the debugger takes the core here (debug_stop()
  // says why); the instruction has not run.
  bool should_stop(uint32_t addr);
  const DebugStop& debug_stop() const { return stop_; }
  void clear_stop() { stop_ = {}; }
  // From any thread: stop at the next instruction with SIGNAL (Ctrl-C's SIGINT, SIGTRAP at
  // reset, a fault's signal once its handler is entered).
  void request_halt(int signal, DebugStop::Kind kind = DebugStop::Halt);
  // Resume: STEP stops again after one instruction.
  void resume(bool step);
  bool add_breakpoint(uint32_t addr);
  bool remove_breakpoint(uint32_t addr);
  // TYPE 'w', 'r' or 'a'; the stop follows the access, before the next instruction.
  bool add_watchpoint(char type, uint32_t addr, uint32_t len);
  bool remove_watchpoint(char type, uint32_t addr, uint32_t len);
  // A data watch that fired: the owner stops the emulator (uc_emu_stop) as for its own stops.
  bool watch_hit() const { return watch_hit_; }

 private:
  struct Watch {
    char type;
    uint32_t addr, len;
    uc_hook hook;
  };
  void check(uc_err err, const char* what);
  void update_armed();
  static void on_rom(uc_engine*, uint64_t addr, uint32_t, void* user);
  static void on_block(uc_engine*, uint64_t addr, uint32_t size, void* user);
  static void on_watch(uc_engine*, uc_mem_type type, uint64_t addr, int size, int64_t, void* user);

  uc_engine* uc_ = nullptr;
  std::string error_;
  std::vector<uint8_t> rom_;
  uint8_t* flash_ = nullptr;
  uint32_t flash_size_ = 0;
  uint8_t* ram_ = nullptr;
  uint32_t ram_size_ = 0;
  RomHandler rom_handler_;
  bool tracking_code_ = false;
  uint32_t page_size_ = 0;
  // What track_code keeps, all allocated at its start (an owner run by a fuzzer sees no
  // allocation per run): the flash, RAM and ROM pages code ran from, and their bytes then.
  struct CodeRegion {
    uint32_t base = 0, size = 0;
    const uint8_t* bytes = nullptr;
    std::vector<uint8_t> ran;      // the bytes of each page as code first ran from it
    std::vector<bool> seen;        // per page
  };
  CodeRegion* region_of(uint32_t addr);
  std::array<CodeRegion, 3> code_regions_;
  std::vector<uint32_t> code_pages_;  // page addresses, in the order code reached them

  std::atomic<bool> armed_{false};
  std::atomic<int> halt_signal_{0};
  DebugStop::Kind halt_kind_ = DebugStop::Halt;
  std::vector<uint32_t> breakpoints_;
  std::vector<Watch> watches_;
  bool stepping_ = false;
  unsigned step_count_ = 0;
  bool watch_hit_ = false;
  DebugStop stop_;
  bool resuming_ = false;
};

}  // namespace sim::chip

// Runs the entries of a flash-algorithm image the way a debugger does, on an emulated Cortex-M4:
// PrgCode and PrgData copied to a RAM address of the test's choosing, arguments in r0..r3, a
// stack, the static base in r9 and a return address that ends the run. The chip's boot-ROM
// flash routines are played by the rig over a host-side flash array, and every access the
// algorithm makes to the peripheral region is recorded.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "chip_memmap.h"
#include "flm_image.h"

namespace sim::chip {
class ChipCore;
class SourceLines;
enum class RomRoutine;
}

struct RigEvent {
  enum Kind { RegRead, RegWrite, RomInit, RomErase, RomProgram };
  Kind kind;
  uint32_t a;  // register address, or the ROM routine's first argument
  uint32_t b;  // access width in bytes, or the second argument
  uint32_t c;  // value written, or the third argument
  bool operator==(const RigEvent&) const = default;
};

struct RigCall {
  bool returned = false;  // reached the return address
  bool preserved = false;  // r4..r11 and sp as before the call
  uint32_t r0 = 0;
  std::string error;
};

class AlgoRig {
 public:
  static constexpr uint32_t kRamBase = CHIP_RAM_BASE;
  static constexpr uint32_t kRamSize = 0x10000u;
  static constexpr uint32_t kFlashBase = CHIP_FLASH_BASE;
  static constexpr uint32_t kFlashSize = CHIP_DRIVER_FLASH_SIZE;  // the part the algorithm serves
  static constexpr uint32_t kPeriphBase = 0x40000000u;
  static constexpr uint32_t kPeriphSize = 0x10000u;
  static constexpr uint32_t kPageBuffer = 4096u;

  AlgoRig();
  ~AlgoRig();
  AlgoRig(const AlgoRig&) = delete;
  AlgoRig& operator=(const AlgoRig&) = delete;

  // Places the image at load_addr (word-aligned, in RAM) with stack_size bytes of stack and a
  // page buffer behind it.
  bool load(const FlmImage& image, uint32_t load_addr, uint32_t stack_size, std::string& error);

  // A call that faults names the function and source line from this ELF (the image's own).
  void set_debug_image(const std::string& elf_path);

  // Calls an entry by symbol name; the event log restarts with each call.
  RigCall call(std::string_view entry, std::initializer_list<uint32_t> args);

  const std::vector<RigEvent>& events() const { return events_; }
  std::span<uint8_t> flash() { return flash_; }
  uint32_t page_buffer() const { return buffer_; }
  uint32_t static_base() const { return static_base_; }
  // Nothing was written below the stack the image declares.
  bool stack_kept() const;

  // Result the ROM erase and program routines give from now on; non-zero fails without acting.
  void set_rom_failure(uint8_t result) { rom_failure_ = result; }
  void write_mem(uint32_t addr, std::span<const uint8_t> bytes);
  void write_reg32(uint32_t addr, uint32_t value);
  uint32_t read_reg32(uint32_t addr) const;

  // Callback of the emulator; public only for the C hook.
  void on_access(bool write, uint64_t address, int size, int64_t value);

 private:
  void on_rom(sim::chip::RomRoutine routine);
  uint8_t rom_program(uint32_t addr, uint32_t words, uint32_t src);

  std::unique_ptr<sim::chip::ChipCore> core_;
  std::unique_ptr<sim::chip::SourceLines> lines_;
  std::vector<uint8_t> flash_;
  std::vector<uint8_t> ram_;
  std::vector<RigEvent> events_;
  std::vector<FlmSymbol> symbols_;
  uint32_t code_link_ = 0;
  uint32_t load_addr_ = 0;
  uint32_t static_base_ = 0;
  uint32_t stack_top_ = 0;
  uint32_t stack_size_ = 0;
  uint32_t buffer_ = 0;
  uint8_t rom_failure_ = 0;
};

// The lock's chip emulated at instruction level: a Cortex-M4F (Unicorn) running the image the
// board's flash holds, with the core's exception model, the boot ROM's flash entry points and
// the board's peripherals at register level. Time is the executed cycles at the configured
// clock; WFI and polling loops let the board run to its next event at once.
#pragma once
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace sim {
class Board;
}
namespace sim::chip {
class ChipCore;
class CycleProfile;
class SourceLines;
}

namespace sim::target {

struct ChipStats {
  uint64_t instructions = 0;  // executed, every boot
  uint64_t exceptions = 0;    // exception entries
  uint64_t faults = 0;        // faults the core detected (each one a trace line)
  uint64_t lockups = 0;
  uint64_t wfi = 0;           // WFI instructions executed
  uint64_t deep_sleeps = 0;   // of which with SLEEPDEEP set
  uint64_t skips = 0;         // times an idle loop let the board run to its next event
  uint64_t it_deferrals = 0;  // instructions of an IT block an interrupt waited for
};

class Core;

// A debugger on the chip. Called on the board's firmware thread, where the core runs.
class ChipDebugger {
 public:
  virtual ~ChipDebugger() = default;
  // A boot's core is ready to run (its breakpoints go in now) or gone (reset, power cut).
  virtual void core_started(chip::ChipCore& core) = 0;
  virtual void core_gone() = 0;
  // The core stopped for the debugger (core.debug_stop() says why); returning resumes it.
  virtual void halted(chip::ChipCore& core) = 0;
};

// What a model beside the core (the radio kit answering at its entry points) may do with it
// during one life of the chip: on the firmware thread, between instructions.
class CoreAccess {
 public:
  virtual ~CoreAccess() = default;
  virtual uint32_t read_reg(int uc_reg) = 0;  // UC_ARM_REG_*
  virtual void write_reg(int uc_reg, uint32_t value) = 0;
  virtual bool read(uint32_t addr, void* out, size_t n) = 0;
  virtual bool write(uint32_t addr, const void* in, size_t n) = 0;
  // Runs the guest function at FN with up to four word arguments as a call made at this point:
  // the caller-saved registers are the guest's to use, interrupts are taken as they fall; r0
  // when it returns.
  virtual uint32_t call(uint32_t fn, std::initializer_list<uint32_t> args) = 0;
  // Device interrupt IRQ enters HANDLER: the interrupt of a library the image's table does not
  // bind (the core's own entry and return around it).
  virtual void bind_irq(unsigned irq, uint32_t handler) = 0;
  // Scratch memory of the model, read-only to guest code: KIT_AREA_SIZE bytes at kit_area().
  static constexpr uint32_t kKitAreaSize = 0x1000;
  virtual uint32_t kit_area() const = 0;
};

// A model's hooks into the core, kept across the chip's lives.
class CoreHooks {
 public:
  virtual ~CoreHooks() = default;
  // A new life, before the reset vector runs: the model's ROM area may be written, its
  // interrupts bound; nothing executes yet.
  virtual void boot(CoreAccess&) {}
  virtual std::vector<uint32_t> callouts() const = 0;  // code addresses (Thumb bit ignored)
  // The core reached ADDR, before executing it; the hook moves the PC on (as a return would).
  virtual void call_out(CoreAccess& core, uint32_t addr) = 0;
  virtual uint64_t irq_lines() { return 0; }  // device interrupt lines the model holds raised
};

class TargetChip {
 public:
  // Becomes the board's core: every power-on and reset of BOARD boots the flash on this chip.
  explicit TargetChip(Board& board);
  ~TargetChip();
  TargetChip(const TargetChip&) = delete;
  TargetChip& operator=(const TargetChip&) = delete;

  const ChipStats& stats() const { return stats_; }
  // The last fault line of this boot (empty if the core has not faulted since its reset).
  const std::string& fault() const { return fault_; }
  // Fault reports name the function and source line from this ELF's symbols and line table.
  void set_debug_image(const std::string& elf_path);
  // A debugger takes the core: halted at its first boot's reset vector, then at each of its
  // stops and each fault. Null: none.
  void set_debugger(ChipDebugger* debugger) { debugger_ = debugger; }
  // Every instruction executed is counted into PROFILE (null: none).
  void set_profile(chip::CycleProfile* profile) { profile_ = profile; }
  // The model served at the image's entry points from the next boot on (null: none).
  void set_hooks(std::unique_ptr<CoreHooks> hooks) { hooks_ = std::move(hooks); }
  CoreHooks* hooks() const { return hooks_.get(); }

 private:
  friend class Core;
  void boot();

  Board& board_;
  ChipStats stats_;
  std::string fault_;
  std::unique_ptr<chip::SourceLines> lines_;
  std::unique_ptr<CoreHooks> hooks_;
  ChipDebugger* debugger_ = nullptr;
  chip::CycleProfile* profile_ = nullptr;
  bool booted_ = false;  // the debugger's halt at reset is the first boot's
};

// Writes the loadable segments of an ELF image into the board's flash, as a debugger's download
// does. False with a reason when the file is unreadable or a segment falls outside the flash.
bool flash_elf(Board& board, const std::string& path, std::string* error);

// Whether the flash starts with a vector table this chip can boot: an initial stack pointer in
// RAM and a reset vector in the flash. False with a sentence saying what is there instead.
bool flash_bootable(Board& board, std::string* error);

// The emulated chip as locksim runs it: IMAGE (an ELF file) and, unless NO_ENGINE, the matching
// library's image are downloaded into the flash first; IMAGE "flash" runs the flash as it is.
// Refused (null, with the reason) when the flash then holds no image the chip can boot.
// The radio kit answers at the entry points named in SYMBOLS (an ELF file; default IMAGE); with
// "flash" and no SYMBOLS the chip has no radio and WARNING says so.
std::unique_ptr<TargetChip> attach_target(Board& board, const std::string& image, bool no_engine, std::string* error,
                                          const std::string& symbols = {}, std::string* warning = nullptr);
// Where the build puts the matching library's image for the chip.
std::string default_engine_image();

}  // namespace sim::target

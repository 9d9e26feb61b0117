// The lock's chip emulated at instruction level: a Cortex-M4F (Unicorn) running the image the
// board's flash holds, with the core's exception model, the boot ROM's flash entry points and
// the board's peripherals at register level. Time is the executed cycles at the configured
// clock; WFI and polling loops let the board run to its next event at once.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

namespace sim {
class Board;
}

namespace sim::target {

struct ChipStats {
  uint64_t instructions = 0;  // executed, every boot
  uint64_t exceptions = 0;    // exception entries
  uint64_t wfi = 0;           // WFI instructions executed
  uint64_t deep_sleeps = 0;   // of which with SLEEPDEEP set
  uint64_t skips = 0;         // times an idle loop let the board run to its next event
};

class Core;

class TargetChip {
 public:
  // Becomes the board's core: every power-on and reset of BOARD boots the flash on this chip.
  explicit TargetChip(Board& board);
  ~TargetChip();
  TargetChip(const TargetChip&) = delete;
  TargetChip& operator=(const TargetChip&) = delete;

  const ChipStats& stats() const { return stats_; }
  // Why the last boot stopped executing instructions, if a fault ended it (empty otherwise).
  const std::string& fault() const { return fault_; }

 private:
  friend class Core;
  void boot();

  Board& board_;
  ChipStats stats_;
  std::string fault_;
};

// Writes the loadable segments of an ELF image into the board's flash, as a debugger's download
// does. False with a reason when the file is unreadable or a segment falls outside the flash.
bool flash_elf(Board& board, const std::string& path, std::string* error);

// The emulated chip as locksim runs it: IMAGE (an ELF file) and, unless NO_ENGINE, the matching
// library's image are downloaded into the flash first; IMAGE "flash" runs the flash as it is.
std::unique_ptr<TargetChip> attach_target(Board& board, const std::string& image, bool no_engine, std::string* error);
// Where the build puts the matching library's image for the chip.
std::string default_engine_image();

}  // namespace sim::target

// A cycle profile of the emulated core in callgrind's format (callgrind_annotate and KCachegrind
// read it): executed instructions and cycles per source line and function, and per call edge
// with the callee's inclusive cost. Calls are BL and BLX, returns the arrival at a caller's
// return address, and a branch to another function's first instruction is a tail call: the
// caller's call now reaches that function, as a debugger's backtrace shows it. Each exception's
// handler is a root of its own, its instructions not counted into the code it interrupted. The core's cycle model takes one cycle per instruction, so the
// two events agree; both are written so a finer model changes only the counting.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "chip_memmap.h"

namespace sim::chip {

class SourceLines;

class CycleProfile {
 public:
  // Functions and lines from the ELF at ELF_PATH (none: named by address).
  explicit CycleProfile(const std::string& elf_path);
  ~CycleProfile();

  // Each instruction before it runs: its address, length and first bytes.
  void instruction(uint32_t pc, unsigned size, const uint8_t* code) {
    Level& l = levels_.back();
    if (l.frames.empty() || pending_call_) {
      enter_frame(l, pc);
    } else if (pc == l.frames.back().ret) {
      leave_frame(l);
    } else if (pc != l.next_pc && pc - CHIP_FLASH_BASE < CHIP_FLASH_SIZE &&
               entries_[(pc - CHIP_FLASH_BASE) >> 1] && pc != l.frames.back().entry) {
      tail_call(l, pc);
    }
    l.next_pc = pc + size;
    l.total++;
    total_++;
    if (pc - CHIP_FLASH_BASE < CHIP_FLASH_SIZE) flash_counts_[(pc - CHIP_FLASH_BASE) >> 1]++;
    else other_counts_[pc]++;
    if (code) note_call(pc, size, code);
  }
  // The core took an exception (the next instruction is its handler's first) or returned from one.
  void exception_entry() { levels_.emplace_back(); }
  void exception_return();
  // A reset: whatever ran is done.
  void reset();

  uint64_t instructions() const { return total_; }
  // Writes the profile. False with a reason.
  bool write(const std::string& path, const std::string& command, std::string* error);

 private:
  struct Frame {
    uint32_t entry;      // the function's first instruction run
    uint32_t ret;        // the caller's return address (never an instruction for a root)
    uint32_t call_site;  // the call instruction
    uint64_t start;      // the level's count when it was entered
  };
  struct Level {
    uint64_t total = 0;
    uint32_t next_pc = 0;  // where the last instruction falls through to
    std::vector<Frame> frames;
  };
  struct Edge {
    uint64_t calls = 0, inclusive = 0;
  };
  void note_call(uint32_t pc, unsigned size, const uint8_t* code) {
    const uint16_t hw1 = static_cast<uint16_t>(code[0] | code[1] << 8);
    if (size == 4) {
      const uint16_t hw2 = static_cast<uint16_t>(code[2] | code[3] << 8);
      if ((hw1 & 0xF800) == 0xF000 && (hw2 & 0xC000) == 0xC000) pending_call_ = pc, pending_ret_ = pc + 4;  // BL, BLX imm
    } else if ((hw1 & 0xFF87) == 0x4780) {
      pending_call_ = pc, pending_ret_ = pc + 2;  // BLX register
    }
  }
  void enter_frame(Level& l, uint32_t pc);
  void leave_frame(Level& l);
  void tail_call(Level& l, uint32_t pc);

  std::unique_ptr<SourceLines> lines_;
  std::vector<bool> entries_;  // per halfword of the flash: a function starts there
  std::vector<Level> levels_;
  uint32_t pending_call_ = 0, pending_ret_ = 0;
  uint64_t total_ = 0;
  std::vector<uint64_t> flash_counts_;  // per halfword of the flash
  std::unordered_map<uint32_t, uint64_t> other_counts_;
  std::map<std::pair<uint32_t, uint32_t>, Edge> edges_;  // (call site, callee entry)
};

}  // namespace sim::chip

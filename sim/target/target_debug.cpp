// The GDB server on locksim's emulated chip, and the hand-over between core and debugger.
#include "target_debug.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>

#include "board.h"
#include "scenario.h"

namespace sim::target {

TargetDebugger::TargetDebugger(Board& board, TargetChip& chip, Runner runner)
    : board_(board), chip_(chip), runner_(std::move(runner)), server_(*this) {
  chip_.set_debugger(this);
}

TargetDebugger::~TargetDebugger() { chip_.set_debugger(nullptr); }

void TargetDebugger::core_started(chip::ChipCore& core) {
  core_ = &core;
  server_.set_core(&core);
}

void TargetDebugger::core_gone() {
  server_.set_core(nullptr);
  core_ = nullptr;
}

// On the firmware thread: the board stops at this instant and the controller gets the turn;
// when it hands the turn back the core goes on.
void TargetDebugger::halted(chip::ChipCore&) {
  halted_ = true;
  board_.request_stop();
  board_.delay_ns(0);
}

void TargetDebugger::run_for(Board& board, double seconds) {
  const uint64_t until = board.now_ns() + static_cast<uint64_t>(seconds * 1e9 + 0.5);
  for (;;) {
    runner_(board, static_cast<double>(until - std::min(until, board.now_ns())) / 1e9);
    if (!halted_) return;
    halted_ = false;
    if (in_monitor_) {  // a monitor command's run: a breakpoint on the way is passed over
      if (core_) core_->resume(false);
      continue;
    }
    if (server_.halted() == chip::GdbServer::Resume::Kill) {
      std::fflush(nullptr);
      std::cerr << "locksim: killed by the debugger\n";
      std::_Exit(1);
    }
  }
}

bool TargetDebugger::flash_erase(uint32_t addr, uint32_t len) {
  for (uint32_t a = addr & ~(CHIP_FLASH_PAGE_SIZE - 1); a < addr + len; a += CHIP_FLASH_PAGE_SIZE)
    if (!board_.flash().erase_page(a)) return false;
  return true;
}

// As the ROM programs: word by word, only clearing bits; bytes around a partial word are 0xFF.
bool TargetDebugger::flash_program(uint32_t addr, std::span<const uint8_t> bytes) {
  for (size_t i = 0; i < bytes.size();) {
    const uint32_t a = static_cast<uint32_t>(addr + i), word_addr = a & ~3u;
    uint32_t w = 0xFFFFFFFFu;
    for (uint32_t b = a - word_addr; b < 4 && i < bytes.size(); b++, i++)
      w &= ~(0xFFu << (8 * b)) | (uint32_t{bytes[i]} << (8 * b));
    if (!board_.flash().program_word(word_addr, w)) return false;
  }
  return true;
}

// Script lines through the script's own parser; "trace [N]" shows the last N trace lines.
std::string TargetDebugger::monitor(const std::string& command) {
  std::istringstream words(command);
  std::string first;
  words >> first;
  if (first == "trace") {
    size_t n = 20;
    words >> n;
    const Trace& t = board_.trace();
    std::string out;
    for (size_t i = std::max(t.first_kept(), t.count() > n ? t.count() - n : 0); i < t.count(); i++) out += t.line(i) + "\n";
    return out;
  }
  std::ostringstream out;
  Scenario lines(board_, out, [this](Board& b, double s) { run_for(b, s); });
  lines.set_story(&out);
  std::istringstream in(command);
  in_monitor_ = true;
  if (lines.load(in, "monitor") && !lines.run()) out << "monitor: " << command << ": failed\n";
  in_monitor_ = false;
  return out.str();
}

}  // namespace sim::target

#include "machine.h"

#include "flash_map.h"

namespace fuzzrig {

namespace {
bool g_keep = false;
Outcome g_start, g_last;
}  // namespace

void keep_outcomes() { g_keep = true; }
const Outcome& last_outcome() { return g_last; }
const Outcome& start_outcome() { return g_start; }

Machine::Machine(sim::Board& board) : board_(board), snapshot_(board) {
  ram_.save();
  if (g_keep) g_start = outcome();
}

Outcome Machine::outcome() const {
  constexpr size_t kLock = RADIO_KIT_BOND_COPY_ADDR - CHIP_FLASH_BASE;
  const uint8_t* flash = board_.flash().data();
  return Outcome{board_.trace().lines(), hash_bytes(flash, kLock), hash_bytes(flash + kLock, sim::SimFlash::kSize - kLock),
                 ram_.digest()};
}

void Machine::input_done() {
  if (g_keep) g_last = outcome();
  ram_.restore();
  snapshot_.restore(board_);
}

}  // namespace fuzzrig

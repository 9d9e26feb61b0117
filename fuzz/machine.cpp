/*
 * Copies firmware RAM and board once at construction and rewinds both after each input, recording
 * outcomes only if asked.
 */
#include "machine.h"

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
  // Stays empty unless keep_outcomes() was called before construction.
  if (g_keep) g_start = outcome();
}

Outcome Machine::outcome() const {
  return Outcome{board_.trace().lines(), hash_bytes(board_.flash().data(), sim::SimFlash::kSize), ram_.digest()};
}

void Machine::input_done() {
  // Must precede the restores, which undo what it records.
  if (g_keep) g_last = outcome();
  ram_.restore();
  snapshot_.restore(board_);
}

}  // namespace fuzzrig

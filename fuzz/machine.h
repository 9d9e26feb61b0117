// A rig's machine at its starting point: the simulated board and the firmware's RAM, copied once
// after the start-up and put back before every input, in place of a start-up per input.
//
// The firmware is linked into the rig and runs on the rig's thread, called by it; there is no
// firmware thread (sim::Board's, which a booted image would run on). A copy taken between two
// calls, when the lock task has taken every queued event and returned, is a consistent point:
// nothing of the firmware is on any stack, no interrupt handler runs, and what is left is RAM,
// flash and the board's models. That is all the copy holds, and all it has to.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "board.h"
#include "board_snapshot.h"
#include "firmware_ram.h"

namespace fuzzrig {

// What an input did, for the rigs' tests: the board's trace since the machine was put back, and
// digests of the flash and the firmware's RAM after it.
struct Outcome {
  std::vector<std::string> trace;
  uint64_t flash = 0;
  uint64_t ram = 0;
};

class Machine {
 public:
  explicit Machine(sim::Board& board) : board_(board), snapshot_(board) { ram_.save(); }
  void restore() {
    ram_.restore();
    snapshot_.restore(board_);
  }
  Outcome outcome() const;

 private:
  sim::Board& board_;
  FirmwareRam ram_;
  sim::BoardSnapshot snapshot_;
};

}  // namespace fuzzrig

// A rig's machine at its starting point: the simulated board and the firmware's RAM, copied once
// after the start-up and put back after every input, in place of a start-up per input. (After
// it, not before: what the input allocated, its trace for one, is freed while the fuzzer counts,
// which otherwise takes the difference for a leak and looks for it at every input.)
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

// Tests of the rigs: from now on the outcome of each input is kept before the machine is put
// back; last_outcome() is the latest, start_outcome() the machine as the rig started it.
void keep_outcomes();
const Outcome& last_outcome();
const Outcome& start_outcome();

class Machine {
 public:
  explicit Machine(sim::Board& board);
  // The input has ended (however it did): keeps its outcome if asked, and puts the machine back.
  void input_done();

 private:
  Outcome outcome() const;

  sim::Board& board_;
  FirmwareRam ram_;
  sim::BoardSnapshot snapshot_;
};

}  // namespace fuzzrig

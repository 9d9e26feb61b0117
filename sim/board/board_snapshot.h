// The whole simulated board at one moment, and putting it back: the virtual clock and the event
// queue, the registers and the state their models keep beside them, the interrupt controller,
// timers, pins, serial line, radio kit and random source, the flash and the trace. A fuzz rig
// takes one after the start-up and puts it back before every input instead of starting again.
//
// Only a board whose firmware does not run on a thread of its own can be copied: that thread's
// stack and registers are part of the machine and are not copied. Firmware linked into the
// caller and driven from its thread has, between two calls, nothing on any stack; its RAM (the
// firmware's data) is the caller's to copy. Not part of it: the board's own central (rigs bring
// their own end of the link) and flash written through SimFlash::data() (an emulated core).
#pragma once
#include <cstdint>
#include <queue>
#include <random>
#include <vector>

#include "board.h"

namespace sim {

class BoardSnapshot {
 public:
  // Takes it; the flash keeps track of what changes from here, so put back only the latest
  // snapshot of a board. Aborts when the firmware runs on its own thread.
  explicit BoardSnapshot(Board& board);
  void restore(Board& board) const;

 private:
  void restore_registers(Board& board) const;
  struct Bytes {
    void* at;
    std::vector<uint8_t> bytes;
  };

  // The board's own fields, as Board declares them.
  uint64_t now_ns_, deadline_ns_, poll_until_ns_;
  bool stopped_early_;
  uint64_t seq_;
  decltype(Board::events_) events_;
  bool sleeping_, wake_pending_;
  int64_t clock_offset_s_;
  uint32_t ips_clock_hz_, sys_clock_hz_;
  std::vector<uintptr_t> engine_table_;
  std::vector<Board::KeptState> kept_state_;
  bool restart_pending_, in_bootloader_;
  unsigned boots_;

  // The models.
  Trace trace_;
  RegFile regs_;
  std::vector<Bytes> kept_bytes_;  // what kept_state_ points to, as it was
  SimFlash::Copy flash_;
  Nvic nvic_;
  PeriodicTimers timers_;
  Gpio gpio_;
  UartLine uart_;
  RadioKit kit_;
  std::mt19937 rng_;
};

}  // namespace sim

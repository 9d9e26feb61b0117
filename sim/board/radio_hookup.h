// The radio around the chip: the radio kit the firmware's BLE stack talks to, the board's own
// centrals for scripts and tests, and the radio's random source, seeded so that traces repeat.
#pragma once
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "sim_kit.h"

namespace sim {

class Board;
class Central;

class RadioHookup {
 public:
  RadioHookup(Board& board, uint32_t seed);
  ~RadioHookup();
  RadioHookup(const RadioHookup&) = delete;
  RadioHookup& operator=(const RadioHookup&) = delete;

  RadioKit& kit() { return kit_; }
  // The board's central the script commands use: the first one unless select_central chose
  // another. Each keeps its own address and the bond it made.
  Central& central() { return *centrals_[current_]; }
  void select_central(const BleAddress& address);
  // The board's central: connect, disconnect and a write command to the receive
  // characteristic, queued for the lock's next interrupt.
  void connect();
  void disconnect();
  void write(const std::vector<uint8_t>& bytes);
  // The radio's random source. Each power-up seeds it afresh from the board's seed and the count
  // of earlier power-ups the chip keeps in its flash, taken at the first draw: a run repeats, yet
  // no two power-ups of one chip draw the same numbers (tokens, keys, challenges).
  uint32_t random32();
  void chip_reset() {  // the firmware is gone: the link drops
    kit_.chip_reset();
    seeded_ = false;
  }

 private:
  friend class BoardSnapshot;
  RadioKit kit_;
  Board& board_;
  std::vector<std::unique_ptr<Central>> centrals_;  // after the kit: they leave the kit when they go
  size_t current_ = 0;
  uint32_t seed_;
  bool seeded_ = false;
  std::mt19937 rng_;
  // The latest seeding and the source it gave: a fuzz rig's every input is the same power-up,
  // and seeding from the mixed seed costs more than copying the source.
  uint32_t seeded_after_ = 0;
  std::unique_ptr<std::mt19937> seeded_rng_;
};

}  // namespace sim

// The radio around the chip: the radio kit the firmware's BLE stack talks to, the board's own
// central for scripts and tests, and the radio's random source, seeded so that traces repeat.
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
  Central& central() { return *central_; }
  // The board's central: connect, disconnect and a write command to the receive
  // characteristic, queued for the lock's next interrupt.
  void connect();
  void disconnect();
  void write(const std::vector<uint8_t>& bytes);
  uint32_t random32() { return static_cast<uint32_t>(rng_()); }
  void chip_reset() { kit_.chip_reset(); }  // the firmware is gone: the link drops

 private:
  friend class BoardSnapshot;
  RadioKit kit_;
  std::unique_ptr<Central> central_;  // after the kit: it leaves the kit when it goes
  std::mt19937 rng_;
};

}  // namespace sim

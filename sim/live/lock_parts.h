// What a person looking at the lock sees, part by part: the LEDs' brightness as the LED engine
// drives them, the latch, the beeper, the radio, asleep or awake, the UART line, and the inputs
// set from outside. Built from the trace and the board's pins, on the controller thread.
#pragma once
#include <cstdint>
#include <deque>
#include <string>

#include <nlohmann/json.hpp>

namespace sim {
class Board;
}

namespace live {

class LockParts {
 public:
  // Brightness is the lit share of this much virtual time: two periods of the engine's PWM.
  static constexpr uint64_t kBrightnessWindowNs = 40'000'000;
  // One motor cycle at the build's default timings (forward, shaft held, back), and how long a
  // beep and a burst on the UART line are shown.
  static constexpr uint64_t kLatchOpenNs = 1'312'000'000;
  static constexpr uint64_t kBeepNs = 150'000'000;
  static constexpr uint64_t kUartActiveNs = 200'000'000;

  explicit LockParts(sim::Board& board);
  void line(const std::string& event);  // every trace line's event, as it comes
  void set_powered(bool on) { powered_ = on; }
  bool powered() const { return powered_; }
  // {"t": seconds, "parts": {"latch": {"state": "opening"}, ...}}; keys as the panel's data-part.
  nlohmann::json snapshot();
  // The battery reading below which the build's default configuration counts it as low.
  static uint16_t low_battery_reading();

 private:
  struct Led {
    bool lit = false;
    std::deque<std::pair<uint64_t, bool>> toggles;  // within the window
    double brightness(uint64_t now) const;
  };
  sim::Board& board_;
  bool powered_ = true;
  Led leds_[3];  // red, green, blue
  uint64_t unlock_at_ = UINT64_MAX;
  uint64_t beep_until_ = 0;
  int beeps_ = 0;
  bool asleep_ = false;
  bool bonded_ = false;
  uint64_t tx_bytes_ = 0, tx_at_ = UINT64_MAX;
  uint64_t rx_seen_ = 0, rx_at_ = UINT64_MAX;
};

}  // namespace live

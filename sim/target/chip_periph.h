// Register models of the chip's peripherals that only the target port drives (the host port
// reaches the board through its hardware interface instead): the two periodic timers, the edge
// ports with the lock board's wiring, the ADC, the watchdog and the sleep configuration of the
// clock module. Installed into the board's register file at every boot of the emulated chip; the
// addresses and bits are the board's own (chip_reg_map.h).
#pragma once
#include <cstdint>
#include <functional>

namespace sim {
class Board;
}

namespace sim::target {

class ChipPeripherals {
 public:
  explicit ChipPeripherals(Board& board) : board_(board) {}

  void install();
  // Device interrupt lines that are up now (timer flags and edge-port flags with their enables).
  uint64_t irq_lines();
  // Board inputs reach the edge-port pins; edges and levels set the pins' flags.
  void sample_inputs();
  // The clock module's sleep configuration: with STOP set, a WFI with SLEEPDEEP halts the
  // high-speed oscillators, so the periodic timers stop until a wake-up interrupt ends the sleep.
  bool stop_mode() const;
  void halt_timers(bool halted);  // the high-speed clock stops and starts again
  // Every completed feed sequence of the watchdog.
  std::function<void()> on_watchdog_feed;

 private:
  void pit_control(int timer, uint32_t stored, uint32_t written);
  void outputs_changed();
  void beep_edge(bool high);
  uint8_t input_level(unsigned port) const;
  uint32_t level_requests(unsigned port) const;

  Board& board_;
  uint32_t pit_period_us_[2] = {0, 0};  // 0: stopped
  bool pit_halted_ = false;
  uint8_t last_input_[5] = {};
  uint8_t last_output_[5] = {};
  bool watchdog_armed_ = false;
  uint64_t adc_done_ns_ = 0;
  uint64_t pie_mask_ = 0;  // timer interrupts enabled in their control registers
  uint64_t port_lines_ = 0;
  bool port_lines_dirty_ = true;
  uint32_t inputs_ = ~0u;  // input pins of ports 0 and 2 at the last sample
  unsigned beeps_ = 0;
  uint64_t beep_generation_ = 0;
};

}  // namespace sim::target

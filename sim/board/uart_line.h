// The host serial line at the board's edge: bytes from the host arrive at line rate, each one
// the firmware sends takes its byte time on the wire. What the firmware sends becomes trace
// lines: text as "log" lines, the bytes of one bracketed send as one "uart-tx" line.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "chip_irq.h"

namespace sim {

class Board;

class UartLine {
 public:
  static constexpr unsigned kIrq = SCI2_IRQn;

  explicit UartLine(Board& board) : board_(board) {}
  void reset();      // chip reset: receive interrupt off, nothing received, no send open
  void line_idle();  // power cut: nothing more arrives or leaves, from now on

  // Host side
  void receive(const std::vector<uint8_t>& bytes);  // at line rate from now on
  void on_tx(std::function<void(uint8_t)> fn) { tx_listeners_.push_back(std::move(fn)); }
  uint32_t baud() const { return baud_; }
  uint64_t bytes_received() const { return rx_count_; }  // bytes from the host that reached the chip, for a view of the line

  // Serial controller side
  void set_divider(uint32_t sbr);  // baud = peripheral clock / (16 sbr)
  void rx_irq_enable(bool on) { rx_irq_ = on; }
  bool rx_full() const { return rx_full_; }
  uint8_t rx_take();
  bool tx_empty() const;
  uint64_t tx_empty_at() const { return tx_shift_start_; }
  bool tx_complete() const;
  void tx(uint8_t byte);
  void send_mark(bool begin);  // brackets the bytes of one send operation of the platform
  void flush_log_line();       // text sent without its line end yet goes to the trace now

 private:
  void byte_arrives(uint8_t byte);

  Board& board_;
  uint32_t baud_ = 57600;
  bool rx_irq_ = false;
  bool rx_full_ = false;
  uint8_t rx_byte_ = 0;
  uint64_t rx_line_free_ = 0;
  uint64_t rx_count_ = 0;
  uint64_t tx_shift_start_ = 0;
  uint64_t tx_free_ = 0;
  bool in_send_ = false;
  std::vector<uint8_t> send_bytes_;
  std::string log_line_;
  std::vector<std::function<void(uint8_t)>> tx_listeners_;
};

}  // namespace sim

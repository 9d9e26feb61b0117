/*
 * Models a serial line in virtual time. receive() schedules one arrival per byte, and
 * byte_arrives() leaves it in a one-byte register for rx_take(). tx() works out when the
 * transmitter is free again, calls its listeners at once, and gathers bytes into a log line or,
 * between the two send_mark() calls, into a single uart-tx note.
 */
#include "uart_line.h"

#include <algorithm>

#include "board.h"

namespace sim {

namespace {

// Ten bit times a byte: 115200 baud gives 86805 ns.
uint64_t byte_time_ns(uint32_t baud) { return baud ? 10ull * 1000000000ull / baud : 0; }

}  // namespace

void UartLine::reset() {
  rx_irq_ = rx_full_ = false;
  in_send_ = false;
}

void UartLine::line_idle() { rx_line_free_ = tx_free_ = tx_shift_start_ = board_.now_ns(); }

void UartLine::set_divider(uint32_t sbr) {
  if (sbr == 0) return;
  baud_ = static_cast<uint32_t>(board_.ips_clock_hz() / (16ull * sbr));
}

void UartLine::receive(const std::vector<uint8_t>& bytes) {
  const uint64_t bt = byte_time_ns(baud_);
  // A new burst queues behind bytes still arriving, so two calls in a row never overlap on the
  // line.
  uint64_t t = std::max(board_.now_ns(), rx_line_free_);
  auto* power = board_.power();
  for (uint8_t b : bytes) {
    if (power) power->busy(Consumer::Uart, t, t + bt);
    t += bt;
    board_.schedule(t, [this, b] {
      rx_count_++;
      byte_arrives(b);
    });
  }
  rx_line_free_ = t;
}

void UartLine::byte_arrives(uint8_t byte) {
  board_.wake();  // host line activity wakes the board
  rx_byte_ = byte;  // a byte not taken in time is overwritten, as on an overrun
  rx_full_ = true;
  if (rx_irq_) board_.nvic().raise(kIrq);
}

uint8_t UartLine::rx_take() {
  rx_full_ = false;
  return rx_byte_;
}

bool UartLine::tx_empty() const { return board_.now_ns() >= tx_shift_start_; }

bool UartLine::tx_complete() const { return board_.now_ns() >= tx_free_; }

void UartLine::tx(uint8_t byte) {
  const uint64_t start = std::max(board_.now_ns(), tx_free_);
  // Two bytes sent at time 0 with 100 ns each: the second starts at 100, when tx_empty() turns
  // true, and ends at 200, when tx_complete() does.
  tx_shift_start_ = start;
  tx_free_ = start + byte_time_ns(baud_);
  if (auto* p = board_.power()) p->busy(Consumer::Uart, start, tx_free_);
  for (auto& fn : tx_listeners_) fn(byte);
  if (in_send_) {
    send_bytes_.push_back(byte);
  } else if (byte == '\n') {
    flush_log_line();
  } else if (byte != '\r') {
    log_line_.push_back(static_cast<char>(byte));
  }
}

void UartLine::send_mark(bool begin) {
  if (begin) {
    in_send_ = true;
    send_bytes_.clear();
    return;
  }
  in_send_ = false;
  if (!send_bytes_.empty()) board_.note("uart-tx " + Trace::hex(send_bytes_.data(), send_bytes_.size()));
  send_bytes_.clear();
}

void UartLine::flush_log_line() {
  if (log_line_.empty()) return;
  board_.note("log " + log_line_);
  log_line_.clear();
}

}  // namespace sim

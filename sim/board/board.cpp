#include "board.h"

#include <algorithm>
#include <cstdio>

#include "central.h"
#include "chip_boot.h"
#include "cpu_irq.h"

namespace sim {

namespace {

Board* g_current = nullptr;

struct Registered {
  const char* name;
  PeripheralInstaller fn;
};
std::vector<Registered>& registry() {
  static std::vector<Registered> list;
  return list;
}

constexpr unsigned kGpioIrq = 45;  // edge port 0 pin 4: touch and USB detect
constexpr unsigned kUartIrq = 33;
constexpr unsigned kTimerIrq[2] = {3, 4};
constexpr const char* kLedNames[] = {"red", "blue", "green"};

uint64_t byte_time_ns(uint32_t baud) { return baud ? 10ull * 1000000000ull / baud : 0; }

}  // namespace

PeripheralRegistration::PeripheralRegistration(const char* name, PeripheralInstaller fn) {
  registry().push_back({name, fn});
}

Board* Board::current() { return g_current; }

Board::Board(BoardOptions options)
    : options_(std::move(options)), radio_(*this), central_(std::make_unique<Central>(*this)) {
  g_current = this;
  strap_ = options_.strap;
  clock_offset_s_ = options_.clock_unix;
  rng_.seed(options_.random_seed);
  if (!options_.firmware.empty()) image_ = std::make_unique<FirmwareImage>(options_.firmware);
}

Board::~Board() {
  power_cycle();
  if (g_current == this) g_current = nullptr;
}

void Board::chip_reset() {
  regs_.clear();
  nvic_enabled_ = nvic_pending_ = 0;
  primask_ = 0;
  in_isr_ = false;
  for (int i = 0; i < 2; i++) timer_stop(i);
  timer_flags_ = 0;
  sys_clock_hz_ = 8000000;  // the chip starts on its 8 MHz oscillator
  sleeping_ = wake_pending_ = false;
  uart_rx_irq_ = uart_rx_full_ = false;
  uart_in_send_ = false;
  radio_.chip_reset();

  // Interrupt controller: set-enable and clear-enable words read back the enables.
  for (uint32_t k = 0; k < 2; k++) {
    const uint32_t iser = NVIC_ISER_BASE + 4 * k, icer = NVIC_ICER_BASE + 4 * k;
    auto enabled_word = [this, k](uint32_t) { return static_cast<uint32_t>(nvic_enabled_ >> (32 * k)); };
    regs_.on_read(iser, enabled_word);
    regs_.on_read(icer, enabled_word);
    regs_.on_write(iser, [this, k](uint32_t, uint32_t v) {
      nvic_enabled_ |= static_cast<uint64_t>(v) << (32 * k);
      return 0u;
    });
    regs_.on_write(icer, [this, k](uint32_t, uint32_t v) {
      nvic_enabled_ &= ~(static_cast<uint64_t>(v) << (32 * k));
      return 0u;
    });
  }
  for (const auto& r : registry()) r.fn(*this);
}

bool Board::power_on(std::string* error) {
  chip_reset();
  in_bootloader_ = false;
  if (!image_ && !core_) return true;  // hardware only
  if (flash_.word(CHIP_BOOT_CONFIG_WORD_ADDR) == BOOT_CONFIG_RECOVERY) {
    enter_bootloader();
    return true;
  }
  if (!core_) {
    std::string err;
    if (!image_->load(&err)) {
      if (error) *error = err;
      return false;
    }
    image_->unload();  // the thread loads its own copy at every boot
  }
  stop_request_ = false;
  fw_turn_ = false;
  fw_state_ = FwState::Running;
  fw_thread_ = std::thread(&Board::firmware_thread, this);
  return true;
}

void Board::power_cycle() {
  if (fw_thread_.joinable()) {
    if (fw_state_ == FwState::Running) {
      std::unique_lock lk(m_);
      stop_request_ = true;
      fw_turn_ = true;
      cv_.notify_all();
      cv_.wait(lk, [this] { return !fw_turn_; });
    }
    fw_thread_.join();
  }
  flush_log_line();
  fw_state_ = FwState::Off;
  stop_request_ = false;
  chip_reset();
  // Interrupt actions of the old firmware must not fire into the next one.
  while (!events_.empty()) events_.pop();
  uart_rx_line_free_ = uart_tx_free_ = uart_tx_shift_start_ = now_ns_;
}

// The ROM boot loader runs nothing of ours: the trace says so, since nothing else will appear.
void Board::enter_bootloader() {
  in_bootloader_ = true;
  note(kBootloaderEvent);
}

void Board::firmware_thread() {
  {
    std::unique_lock lk(m_);
    cv_.wait(lk, [this] { return fw_turn_; });
  }
  fw_thread_id_ = std::this_thread::get_id();
  while (!stop_request_) {
    if (core_) {
      boots_++;
      try {
        core_();
      } catch (const Stop&) {
      } catch (const BoardRestart&) {
      } catch (const BoardPowerCut&) {
      }
    } else if (!run_image()) {
      break;
    }
    if (!restart_pending_) break;
    restart_pending_ = false;
    chip_reset();
    if (flash_.word(CHIP_BOOT_CONFIG_WORD_ADDR) == BOOT_CONFIG_RECOVERY) {
      enter_bootloader();
      break;
    }
  }
  std::unique_lock lk(m_);
  fw_state_ = FwState::Stopped;
  fw_turn_ = false;
  cv_.notify_all();
}

bool Board::run_image() {
  std::string err;
  if (!image_->load(&err)) {
    note("firmware load failed: " + err);
    return false;
  }
  boots_++;
  vectors_ = static_cast<const vector_entry*>(image_->symbol("__Vectors"));
  auto reset = reinterpret_cast<void (*)()>(image_->symbol("Reset_Handler"));
  try {
    if (reset) reset();
  } catch (const Stop&) {
  } catch (const BoardRestart&) {
  } catch (const BoardPowerCut&) {
  }
  vectors_ = nullptr;
  image_->unload();
  return true;
}

void Board::run_until_ns(uint64_t t_ns) {
  if (t_ns < now_ns_) t_ns = now_ns_;
  deadline_ns_ = t_ns;
  stopped_early_ = false;
  if (fw_state_ == FwState::Running) {
    std::unique_lock lk(m_);
    fw_turn_ = true;
    cv_.notify_all();
    cv_.wait(lk, [this] { return !fw_turn_; });
  }
  if (fw_state_ != FwState::Running) {
    // No firmware runs: hardware events still happen, nobody takes interrupts.
    run_due_events(deadline_ns_);
    now_ns_ = std::max(now_ns_, deadline_ns_);
  }
}

void Board::yield_to_controller() {
  {
    std::unique_lock lk(m_);
    fw_turn_ = false;
    cv_.notify_all();
    cv_.wait(lk, [this] { return fw_turn_; });
  }
  if (stop_request_) throw Stop{};
}

void Board::schedule(uint64_t t_ns, std::function<void()> action) {
  events_.push(Event{std::max(t_ns, now_ns_), seq_++, std::move(action)});
}

void Board::raise_irq(unsigned irqn) { nvic_pending_ |= 1ull << irqn; }

uint64_t Board::next_event_time() const {
  const uint64_t queued = events_.empty() ? UINT64_MAX : events_.top().t;
  return std::min({queued, timer_next_ns_[0], timer_next_ns_[1]});
}

void Board::run_due_events(uint64_t upto) {
  for (;;) {
    // Timers first at equal times, then queued events in the order they were scheduled.
    const int timer = timer_next_ns_[0] <= timer_next_ns_[1] ? 0 : 1;
    const uint64_t timer_t = timer_next_ns_[timer];
    const uint64_t queued_t = events_.empty() ? UINT64_MAX : events_.top().t;
    if (timer_t <= queued_t && timer_t <= upto) {
      now_ns_ = std::max(now_ns_, timer_t);
      timer_next_ns_[timer] = timer_t + 1000ull * timer_period_us_[timer];
      timer_flags_ |= 1u << timer;
      raise_irq(kTimerIrq[timer]);
    } else if (queued_t <= upto) {
      Event e = events_.top();
      events_.pop();
      now_ns_ = std::max(now_ns_, e.t);
      e.action();
    } else {
      return;
    }
    dispatch_irqs();
  }
}

void Board::dispatch_irqs() {
  if (in_isr_ || primask_ || sleeping_ || !vectors_ || std::this_thread::get_id() != fw_thread_id_) return;
  for (;;) {
    const uint64_t ready = nvic_pending_ & nvic_enabled_;
    if (ready) {
      const unsigned n = static_cast<unsigned>(__builtin_ctzll(ready));
      nvic_pending_ &= ~(1ull << n);
      in_isr_ = true;
      vectors_[16 + n]();
      in_isr_ = false;
    } else if (radio_.pending()) {
      in_isr_ = true;
      radio_.service();
      in_isr_ = false;
    } else {
      return;
    }
  }
}

void Board::advance_to(uint64_t t_ns) {
  if (std::this_thread::get_id() != fw_thread_id_) {
    // Called from a test thread that drives the drivers itself: no hand-over, no deadline.
    run_due_events(t_ns);
    now_ns_ = std::max(now_ns_, t_ns);
    return;
  }
  for (;;) {
    const uint64_t stop = std::min(t_ns, deadline_ns_);
    run_due_events(stop);
    now_ns_ = std::max(now_ns_, stop);
    if (now_ns_ >= t_ns) break;
    yield_to_controller();
  }
  if (now_ns_ >= deadline_ns_) yield_to_controller();
}

void Board::cpu_step(uint64_t ns) { advance_to(now_ns_ + ns); }

void Board::delay_ns(uint64_t ns) { advance_to(now_ns_ + ns); }

void Board::idle() {
  uint64_t t = std::min(next_event_time(), deadline_ns_);
  advance_to(std::max(t, now_ns_ + kCpuQuantumNs));
}

void Board::deep_sleep() {
  flush_log_line();
  // As WFI with interrupts masked: a wake source that fired since the masking ends it at once.
  if (wake_pending_) return;
  sleeping_ = true;
  note("sleep");
  uint32_t periods[2] = {timer_period_us_[0], timer_period_us_[1]};
  timer_stop(0);
  timer_stop(1);
  while (!wake_pending_) advance_to(std::max(std::min(next_event_time(), deadline_ns_), now_ns_ + 1));
  sleeping_ = false;
  note("wake");
  for (int i = 0; i < 2; i++)
    if (periods[i]) timer_start(i, periods[i]);
  dispatch_irqs();
}

void Board::restart() {
  flush_log_line();
  const bool boot = flash_.word(CHIP_BOOT_CONFIG_WORD_ADDR) == BOOT_CONFIG_RECOVERY;
  note(boot ? "reset bootloader" : "reset normal");
  restart_pending_ = true;
  throw BoardRestart{};
}

void Board::power_cut() {
  flush_log_line();
  note("power cut");
  throw BoardPowerCut{};
}

uint32_t Board::primask(uint32_t set) {
  const uint32_t old = primask_;
  primask_ = set & 1u;
  // Wake sources that fired before the masking have had their interrupts taken.
  if (primask_ && !old) wake_pending_ = false;
  if (!primask_ && old) dispatch_irqs();
  return old;
}

uint32_t Board::reg_read(uint32_t addr, unsigned width) {
  poll_until_ns_ = 0;
  uint32_t v = regs_.read(addr, width, now_ns_);
  advance_to(std::max(now_ns_ + kRegAccessNs, poll_until_ns_));
  return v;
}

void Board::reg_write(uint32_t addr, unsigned width, uint32_t value) {
  regs_.write(addr, width, value, now_ns_);
  dispatch_irqs();  // an enable may have let a pending interrupt in
  advance_to(now_ns_ + kRegAccessNs);
}

void Board::timer_start(int timer, uint32_t period_us) {
  if (timer < 0 || timer > 1 || period_us == 0) return;
  timer_period_us_[timer] = period_us;
  timer_next_ns_[timer] = now_ns_ + 1000ull * period_us;
}

void Board::timer_stop(int timer) {
  if (timer < 0 || timer > 1) return;
  timer_period_us_[timer] = 0;
  timer_next_ns_[timer] = UINT64_MAX;
}

uint32_t Board::timer_take_flags() {
  const uint32_t f = timer_flags_;
  timer_flags_ = 0;
  return f;
}

void Board::wake() { wake_pending_ = true; }

void Board::press(int finger) {
  finger_present_ = true;
  finger_id_ = finger;
  touch_usb_events_ |= 1;
  if (wake_touch_) wake();
  raise_irq(kGpioIrq);
}

void Board::lift() { finger_present_ = false; }

void Board::set_usb(bool on) {
  if (usb_ == on) return;
  usb_ = on;
  touch_usb_events_ |= 2;
  if (wake_usb_) wake();
  raise_irq(kGpioIrq);
}

uint32_t Board::take_touch_usb_events() {
  const uint32_t e = touch_usb_events_;
  touch_usb_events_ = 0;
  return e;
}

uint32_t Board::clock_unix() const {
  return static_cast<uint32_t>(clock_offset_s_ + static_cast<int64_t>(now_ns_ / 1000000000ull));
}

void Board::set_clock_unix(uint32_t t) {
  clock_offset_s_ = static_cast<int64_t>(t) - static_cast<int64_t>(now_ns_ / 1000000000ull);
}

void Board::led(int led, int on) {
  if (led < 0 || led > 2) return;
  const bool lit = on != 0;
  if (led_state_[led] == lit) return;
  led_state_[led] = lit;
  note(std::string("led ") + kLedNames[led] + (lit ? " on" : " off"));
}

void Board::beep(int times) { note("beep " + std::to_string(times)); }

void Board::motor_unlock() { note("motor unlock"); }

void Board::uart_set_divider(uint32_t sbr) {
  if (sbr == 0) return;
  uart_baud_ = static_cast<uint32_t>(ips_clock_hz_ / (16ull * sbr));
}

void Board::uart_receive(const std::vector<uint8_t>& bytes) {
  const uint64_t bt = byte_time_ns(uart_baud_);
  uint64_t t = std::max(now_ns_, uart_rx_line_free_);
  for (uint8_t b : bytes) {
    t += bt;
    schedule(t, [this, b] { uart_byte_arrives(b); });
  }
  uart_rx_line_free_ = t;
}

void Board::uart_byte_arrives(uint8_t byte) {
  wake();  // host line activity wakes the board
  uart_rx_byte_ = byte;  // a byte not taken in time is overwritten, as on an overrun
  uart_rx_full_ = true;
  if (uart_rx_irq_) raise_irq(kUartIrq);
}

uint8_t Board::uart_rx_take() {
  uart_rx_full_ = false;
  return uart_rx_byte_;
}

void Board::uart_tx(uint8_t byte) {
  const uint64_t start = std::max(now_ns_, uart_tx_free_);
  uart_tx_shift_start_ = start;
  uart_tx_free_ = start + byte_time_ns(uart_baud_);
  for (auto& fn : uart_tx_listeners_) fn(byte);
  if (uart_in_send_) {
    uart_send_bytes_.push_back(byte);
  } else if (byte == '\n') {
    flush_log_line();
  } else if (byte != '\r') {
    log_line_.push_back(static_cast<char>(byte));
  }
}

void Board::uart_send_mark(bool begin) {
  if (begin) {
    uart_in_send_ = true;
    uart_send_bytes_.clear();
    return;
  }
  uart_in_send_ = false;
  if (!uart_send_bytes_.empty()) note("uart-tx " + Trace::hex(uart_send_bytes_.data(), uart_send_bytes_.size()));
  uart_send_bytes_.clear();
}

void Board::flush_log_line() {
  if (log_line_.empty()) return;
  note("log " + log_line_);
  log_line_.clear();
}

void Board::ble_connect() { central_->connect(); }
void Board::ble_disconnect() { central_->disconnect(); }
void Board::ble_write(const std::vector<uint8_t>& bytes) { central_->write_receive(bytes); }

uintptr_t Board::engine_entry(uint32_t index) const {
  return index < engine_table_.size() ? engine_table_[index] : 0xFFFFFFFFu;
}

}  // namespace sim

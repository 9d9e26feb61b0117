// The simulated lock board: virtual clock, interrupt delivery, inputs and outputs, and the
// firmware running on a thread of its own that only moves while the controller lets time pass.
#pragma once
#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <queue>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "firmware_image.h"
#include "regfile.h"
#include "sim_kit.h"
#include "sim_flash.h"
#include "trace.h"

// Boot-configuration word value that sends the chip to its ROM boot loader at every start.
#define BOOT_CONFIG_RECOVERY 0x00000000u

namespace sim {

struct BoardOptions {
  std::string firmware;      // the firmware shared object; empty: no firmware (drivers under test)
  std::string flash_file;    // keep the flash in this file
  uint32_t clock_unix = 0;   // board clock at power-up
  bool strap = false;        // start-up strap pin held high at power-up
  bool no_engine = false;    // leave the matching library's area erased
  uint32_t random_seed = 1;  // seed of the radio's random source (fixed, so traces repeat)
};

class Board;
class Central;
// Thrown by a chip restart: unwinds the firmware from wherever it asked for it.
struct BoardRestart {};
// Thrown where the supply fails (Board::power_cut): unwinds the firmware thread, or a test
// thread driving the firmware itself, which then catches it.
struct BoardPowerCut {};
// Peripheral models install their register behaviour at every chip reset.
using PeripheralInstaller = void (*)(Board&);
struct PeripheralRegistration {
  PeripheralRegistration(const char* name, PeripheralInstaller fn);
};

class Board {
 public:
  static constexpr uint64_t kCpuQuantumNs = 1000;  // one poll or tick read
  static constexpr uint64_t kRegAccessNs = 20;     // one register access

  explicit Board(BoardOptions options);
  ~Board();
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;
  static Board* current();

  // Controller side
  bool power_on(std::string* error = nullptr);  // boots the firmware (or the boot loader)
  void power_cycle();                           // cut power: RAM and registers lost, flash kept
  void run_for(double seconds) { run_until_ns(now_ns_ + static_cast<uint64_t>(seconds * 1e9 + 0.5)); }
  void run_until_ns(uint64_t t_ns);
  // Ends the current run at the present instant (for a trace listener that found its line).
  void request_stop() { deadline_ns_ = now_ns_; stopped_early_ = true; }
  bool stopped_early() const { return stopped_early_; }
  uint64_t now_ns() const { return now_ns_; }
  bool firmware_running() const { return fw_state_ == FwState::Running; }
  bool in_bootloader() const { return in_bootloader_; }
  // The trace event of a chip that started in its ROM boot loader.
  static constexpr const char* kBootloaderEvent = "bootloader waiting for a download tool";
  bool sleeping() const { return sleeping_; }
  unsigned boots() const { return boots_; }

  // Inputs
  void press(int finger);
  void lift();
  void set_usb(bool on);
  void set_battery(uint16_t value) { battery_ = value; }
  void set_charge_full(bool on) { charge_full_ = on; }
  void set_pin16(bool high) { pin16_ = high; }
  void set_strap(bool high) { strap_ = high; }
  void uart_receive(const std::vector<uint8_t>& bytes);  // at line rate from now on
  // The board's own central (scripts and tests): connect, disconnect and a write command to the
  // receive characteristic, queued for the lock's next interrupt.
  void ble_connect();
  void ble_disconnect();
  void ble_write(const std::vector<uint8_t>& bytes);
  Central& central() { return *central_; }
  RadioKit& radio() { return radio_; }

  // Things around the board
  Trace& trace() { return trace_; }
  RegFile& regs() { return regs_; }
  SimFlash& flash() { return flash_; }
  const BoardOptions& options() const { return options_; }
  FirmwareImage* image() { return image_.get(); }
  void on_uart_tx(std::function<void(uint8_t)> fn) { uart_tx_listeners_.push_back(std::move(fn)); }
  uint32_t uart_baud() const { return uart_baud_; }
  uint32_t ips_clock_hz() const { return ips_clock_hz_; }
  void set_ips_clock_hz(uint32_t hz) { ips_clock_hz_ = hz; }

  // Scheduling of hardware events at absolute virtual times (controller or firmware side).
  void schedule(uint64_t t_ns, std::function<void()> action);
  void raise_irq(unsigned irqn);  // device interrupt becomes pending
  void wake();                    // a wake source fired: ends a deep sleep
  bool irq_enabled(unsigned irqn) const { return (nvic_enabled_ >> irqn) & 1u; }

  // An emulated core that runs the firmware from flash itself: called on the firmware thread in
  // place of the shared object at every boot; it keeps its own interrupt controller, so it takes
  // the device interrupts the board raised.
  void set_core(std::function<void()> run) { core_ = std::move(run); }
  uint64_t take_pending_irqs() {
    const uint64_t p = nvic_pending_;
    nvic_pending_ = 0;
    return p;
  }
  uint64_t next_due_ns() const { return std::min(next_event_time(), deadline_ns_); }
  uint64_t timer_next_ns(int timer) const { return timer_next_ns_[timer & 1]; }
  uint32_t timer_flags() const { return timer_flags_; }
  void timer_clear_flags(uint32_t mask) { timer_flags_ &= ~mask; }
  uint32_t sys_clock_hz() const { return sys_clock_hz_; }
  void set_sys_clock_hz(uint32_t hz) { sys_clock_hz_ = hz; }
  void flush_log_line();

  // Firmware side (called through the hardware interface)
  void cpu_step(uint64_t ns = kCpuQuantumNs);
  void delay_ns(uint64_t ns);
  void idle();
  void deep_sleep();
  [[noreturn]] void restart();  // into the boot loader when the boot-configuration word asks for it
  [[noreturn]] void power_cut();  // the supply fails here: the firmware stops where it stands
  uint32_t primask(uint32_t set);
  uint32_t reg_read(uint32_t addr, unsigned width);
  // For a register behaviour: the status just read stays as it is until T, so a CPU polling it
  // spins until then; the board lets that time pass at once (interrupts still arrive in order).
  void poll_until(uint64_t t_ns) { poll_until_ns_ = t_ns; }
  void reg_write(uint32_t addr, unsigned width, uint32_t value);

  void timer_start(int timer, uint32_t period_us);
  void timer_stop(int timer);
  uint32_t timer_take_flags();

  int finger_present() const { return finger_present_; }
  int finger_id() const { return finger_id_; }
  int usb_present() const { return usb_; }
  int charge_full() const { return charge_full_; }
  uint16_t battery() const { return battery_; }
  int pin16() const { return pin16_; }
  int strap() const { return strap_; }
  uint32_t take_touch_usb_events();
  void set_wake_sources(bool touch, bool usb) { wake_touch_ = touch, wake_usb_ = usb; }
  uint32_t clock_unix() const;
  void set_clock_unix(uint32_t t);

  void led(int led, int on);
  void beep(int times);
  void motor_unlock();
  void watchdog_feed() { watchdog_count_++; }
  uint32_t watchdog_count() const { return watchdog_count_; }
  uint32_t random32() { return static_cast<uint32_t>(rng_()); }
  void note(const std::string& event) { trace_.emit(now_ns_, event); }

  bool led_lit(int led) const { return led >= 0 && led < 3 && led_state_[led]; }
  void uart_set_divider(uint32_t sbr);  // baud = peripheral clock / (16 sbr)
  void uart_rx_irq_enable(bool on) { uart_rx_irq_ = on; }
  bool uart_rx_full() const { return uart_rx_full_; }
  uint8_t uart_rx_take();
  bool uart_tx_empty() const { return now_ns_ >= uart_tx_shift_start_; }
  uint64_t uart_tx_empty_at() const { return uart_tx_shift_start_; }
  bool uart_tx_complete() const { return now_ns_ >= uart_tx_free_; }
  void uart_tx(uint8_t byte);
  void uart_send_mark(bool begin);

  uintptr_t engine_entry(uint32_t index) const;
  void set_engine_table(std::vector<uintptr_t> table) { engine_table_ = std::move(table); }

 private:
  void enter_bootloader();
  enum class FwState { Off, Running, Stopped };
  struct Event {
    uint64_t t;
    uint64_t seq;
    std::function<void()> action;
    bool operator>(const Event& o) const { return t != o.t ? t > o.t : seq > o.seq; }
  };
  struct Stop {};  // unwinds the firmware thread on a power cut

  using vector_entry = void (*)();
  void chip_reset();
  void firmware_thread();
  bool run_image();  // one boot of the shared object; false when it cannot load
  void advance_to(uint64_t t_ns);
  void run_due_events(uint64_t upto);
  void dispatch_irqs();
  void yield_to_controller();
  void check_stop();
  uint64_t next_event_time() const;
  void uart_byte_arrives(uint8_t byte);

  BoardOptions options_;
  Trace trace_;
  RegFile regs_;
  SimFlash flash_;
  std::unique_ptr<FirmwareImage> image_;

  uint64_t now_ns_ = 0;
  uint64_t deadline_ns_ = 0;
  uint64_t poll_until_ns_ = 0;
  bool stopped_early_ = false;
  uint64_t seq_ = 0;
  std::priority_queue<Event, std::vector<Event>, std::greater<Event>> events_;

  uint64_t nvic_enabled_ = 0;
  uint64_t nvic_pending_ = 0;
  uint32_t primask_ = 0;
  bool in_isr_ = false;

  // The periodic timers run outside the event queue: they fire every millisecond.
  uint32_t timer_period_us_[2] = {0, 0};
  uint64_t timer_next_ns_[2] = {UINT64_MAX, UINT64_MAX};
  uint32_t timer_flags_ = 0;
  const vector_entry* vectors_ = nullptr;
  std::thread::id fw_thread_id_;
  bool led_state_[3] = {false, false, false};
  bool sleeping_ = false;
  bool wake_pending_ = false;

  bool finger_present_ = false;
  int finger_id_ = 0;
  bool usb_ = false;
  bool charge_full_ = false;
  uint16_t battery_ = 3600;
  bool pin16_ = false;
  bool strap_ = false;
  uint32_t touch_usb_events_ = 0;
  bool wake_touch_ = true;
  bool wake_usb_ = true;
  int64_t clock_offset_s_ = 0;
  uint32_t watchdog_count_ = 0;
  std::mt19937 rng_;

  uint32_t uart_baud_ = 57600;
  uint32_t ips_clock_hz_ = 75000000;
  uint32_t sys_clock_hz_ = 8000000;
  std::function<void()> core_;
  bool uart_rx_irq_ = false;
  bool uart_rx_full_ = false;
  uint8_t uart_rx_byte_ = 0;
  uint64_t uart_rx_line_free_ = 0;
  uint64_t uart_tx_shift_start_ = 0;
  uint64_t uart_tx_free_ = 0;
  bool uart_in_send_ = false;
  std::vector<uint8_t> uart_send_bytes_;
  std::string log_line_;
  std::vector<std::function<void(uint8_t)>> uart_tx_listeners_;

  RadioKit radio_;
  std::unique_ptr<Central> central_;
  std::vector<uintptr_t> engine_table_;

  // Firmware thread hand-over: exactly one of the two threads runs at any time.
  std::mutex m_;
  std::condition_variable cv_;
  bool fw_turn_ = false;
  bool stop_request_ = false;
  FwState fw_state_ = FwState::Off;
  std::thread fw_thread_;
  bool restart_pending_ = false;
  bool in_bootloader_ = false;
  unsigned boots_ = 0;
};

}  // namespace sim

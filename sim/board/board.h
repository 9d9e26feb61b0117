// The simulated lock board: the virtual clock, the event scheduler, boot, restart and power cut,
// and the firmware running on a thread of its own that only moves while the controller lets time
// pass. It owns the peripheral models (interrupt controller, periodic timers, pins, host serial
// line, radio); the register models of the chip's controllers install themselves at each reset.
#pragma once
#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <queue>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "firmware_image.h"
#include "gpio.h"
#include "nvic.h"
#include "power_monitor.h"
#include "radio_hookup.h"
#include "regfile.h"
#include "sim_flash.h"
#include "timers.h"
#include "trace.h"
#include "uart_line.h"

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
  void (*on_firmware_thread)() = nullptr;  // called first on every firmware thread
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

  // The peripheral models. What scripts and tests do to the board from outside also has the
  // short forms below.
  Nvic& nvic() { return nvic_; }
  PeriodicTimers& timers() { return timers_; }
  Gpio& gpio() { return gpio_; }
  UartLine& uart() { return uart_; }
  RadioHookup& radio_hookup() { return radio_; }

  void press(int finger) { gpio_.press(finger); }
  void lift() { gpio_.lift(); }
  void set_usb(bool on) { gpio_.set_usb(on); }
  void set_battery(uint16_t value) { gpio_.set_battery(value); }
  void set_charge_full(bool on) { gpio_.set_charge_full(on); }
  void set_pin16(bool high) { gpio_.set_pin16(high); }
  void set_strap(bool high) { gpio_.set_strap(high); }
  bool led_lit(int led) const { return gpio_.led_lit(led); }
  uint32_t watchdog_count() const { return gpio_.watchdog_count(); }
  // Bytes for the host UART, sent at line rate from now on (trace uart-rx).
  void uart_receive(const std::vector<uint8_t>& bytes) {
    note("uart-rx " + Trace::hex(bytes.data(), bytes.size()));
    uart_.receive(bytes);
  }
  void on_uart_tx(std::function<void(uint8_t)> fn) { uart_.on_tx(std::move(fn)); }
  uint32_t uart_baud() const { return uart_.baud(); }
  void ble_connect() { radio_.connect(); }
  void ble_disconnect() { radio_.disconnect(); }
  void ble_write(const std::vector<uint8_t>& bytes) { radio_.write(bytes); }
  Central& central() { return radio_.central(); }
  RadioKit& radio() { return radio_.kit(); }
  bool irq_enabled(unsigned irqn) const { return nvic_.enabled(irqn); }

  // Things around the board
  Trace& trace() { return trace_; }
  RegFile& regs() { return regs_; }
  SimFlash& flash() { return flash_; }
  const BoardOptions& options() const { return options_; }
  FirmwareImage* image() { return image_.get(); }
  uint32_t ips_clock_hz() const { return ips_clock_hz_; }
  void set_ips_clock_hz(uint32_t hz) { ips_clock_hz_ = hz; }
  uint32_t sys_clock_hz() const { return sys_clock_hz_; }
  void set_sys_clock_hz(uint32_t hz) {
    sys_clock_hz_ = hz;
    if (power_) power_->core_clock(hz);
  }
  uint32_t clock_unix() const;
  void set_clock_unix(uint32_t t);
  void note(std::string event) { trace_.emit(now_ns_, std::move(event)); }
  // The energy meter, when one measures this board (null otherwise); the models report to it.
  void set_power_monitor(PowerMonitor* monitor) { power_ = monitor; }
  PowerMonitor* power() const { return power_; }
  // A fault line: no output filter hides it, and a script fails on one it does not expect.
  void fault(const std::string& what) { note("fault " + what); }

  // Scheduling of hardware events at absolute virtual times (controller or firmware side).
  void schedule(uint64_t t_ns, std::function<void()> action);
  void wake();  // a wake source fired: ends a deep sleep

  // An emulated core that runs the firmware from flash itself: called on the firmware thread in
  // place of the shared object at every boot; it keeps its own interrupt controller, so it takes
  // the device interrupts the board raised (nvic().take_pending()).
  void set_core(std::function<void()> run) { core_ = std::move(run); }
  uint64_t next_due_ns() const { return std::min(next_event_time(), deadline_ns_); }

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

  uintptr_t engine_entry(uint32_t index) const;
  void set_engine_table(std::vector<uintptr_t> table) { engine_table_ = std::move(table); }

  // State a register model keeps beside the register file (its own, or what its behaviours
  // capture), made known at each chip reset so that a BoardSnapshot copies it too.
  template <typename T>
  void keep_state(T& state) {
    static_assert(std::is_trivially_copyable_v<T>);
    kept_state_.push_back({&state, sizeof state});
  }

 private:
  friend class BoardSnapshot;
  void enter_bootloader();
  enum class FwState { Off, Running, Stopped };
  struct Event {
    uint64_t t;
    uint64_t seq;
    std::function<void()> action;
    bool operator>(const Event& o) const { return t != o.t ? t > o.t : seq > o.seq; }
  };
  struct Stop {};  // unwinds the firmware thread on a power cut

  void chip_reset();
  void firmware_thread();
  bool run_image();  // one boot of the shared object; false when it cannot load
  void advance_to(uint64_t t_ns);
  void run_due_events(uint64_t upto);
  void dispatch_irqs();
  void yield_to_controller();
  uint64_t next_event_time() const;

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

  Nvic nvic_;
  PeriodicTimers timers_;
  Gpio gpio_;
  UartLine uart_;
  RadioHookup radio_;

  std::thread::id fw_thread_id_;
  bool sleeping_ = false;
  bool wake_pending_ = false;
  int64_t clock_offset_s_ = 0;
  uint32_t ips_clock_hz_ = 75000000;
  uint32_t sys_clock_hz_ = 8000000;
  std::function<void()> core_;
  std::vector<uintptr_t> engine_table_;
  PowerMonitor* power_ = nullptr;
  struct KeptState {
    void* at;
    size_t size;
  };
  std::vector<KeptState> kept_state_;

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

#include "board.h"

#include <algorithm>
#include <cstdio>

#include "chip_boot.h"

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

}  // namespace

PeripheralRegistration::PeripheralRegistration(const char* name, PeripheralInstaller fn) {
  registry().push_back({name, fn});
}

Board* Board::current() { return g_current; }

Board::Board(BoardOptions options)
    : options_(std::move(options)),
      gpio_(*this, options_.strap),
      uart_(*this),
      radio_(*this, options_.random_seed) {
  g_current = this;
  clock_offset_s_ = options_.clock_unix;
  if (!options_.firmware.empty()) image_ = std::make_unique<FirmwareImage>(options_.firmware);
}

Board::~Board() {
  power_cycle();
  if (g_current == this) g_current = nullptr;
}

void Board::chip_reset() {
  regs_.clear();
  nvic_.reset(regs_);
  timers_.reset();
  set_sys_clock_hz(8000000);  // the chip starts on its 8 MHz oscillator
  if (power_) power_->core(CoreState::Run);
  sleeping_ = wake_pending_ = false;
  uart_.reset();
  radio_.chip_reset();
  kept_state_.clear();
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
  uart_.flush_log_line();
  fw_state_ = FwState::Off;
  stop_request_ = false;
  chip_reset();
  // Interrupt actions of the old firmware must not fire into the next one.
  while (!events_.empty()) events_.pop();
  uart_.line_idle();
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
  if (options_.on_firmware_thread) options_.on_firmware_thread();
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
  nvic_.set_vectors(static_cast<const Nvic::Vector*>(image_->symbol("__Vectors")));
  auto reset = reinterpret_cast<void (*)()>(image_->symbol("Reset_Handler"));
  try {
    if (reset) reset();
  } catch (const Stop&) {
  } catch (const BoardRestart&) {
  } catch (const BoardPowerCut&) {
  }
  nvic_.set_vectors(nullptr);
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

uint64_t Board::next_event_time() const {
  const uint64_t queued = events_.empty() ? UINT64_MAX : events_.top().t;
  return std::min(queued, timers_.first_ns());
}

void Board::run_due_events(uint64_t upto) {
  for (;;) {
    // Timers first at equal times, then queued events in the order they were scheduled.
    const int timer = timers_.first();
    const uint64_t timer_t = timers_.next_ns(timer);
    const uint64_t queued_t = events_.empty() ? UINT64_MAX : events_.top().t;
    if (timer_t <= queued_t && timer_t <= upto) {
      now_ns_ = std::max(now_ns_, timer_t);
      nvic_.raise(timers_.expire(timer));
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
  if (!nvic_.can_dispatch() || sleeping_ || std::this_thread::get_id() != fw_thread_id_) return;
  nvic_.dispatch(radio_.kit());
}

void Board::advance_to(uint64_t t_ns) {
  // Most steps (a register access, a poll) end before anything is due and, on the firmware's
  // thread, before the controller's turn: nothing else to do.
  if (t_ns < next_event_time() && (t_ns < deadline_ns_ || std::this_thread::get_id() != fw_thread_id_)) {
    now_ns_ = std::max(now_ns_, t_ns);
    return;
  }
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

// The main loop found nothing queued: on the chip it waits for an interrupt (WFI).
void Board::idle() {
  uint64_t t = std::min(next_event_time(), deadline_ns_);
  if (power_) power_->core(CoreState::Wfi);
  advance_to(std::max(t, now_ns_ + kCpuQuantumNs));
  if (power_) power_->core(CoreState::Run);
}

void Board::deep_sleep() {
  uart_.flush_log_line();
  // As WFI with interrupts masked: a wake source that fired since the masking ends it at once.
  if (wake_pending_) return;
  sleeping_ = true;
  note("sleep");
  if (power_) power_->core(CoreState::DeepSleep);
  const PeriodicTimers::Periods periods = timers_.suspend();
  while (!wake_pending_) advance_to(std::max(std::min(next_event_time(), deadline_ns_), now_ns_ + 1));
  sleeping_ = false;
  note("wake");
  if (power_) power_->core(CoreState::Run);
  timers_.resume(periods, now_ns_);
  dispatch_irqs();
}

void Board::restart() {
  uart_.flush_log_line();
  const bool boot = flash_.word(CHIP_BOOT_CONFIG_WORD_ADDR) == BOOT_CONFIG_RECOVERY;
  note(boot ? "reset bootloader" : "reset normal");
  restart_pending_ = true;
  throw BoardRestart{};
}

void Board::power_cut() {
  uart_.flush_log_line();
  note("power cut");
  throw BoardPowerCut{};
}

uint32_t Board::primask(uint32_t set) {
  const uint32_t old = nvic_.set_primask(set);
  const uint32_t masked = set & 1u;
  // Wake sources that fired before the masking have had their interrupts taken.
  if (masked && !old) wake_pending_ = false;
  if (!masked && old) dispatch_irqs();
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

void Board::wake() { wake_pending_ = true; }

uint32_t Board::clock_unix() const {
  return static_cast<uint32_t>(clock_offset_s_ + static_cast<int64_t>(now_ns_ / 1000000000ull));
}

void Board::set_clock_unix(uint32_t t) {
  clock_offset_s_ = static_cast<int64_t>(t) - static_cast<int64_t>(now_ns_ / 1000000000ull);
}

uintptr_t Board::engine_entry(uint32_t index) const {
  return index < engine_table_.size() ? engine_table_[index] : 0xFFFFFFFFu;
}

}  // namespace sim

/*
 * Turns the reports of the board's models into charge and time totals. A report becomes a
 * time-stamped change in a queue ordered by time, and settle() takes out those at least a second
 * old, while read() takes out everything up to now. For each change taken, integrate_to() first
 * books the time since the last one at the currents in force, then apply() switches the state and
 * works out the new currents. State at the integration point therefore lags behind what was last
 * reported.
 */
#include "energy_meter.h"

#include <algorithm>

#include "board.h"

namespace sim::energy {
namespace {

// How far back a change may be stamped: changes younger than this wait before they count.
constexpr uint64_t kHorizonNs = 1000000000;

constexpr unsigned idx(Consumer c) { return static_cast<unsigned>(c); }
constexpr unsigned idx(Entry e) { return static_cast<unsigned>(e); }

}  // namespace

double EnergyTotals::charge_uAs() const {
  double sum = 0;
  for (double q : uAs) sum += q;
  return sum;
}

// Only sums are subtracted. The longest awake stretch and the advertising settings keep the values
// of the later reading, and E must be an earlier reading of the same meter, or the unsigned
// counters wrap.
EnergyTotals EnergyTotals::since(const EnergyTotals& e) const {
  EnergyTotals d = *this;
  d.start_ns = e.end_ns;
  for (unsigned i = 0; i < kEntryCount; i++) d.uAs[i] -= e.uAs[i];
  for (unsigned i = 0; i < kCoreStates; i++) d.core_s[i] -= e.core_s[i], d.core_uAs[i] -= e.core_uAs[i];
  for (unsigned i = 0; i < kRadioStates; i++) d.radio_s[i] -= e.radio_s[i], d.radio_uAs[i] -= e.radio_uAs[i];
  for (unsigned i = 0; i < kConsumerCount; i++) d.active_s[i] -= e.active_s[i];
  d.wakes -= e.wakes;
  d.adc_samples -= e.adc_samples;
  d.sensor_captures -= e.sensor_captures;
  d.advertising_events -= e.advertising_events;
  d.connection_events -= e.connection_events;
  return d;
}

EnergyMeter::EnergyMeter(Board& board, const EnergyProfile& profile) : board_(board), profile_(profile) {
  // Totals start at the board's present time, with the core, clock and radio state read from the
  // board, because no report will come for what was set before the meter was attached.
  at_ns_ = totals_.start_ns = totals_.end_ns = awake_since_ns_ = board.now_ns();
  clock_hz_ = board.sys_clock_hz();
  core_ = reported_core_ = board.sleeping() ? CoreState::DeepSleep : CoreState::Run;
  radio_ = !board.radio().up() ? RadioState::Off : board.radio().connected() ? RadioState::Connected : RadioState::Advertising;
  adv_interval_ms_ = profile.adv_interval_ms;
  totals_.advertising_interval_ms = static_cast<uint32_t>(profile.adv_interval_ms);
  update_currents();
  board.set_power_monitor(this);
}

EnergyMeter::~EnergyMeter() {
  // Another monitor may have been attached since; that one must stay.
  if (board_.power() == this) board_.set_power_monitor(nullptr);
}

void EnergyMeter::trace_to(std::FILE* csv) {
  csv_ = csv;
  if (!csv_) return;
  std::fputs("t_s,total_uA", csv_);
  for (const char* name : kEntryNames) std::fprintf(csv_, ",%s", name);
  std::fputc('\n', csv_);
  // No sum of non-negative currents equals -1, so the first row is written whatever the total is.
  last_row_total_ = -1;
  write_row();
}

void EnergyMeter::push(uint64_t t, Kind kind, uint8_t which, int32_t value) {
  // The sequence number keeps changes with the same time in the order they were pushed.
  queue_.push(Change{t, seq_++, kind, which, value});
}

void EnergyMeter::core(CoreState state) {
  reported_core_ = state;
  push(board_.now_ns(), Kind::Core, 0, static_cast<int32_t>(state));
  settle();
}

void EnergyMeter::core_clock(uint32_t hz) {
  push(board_.now_ns(), Kind::Clock, 0, static_cast<int32_t>(hz));
  settle();
}

void EnergyMeter::radio(RadioState state) {
  push(board_.now_ns(), Kind::Radio, 0, static_cast<int32_t>(state));
  settle();
}

void EnergyMeter::advertising(uint32_t interval_ms, int power) {
  if (interval_ms == 0) return;  // not an interval: the radio keeps the one it had
  // The power takes effect in the totals at once, whereas the interval waits in the queue because
  // the radio current depends on it.
  totals_.advertising_power = power;
  push(board_.now_ns(), Kind::AdvInterval, 0, static_cast<int32_t>(interval_ms));
  settle();
}

void EnergyMeter::level(Consumer c, bool on) {
  // A repeated level must not be counted: two +1 followed by a single -1 would leave the consumer
  // on for good.
  if (level_[idx(c)] == on) return;
  level_[idx(c)] = on;
  push(board_.now_ns(), Kind::Count, static_cast<uint8_t>(c), on ? 1 : -1);
  settle();
}

void EnergyMeter::busy(Consumer c, uint64_t start_ns, uint64_t end_ns) {
  interval(c, start_ns, end_ns);
  settle();
}

void EnergyMeter::sample(Consumer c) {
  const uint64_t now = board_.now_ns();
  if (c == Consumer::Sensor) {
    totals_.sensor_captures++;
    // A capture ends now and reaches back: at 5 ms, a 2 ms capture covers 3 to 5 ms. The start is
    // held at 0 so that the unsigned subtraction cannot wrap.
    const auto len = static_cast<uint64_t>(profile_.sensor_capture_ms * 1e6);
    interval(c, now > len ? now - len : 0, now);
  } else {
    if (c == Consumer::Adc) totals_.adc_samples++;
    interval(c, now, now + static_cast<uint64_t>(profile_.adc_sample_us * 1e3));
  }
  settle();
}

void EnergyMeter::interval(Consumer c, uint64_t start_ns, uint64_t end_ns) {
  if (end_ns <= start_ns) return;
  Open& o = open_[idx(c)];
  // Touching or overlapping periods merge: 100..200 followed by 200..300 becomes 100..300, one +1
  // and one -1, with no drop to zero at 200 in the trace.
  if (o.valid && start_ns <= o.end && end_ns >= o.start) {
    o.start = std::min(o.start, start_ns);
    o.end = std::max(o.end, end_ns);
    return;
  }
  if (o.valid) commit(static_cast<uint8_t>(c), o);
  o = Open{true, start_ns, end_ns};
}

void EnergyMeter::commit(uint8_t c, Open& o) {
  // The end may lie in the future; its -1 then stays in the queue until integration gets there.
  push(o.start, Kind::Count, c, 1);
  push(o.end, Kind::Count, c, -1);
  o.valid = false;
}

void EnergyMeter::settle() {
  const uint64_t now = board_.now_ns();
  // The first test keeps the subtraction below from wrapping during the first second. With now at
  // 2.5 s and the oldest change at 1.4 s, changes up to 1.5 s are integrated.
  if (now < kHorizonNs || queue_.empty() || queue_.top().t + kHorizonNs > now) return;
  integrate_changes(now - kHorizonNs);
}

void EnergyMeter::integrate_changes(uint64_t upto) {
  // Open intervals go into the queue first, since one may start before changes already waiting
  // there.
  for (unsigned c = 0; c < kConsumerCount; c++)
    if (open_[c].valid && open_[c].start <= upto) commit(static_cast<uint8_t>(c), open_[c]);
  while (!queue_.empty() && queue_.top().t <= upto) {
    const Change c = queue_.top();
    queue_.pop();
    // The stretch up to the change belongs to the old state, so it must be booked before apply()
    // replaces the currents.
    integrate_to(c.t);
    apply(c);
  }
}

EnergyTotals EnergyMeter::read() {
  const uint64_t now = board_.now_ns();
  integrate_changes(now);
  integrate_to(now);
  // A stretch still running counts as far as it has got; its start is kept, so a later reading can
  // find it longer.
  if (core_ != CoreState::DeepSleep) note_awake_stretch();
  update_currents();
  if (csv_) {
    last_row_total_ = -1;  // the row that closes the trace
    write_row();
    std::fflush(csv_);
  }
  totals_.end_ns = at_ns_;
  return totals_;
}

// Expects integrate_to() to have run for this change, so at_ns_ is the moment it takes effect.
// Moving between run, spin and wfi neither counts a wake nor ends the awake stretch.
void EnergyMeter::apply(const Change& c) {
  switch (c.kind) {
    case Kind::Core: {
      const auto s = static_cast<CoreState>(c.value);
      if (core_ == CoreState::DeepSleep && s != CoreState::DeepSleep) {
        totals_.wakes++;
        awake_since_ns_ = at_ns_;
      } else if (core_ != CoreState::DeepSleep && s == CoreState::DeepSleep) {
        note_awake_stretch();
      }
      core_ = s;
      break;
    }
    case Kind::Clock: clock_hz_ = static_cast<uint32_t>(c.value); break;
    case Kind::Radio: radio_ = static_cast<RadioState>(c.value); break;
    case Kind::AdvInterval:
      adv_interval_ms_ = c.value;
      totals_.advertising_interval_ms = static_cast<uint32_t>(c.value);
      break;
    // A count rather than a flag, because a level and a busy period of one consumer can overlap;
    // it draws current while the count is above zero.
    case Kind::Count: active_[c.which] += c.value; break;
  }
  update_currents();
  write_row();
}

// A change stamped before the integration point counts from there on.
void EnergyMeter::integrate_to(uint64_t t_ns) {
  if (t_ns <= at_ns_) return;
  const double dt = static_cast<double>(t_ns - at_ns_) * 1e-9;
  at_ns_ = t_ns;
  // Microamperes times seconds: 5000 uA for 0.2 s adds 1000 uAs.
  for (unsigned e = 0; e < kEntryCount; e++) totals_.uAs[e] += current_[e] * dt;
  totals_.core_s[static_cast<unsigned>(core_)] += dt;
  totals_.core_uAs[static_cast<unsigned>(core_)] += current_[idx(Entry::Core)] * dt;
  totals_.radio_s[static_cast<unsigned>(radio_)] += dt;
  totals_.radio_uAs[static_cast<unsigned>(radio_)] += current_[idx(Entry::Radio)] * dt;
  // Events are derived from time and may be fractional: 0.25 s at a 100 ms interval adds 2.5.
  if (radio_ == RadioState::Advertising) totals_.advertising_events += dt * 1000.0 / adv_interval_ms_;
  if (radio_ == RadioState::Connected) totals_.connection_events += dt * 1000.0 / profile_.conn_interval_ms;
  for (unsigned c = 0; c < kConsumerCount; c++)
    if (active_[c] > 0) totals_.active_s[c] += dt;
}

void EnergyMeter::note_awake_stretch() {
  totals_.longest_awake_s = std::max(totals_.longest_awake_s, static_cast<double>(at_ns_ - awake_since_ns_) * 1e-9);
}

void EnergyMeter::update_currents() {
  const EnergyProfile& p = profile_;
  const double mhz = clock_hz_ / 1e6;
  auto on = [this](Consumer c) { return active_[idx(c)] > 0; };
  double core = p.core_deep_sleep_uA;
  // Running and spinning cost the same per MHz: 100 uA/MHz at 64 MHz gives 6400 uA. Deep sleep
  // does not depend on the clock.
  if (core_ == CoreState::Run || core_ == CoreState::Spin) core = p.core_run_uA_per_MHz * mhz;
  if (core_ == CoreState::Wfi) core = p.core_wfi_uA_per_MHz * mhz;
  current_[idx(Entry::Core)] = core;
  current_[idx(Entry::LedRed)] = on(Consumer::LedRed) ? p.led_uA[0] : 0;
  current_[idx(Entry::LedBlue)] = on(Consumer::LedBlue) ? p.led_uA[1] : 0;
  current_[idx(Entry::LedGreen)] = on(Consumer::LedGreen) ? p.led_uA[2] : 0;
  current_[idx(Entry::Beeper)] = on(Consumer::Beeper) ? p.beeper_uA : 0;
  current_[idx(Entry::MotorForward)] = on(Consumer::MotorForward) ? p.motor_forward_uA : 0;
  current_[idx(Entry::MotorBackward)] = on(Consumer::MotorBackward) ? p.motor_backward_uA : 0;
  current_[idx(Entry::Sensor)] = on(Consumer::Sensor) ? p.sensor_capture_uA : p.sensor_standby_uA;
  current_[idx(Entry::Radio)] = radio_ == RadioState::Off           ? 0
                                : radio_ == RadioState::Advertising ? p.advertising_uA(adv_interval_ms_)
                                                                    : p.connected_uA();
  current_[idx(Entry::Uart)] = on(Consumer::Uart) ? p.uart_active_uA : 0;
  // The divider draws all the time and a sample adds to it, just as the sensor falls back to its
  // standby current and not to zero.
  current_[idx(Entry::Adc)] = p.adc_divider_uA + (on(Consumer::Adc) ? p.adc_sample_uA : 0);
  current_[idx(Entry::Regulator)] = p.regulator_uA;
}

void EnergyMeter::write_row() {
  if (!csv_) return;
  double total = 0;
  for (double i : current_) total += i;
  // A change that leaves the total as it was, such as run to spin, adds no row.
  if (total == last_row_total_) return;
  last_row_total_ = total;
  std::fprintf(csv_, "%.9f,%.3f", static_cast<double>(at_ns_) * 1e-9, total);
  for (double i : current_) std::fprintf(csv_, ",%.3f", i);
  std::fputc('\n', csv_);
}

}  // namespace sim::energy

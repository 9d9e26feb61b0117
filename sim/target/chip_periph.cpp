/*
 * Gives emulated firmware its timers, edge ports, ADC and watchdog by hooking reads and writes in
 * the board's register file. Writes with side effects go straight to the board's timers and GPIO,
 * while reads such as the timer count or pin data are worked out at the moment of access. Input
 * changes come in through sample_inputs, which latches edge flags, and irq_lines combines flags,
 * pin levels and enables into interrupt lines. The install call must come first, since it
 * registers the hooks and resets the state they share.
 */
#include "chip_periph.h"

#include "board.h"
#include "chip_irq.h"

namespace sim::target {
namespace {

using namespace chip::pit;
using namespace chip::eport;
// irq_lines shifts both timer flags by the first number alone, so the two interrupt numbers must
// be consecutive.
constexpr unsigned kTimerIrq[2] = {PIT1_IRQn, PIT2_IRQn};
// Ports 0 and 2 share the first block of eight device interrupts, the others the second.
constexpr unsigned kPortIrqBase[5] = {EPORT0_0_IRQn, EPORT1_0_IRQn, EPORT0_0_IRQn, EPORT1_0_IRQn, EPORT1_0_IRQn};
constexpr const uint32_t (&kPortBase)[5] = chip::eport::kBase;
constexpr const uint32_t (&kPitBase)[2] = chip::pit::kBase;

// The lock board's wiring, as the target port drives it: inputs on ports 0 and 2, LEDs, motor
// and beeper on port 1.
constexpr uint8_t kTouchBit = 1u << 4, kUsbBit = 1u << 5, kChargeFullBit = 1u << 6;  // port 0
constexpr uint8_t kPin16Bit = 1u << 0;                                                // port 2
constexpr unsigned kLedBit[3] = {0, 1, 2}, kMotorFwdBit = 3, kBeepBit = 5;           // port 1
// A beeper burst ends once the beeper stays quiet this long; its beeps are then one trace line.
constexpr uint64_t kBeepBurstGapNs = 150000000;

// Battery ADC: one conversion of the battery channel, done after its conversion time.
constexpr uint64_t kAdcConversionNs = 2000;

}  // namespace

// Pins without wiring read as low, and so do whole ports other than 0 and 2.
uint8_t ChipPeripherals::input_level(unsigned port) const {
  if (port == 0)
    return static_cast<uint8_t>((board_.gpio().finger_present() ? kTouchBit : 0) | (board_.gpio().usb_present() ? kUsbBit : 0) |
                                (board_.gpio().charge_full() ? kChargeFullBit : 0));
  if (port == 2) return board_.gpio().pin16() ? kPin16Bit : 0;
  return 0;
}

void ChipPeripherals::install() {
  RegFile& r = board_.regs();
  pit_period_us_[0] = pit_period_us_[1] = 0;
  pie_mask_ = 0;
  port_lines_ = 0;
  port_lines_dirty_ = true;
  // Two ports fill only 16 bits, so this value matches no real sample and the first sample_inputs
  // after a boot does its full pass.
  inputs_ = ~0u;
  pit_halted_ = false;
  watchdog_armed_ = false;
  beeps_ = 0;
  // Makes a burst-end event scheduled before this boot stale, so it cannot report beeps counted
  // afterwards.
  beep_generation_++;

  for (const chip::Block& blk : chip::kPit) r.declare(blk);
  r.declare(chip::kAdc);
  r.declare(chip::kProbe);  // written only by the core's own test image
  for (int t = 0; t < 2; t++) {
    const uint32_t base = kPitBase[t];
    // The stored value never holds the interrupt flag. The flag lives in the board's timers, is
    // merged in on reads, and is cleared by writing one to it.
    r.on_write(base + kPcsr, [this, t](uint32_t stored, uint32_t w) {
      pit_control(t, stored, w);
      pie_mask_ = (pie_mask_ & ~(1ull << kTimerIrq[t])) | (w & kPcsrPie ? 1ull << kTimerIrq[t] : 0);
      return w & ~kPcsrPif;
    });
    r.on_read(base + kPcsr, [this, t](uint32_t v) {
      return (board_.timers().flags() >> t) & 1u ? v | kPcsrPif : v;
    });
    // The count is derived from the time left until expiry. At an 8 MHz clock with divider 8,
    // 500000 ns left reads as 500. A fresh period lasts modulus + 1 counts, so the result is
    // capped at the modulus.
    r.on_read(base + kPcntr, [this, t, base](uint32_t) -> uint32_t {
      const uint32_t modulus = board_.regs().peek(base + kPmr) & 0xFFFFu;
      if (!pit_period_us_[t] || pit_halted_) return modulus;
      const uint32_t div = 1u << ((board_.regs().peek(base + kPcsr) >> kPcsrPrescaleShift) & 0xFu);
      const uint64_t next = board_.timers().next_ns(t), now = board_.now_ns();
      const uint64_t left_ns = next > now ? next - now : 0;
      const uint64_t counts = left_ns * (board_.ips_clock_hz() / div) / 1000000000ull;
      return static_cast<uint32_t>(counts > modulus ? modulus : counts);
    });
  }

  for (unsigned p = 0; p < 5; p++) {
    const uint32_t base = kPortBase[p];
    last_input_[p] = input_level(p);
    last_output_[p] = 0;
    // Driven pins read back the data register and the rest read the board: direction 0x01, data
    // 0x01 and inputs 0x30 give 0x31.
    r.on_read(base + kEppdr, [this, p, base](uint32_t) -> uint32_t {
      const uint32_t out = board_.regs().peek(base + kEpddr) & 0xFFu;
      return (board_.regs().peek(base + kEpdr) & out) | (input_level(p) & ~out & 0xFFu);
    });
    r.on_write(base + kEpfr, [this](uint32_t stored, uint32_t w) {
      port_lines_dirty_ = true;
      return stored & ~w;  // write one to clear
    });
    for (uint32_t reg : {kEppar, kEpier, kEplpr})
      r.on_write(base + reg, [this](uint32_t, uint32_t w) {
        port_lines_dirty_ = true;
        return w;
      });
    for (uint32_t reg : {kEpdr, kEpddr})
      r.on_write(base + reg, [this, base, reg](uint32_t, uint32_t w) {
        // outputs_changed reads the registers back, so the new value has to be stored before the
        // call rather than by the handler's return.
        board_.regs().poke(base + reg, w);
        port_lines_dirty_ = true;
        outputs_changed();
        return w;
      });
  }

  adc_done_ns_ = 0;
  r.on_write(chip::adc::kCr, [this](uint32_t, uint32_t w) {
    if (w & chip::adc::kCrStart) adc_done_ns_ = board_.now_ns() + kAdcConversionNs;
    return w;
  });
  // A read before completion still returns 0 after handing the board the completion time, so the
  // firmware sees the done bit on a later read.
  r.on_read(chip::adc::kSr, [this](uint32_t) -> uint32_t {
    if (board_.now_ns() >= adc_done_ns_) return chip::adc::kSrDone;
    board_.poll_until(adc_done_ns_);
    return 0;
  });
  r.on_read(chip::adc::kDr,
            [this](uint32_t) { return static_cast<uint32_t>(board_.gpio().battery() & chip::adc::kDrMask); });

  r.on_write(chip::wdt::kWsr, [this](uint32_t, uint32_t w) {
    if (w == chip::wdt::kFeed2 && watchdog_armed_) {
      board_.gpio().watchdog_feed();
      if (on_watchdog_feed) on_watchdog_feed();
    }
    // Only the second feed value directly after the first counts as a feed. Any other write
    // disarms the sequence, and so does the second value itself, so repeating it does nothing.
    watchdog_armed_ = w == chip::wdt::kFeed1;
    return w;
  });
}

// Acts only when the enable bit changes. A new modulus or prescaler written while the timer runs
// leaves its period alone until it is disabled and enabled again.
void ChipPeripherals::pit_control(int t, uint32_t stored, uint32_t w) {
  if (w & kPcsrPif) board_.timers().clear_flags(1u << t);
  const bool was = stored & kPcsrEn, now = w & kPcsrEn;
  if (!was && now) {
    const uint32_t base = kPitBase[t];
    const uint64_t counts = (board_.regs().peek(base + kPmr) & 0xFFFFu) + 1u;
    const uint64_t div = 1ull << ((w >> kPcsrPrescaleShift) & 0xFu);
    // Modulus 999 with prescaler field 3 at 8 MHz is 1000 * 8 clocks, or 1000000 ns, which becomes
    // 1000 us.
    const uint64_t ns = counts * div * 1000000000ull / board_.ips_clock_hz();
    const uint32_t us = static_cast<uint32_t>((ns + 500) / 1000);
    // Zero means stopped, so a period that rounds to nothing is raised to 1 us.
    pit_period_us_[t] = us ? us : 1;
    board_.timers().clear_flags(1u << t);
    board_.timers().start(t, pit_period_us_[t], board_.now_ns());
  } else if (was && !now) {
    pit_period_us_[t] = 0;
    board_.timers().stop(t);
  }
}

uint64_t ChipPeripherals::irq_lines() {
  const uint32_t flags = board_.timers().flags();
  const uint64_t timers = (static_cast<uint64_t>(flags & 3u) << kTimerIrq[0]) & pie_mask_;
  if (port_lines_dirty_) {
    // Only a register write or an input change moves the edge ports' requests.
    const RegFile& r = board_.regs();
    port_lines_dirty_ = false;
    port_lines_ = 0;
    for (unsigned p = 0; p < 5; p++) {
      const uint32_t base = kPortBase[p];
      const uint32_t up = (r.peek(base + kEpfr) | level_requests(p)) & r.peek(base + kEpier) & 0xFFu;
      // Ports sharing a base are merged, so pin 4 of port 0 and pin 4 of port 2 raise the same
      // line.
      if (up) port_lines_ |= static_cast<uint64_t>(up) << kPortIrqBase[p];
    }
  }
  return timers | port_lines_;
}

// Level-sensitive input pins (trigger field 00) request while the pin is at the kEplpr level;
// they latch no flag.
uint32_t ChipPeripherals::level_requests(unsigned p) const {
  const RegFile& r = board_.regs();
  const uint32_t base = kPortBase[p], par = r.peek(base + kEppar), lpr = r.peek(base + kEplpr);
  const uint32_t inputs = ~r.peek(base + kEpddr) & 0xFFu, level = input_level(p);
  uint32_t up = 0;
  for (unsigned b = 0; b < 8; b++) {
    const uint32_t bit = 1u << b;
    // The last term is set when the pin equals its kEplpr bit: high with 1, or low with 0.
    if ((inputs & bit) && ((par >> (2 * b)) & 3u) == 0 && ((level ^ ~lpr) & bit)) up |= bit;
  }
  return up;
}

void ChipPeripherals::sample_inputs() {
  const uint32_t inputs = input_level(0) | static_cast<uint32_t>(input_level(2)) << 8;
  if (inputs == inputs_) return;
  inputs_ = inputs;
  port_lines_dirty_ = true;
  RegFile& r = board_.regs();
  for (unsigned p : {0u, 2u}) {
    const uint32_t base = kPortBase[p];
    const uint8_t level = input_level(p), changed = level ^ last_input_[p];
    // Updated for every pin, whatever its trigger or direction, so an old change cannot latch a
    // flag after the pin is reconfigured.
    last_input_[p] = level;
    const uint32_t input_pins = ~r.peek(base + kEpddr) & 0xFFu, par = r.peek(base + kEppar);
    uint32_t flags = 0;
    for (unsigned b = 0; b < 8; b++) {
      const uint32_t bit = 1u << b;
      if (!(input_pins & bit) || !(changed & bit)) continue;
      const bool high = level & bit;
      // Field 1 latches rising edges, 2 falling and 3 both. If port 0 goes from 0x10 to 0x30, only
      // bit 5 changed, and fields 1 and 3 flag it.
      switch ((par >> (2 * b)) & 3u) {
        case 1: flags |= high ? bit : 0; break;
        case 2: flags |= high ? 0 : bit; break;
        case 3: flags |= bit; break;
        default: break;  // level-sensitive: no flag
      }
    }
    if (flags) r.set_bits(base + kEpfr, flags);
  }
}

// Runs after data or direction writes on any port but looks at port 1 alone. A pin not set as
// output counts as low, so changing direction can also make an edge.
void ChipPeripherals::outputs_changed() {
  const RegFile& r = board_.regs();
  const uint32_t base = kPortBase[1];
  const uint8_t out = static_cast<uint8_t>(r.peek(base + kEpdr) & r.peek(base + kEpddr));
  const uint8_t changed = out ^ last_output_[1];
  last_output_[1] = out;
  for (int led = 0; led < 3; led++)
    if (changed & (1u << kLedBit[led])) board_.gpio().led(led, (out >> kLedBit[led]) & 1u);
  // Only the rising edge counts as an unlock; switching the motor pin off reports nothing.
  if (changed & out & (1u << kMotorFwdBit)) board_.gpio().motor_unlock();
  if (changed & (1u << kBeepBit)) beep_edge(out & (1u << kBeepBit));
}

void ChipPeripherals::beep_edge(bool high) {
  // Each edge outdates the burst-end events scheduled before it. Three beeps with short gaps
  // schedule three events, but only the last still matches and reports 3.
  const uint64_t generation = ++beep_generation_;
  if (high) {
    beeps_++;
    return;
  }
  board_.schedule(board_.now_ns() + kBeepBurstGapNs, [this, generation] {
    if (generation != beep_generation_ || !beeps_) return;
    board_.gpio().beep(static_cast<int>(beeps_));
    beeps_ = 0;
  });
}

bool ChipPeripherals::stop_mode() const { return board_.regs().peek(chip::cpm::kSlpcfgr) & chip::cpm::kSlpcfgrStop; }

void ChipPeripherals::halt_timers(bool halted) {
  // Without this check, a repeated call to resume would restart running timers and push back their
  // expiry.
  if (halted == pit_halted_) return;
  pit_halted_ = halted;
  for (int t = 0; t < 2; t++) {
    if (!pit_period_us_[t]) continue;
    if (halted)
      board_.timers().stop(t);
    else
      board_.timers().start(t, pit_period_us_[t], board_.now_ns());
  }
}

}  // namespace sim::target

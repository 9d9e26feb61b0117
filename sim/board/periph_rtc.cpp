// RTC block of the power-management domain. The counter is the board clock itself (UTC seconds:
// day counter = unix / 86400 + 1), so it keeps counting across chip resets as the real one does.
// RTC_PRKEYR arms exactly one change of RTC_PRC1R's control fields; event flags clear on 1 at any
// time; an operation select (load time, arm alarm) acts and then reads back 0. The alarm raises
// its flag, and the RTC interrupt when enabled, each time the enabled fields match.
#include <memory>

#include "board.h"
#include "chip_irq.h"
#include "rtc.h"

namespace sim {
namespace {

constexpr uint32_t kControlMask = ~RTC_INTF_MASK;
constexpr uint32_t kDay = 86400;

struct RtcState {
  bool key = false;
  bool osc_started = false;
  uint64_t alarm_generation = 0;
  bool alarm_armed = false;
};

uint32_t encode_now(uint32_t t) {
  const uint32_t day = (t / kDay + 1) & RTC_PRTCR_DAY_MASK, sod = t % kDay;
  return (day << RTC_PRTCR_DAY_SHIFT) | ((sod / 3600) << RTC_PRTCR_HOUR_SHIFT) | ((sod / 60 % 60) << RTC_PRTCR_MINUTE_SHIFT) |
         (sod % 60);
}

// First second after FROM whose enabled alarm fields match; 0 when none will.
uint32_t next_alarm(uint32_t from, uint32_t pra1, uint32_t pra2) {
  const bool d_en = pra1 & AlaD_en, h_en = pra2 & AlaH_en, m_en = pra2 & AlaM_en, s_en = pra2 & AlaS_en;
  if (!d_en && !h_en && !m_en && !s_en) return 0;
  const uint32_t ad = pra1 & AlaD_MASK, ah = (pra2 >> RTC_HOUR_SHIFT) & RTC_HOUR_MASK,
                 am = (pra2 >> RTC_MINUTE_SHIFT) & RTC_MINUTE_MASK, as = pra2 & RTC_SECOND_MASK;
  const uint64_t start = uint64_t{from} + 1;
  const uint64_t first_day = start / kDay;
  // Without the day field any time of day comes round within two calendar days.
  uint64_t d = first_day, last = first_day + 1;
  if (d_en) {
    if (ad == 0 || ad - 1 < first_day) return 0;
    d = last = ad - 1;
  }
  for (; d <= last; d++) {
    for (uint32_t sod = d == first_day ? static_cast<uint32_t>(start % kDay) : 0; sod < kDay; sod++) {
      if ((!h_en || sod / 3600 == ah) && (!m_en || sod / 60 % 60 == am) && (!s_en || sod % 60 == as))
        return static_cast<uint32_t>(d * kDay + sod);
    }
  }
  return 0;
}

void schedule_alarm(Board& b, const std::shared_ptr<RtcState>& st) {
  const uint64_t gen = ++st->alarm_generation;
  if (!st->alarm_armed) return;
  const uint32_t now = b.clock_unix();
  const uint32_t at = next_alarm(now, b.regs().peek(RTC_PRA1R_ADDR), b.regs().peek(RTC_PRA2R_ADDR));
  if (at == 0) return;
  const uint64_t t_ns = (b.now_ns() / 1000000000ull + (at - now)) * 1000000000ull;
  b.schedule(t_ns, [&b, st, gen] {
    if (st->alarm_generation != gen) return;
    b.regs().set_bits(RTC_PRC1R_ADDR, Ala_intf);
    if (b.regs().peek(RTC_PRC1R_ADDR) & Ala_IEN) {
      b.nvic().raise(PMU_RTC_IRQn);
      b.wake();  // an armed alarm wakes a sleeping chip
    }
    schedule_alarm(b, st);
  });
}

PeripheralRegistration rtc("rtc", [](Board& b) {
  RegFile& r = b.regs();
  auto st = std::make_shared<RtcState>();
  b.keep_state(*st);
  for (uint32_t a : {RTC_PRT1R_ADDR, RTC_PRT2R_ADDR, RTC_PRA1R_ADDR, RTC_PRA2R_ADDR, RTC_PRC1R_ADDR}) r.poke(a, 0);

  r.on_read(RTC_PRTCR_ADDR, [&b](uint32_t) { return encode_now(b.clock_unix()); });
  r.read_only(RTC_PRTCR_ADDR);
  r.on_write(RTC_PRKEYR_ADDR, [st](uint32_t, uint32_t w) {
    st->key = w == RTC_KEY_VALUE;
    return 0u;
  });
  r.on_write(RTC_PRC1R_ADDR, [&b, st](uint32_t stored, uint32_t w) {
    uint32_t v = (stored & RTC_INTF_MASK & ~w) | (stored & kControlMask);
    if (!st->key) return v;
    st->key = false;
    v = (v & RTC_INTF_MASK) | (w & kControlMask & ~RTC_SEL_MASK);
    const uint32_t op = (w & RTC_SEL_MASK) >> RTC_SEL_SHIFT;
    if (op == RTC_SEL_LOAD_TIME) {
      const uint32_t t2 = b.regs().peek(RTC_PRT2R_ADDR);
      const uint32_t day = b.regs().peek(RTC_PRT1R_ADDR) & RTC_PRTCR_DAY_MASK;
      b.set_clock_unix((day ? day - 1 : 0) * kDay + ((t2 >> RTC_HOUR_SHIFT) & RTC_HOUR_MASK) * 3600 +
                       ((t2 >> RTC_MINUTE_SHIFT) & RTC_MINUTE_MASK) * 60 + (t2 & RTC_SECOND_MASK));
      schedule_alarm(b, st);  // the counter jumped
    } else if (op == RTC_SEL_ALARM) {
      st->alarm_armed = true;
      schedule_alarm(b, st);
    }
    return v;
  });

  // 32.768 kHz crystal: settles as soon as it is started.
  r.on_write(PMU_OSC32K_SR_ADDR, [st](uint32_t, uint32_t w) {
    if ((w & PMU_OSC32K_SR_START) == PMU_OSC32K_SR_START) st->osc_started = true;
    return w;
  });
  r.on_read(PMU_OSC32K_SR_ADDR, [st](uint32_t v) { return st->osc_started ? v | PMU_OSC32K_SR_STABLE : v; });
});

}  // namespace
}  // namespace sim

// RTC block of the power-management domain. The counter is the board clock itself (UTC seconds:
// day counter = unix / 86400 + 1), so it keeps counting across chip resets as the real one does.
// RTC_PRKEYR arms exactly one change of RTC_PRC1R's control fields; event flags clear on 1 at any
// time; an operation select (load time, arm alarm) acts and then reads back 0. The alarm raises
// its flag, and the RTC interrupt when enabled, each time the enabled fields match.
#include <memory>

#include "board.h"
#include "chip_irq.h"

namespace sim {
namespace {

using namespace chip::rtc;
constexpr uint32_t kControlMask = ~kFlagMask;
constexpr uint32_t kDay = 86400;

struct RtcState {
  bool key = false;
  bool osc_started = false;
  uint64_t alarm_generation = 0;
  bool alarm_armed = false;
};

uint32_t encode_now(uint32_t t) {
  const uint32_t day = (t / kDay + 1) & kNowDayMask, sod = t % kDay;
  return (day << kNowDayShift) | ((sod / 3600) << kNowHourShift) | ((sod / 60 % 60) << kNowMinuteShift) | (sod % 60);
}

// First second after FROM whose enabled alarm fields match; 0 when none will.
uint32_t next_alarm(uint32_t from, uint32_t pra1, uint32_t pra2) {
  const bool d_en = pra1 & kAlarmDayEn, h_en = pra2 & kAlarmHourEn, m_en = pra2 & kAlarmMinuteEn,
             s_en = pra2 & kAlarmSecondEn;
  if (!d_en && !h_en && !m_en && !s_en) return 0;
  const uint32_t ad = pra1 & kAlarmDayMask, ah = (pra2 >> kHourShift) & kHourMask,
                 am = (pra2 >> kMinuteShift) & kMinuteMask, as = pra2 & kSecondMask;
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
  const uint32_t at = next_alarm(now, b.regs().peek(kPra1r), b.regs().peek(kPra2r));
  if (at == 0) return;
  const uint64_t t_ns = (b.now_ns() / 1000000000ull + (at - now)) * 1000000000ull;
  b.schedule(t_ns, [&b, st, gen] {
    if (st->alarm_generation != gen) return;
    b.regs().set_bits(kPrc1r, kAlarmFlag);
    if (b.regs().peek(kPrc1r) & kAlarmIen) {
      b.nvic().raise(PMU_RTC_IRQn);
      b.wake();  // an armed alarm wakes a sleeping chip
    }
    schedule_alarm(b, st);
  });
}

PeripheralRegistration rtc("rtc", [](Board& b) {
  RegFile& r = b.regs();
  auto st = std::make_shared<RtcState>();
  r.declare(chip::kRtc);
  r.declare(chip::kPmu);
  b.keep_state(*st);

  r.on_read(kPrtcr, [&b](uint32_t) { return encode_now(b.clock_unix()); });
  r.on_write(kPrkeyr, [st](uint32_t, uint32_t w) {
    st->key = w == kKey;
    return 0u;
  });
  r.on_write(kPrc1r, [&b, st](uint32_t stored, uint32_t w) {
    uint32_t v = (stored & kFlagMask & ~w) | (stored & kControlMask);
    if (!st->key) return v;
    st->key = false;
    v = (v & kFlagMask) | (w & kControlMask & ~kSelMask);
    const uint32_t op = (w & kSelMask) >> kSelShift;
    if (op == kSelLoadTime) {
      const uint32_t t2 = b.regs().peek(kPrt2r);
      const uint32_t day = b.regs().peek(kPrt1r) & kNowDayMask;
      b.set_clock_unix((day ? day - 1 : 0) * kDay + ((t2 >> kHourShift) & kHourMask) * 3600 +
                       ((t2 >> kMinuteShift) & kMinuteMask) * 60 + (t2 & kSecondMask));
      schedule_alarm(b, st);  // the counter jumped
    } else if (op == kSelAlarm) {
      st->alarm_armed = true;
      schedule_alarm(b, st);
    }
    return v;
  });

  // 32.768 kHz crystal: settles as soon as it is started.
  r.on_write(chip::pmu::kOsc32kSr, [st](uint32_t, uint32_t w) {
    if ((w & chip::pmu::kOsc32kSrStart) == chip::pmu::kOsc32kSrStart) st->osc_started = true;
    return w;
  });
  r.on_read(chip::pmu::kOsc32kSr, [st](uint32_t v) { return st->osc_started ? v | chip::pmu::kOsc32kSrStable : v; });
});

}  // namespace
}  // namespace sim

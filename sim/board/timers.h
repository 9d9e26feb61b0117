// The board's two periodic timers: each expires once a period, sets its flag and raises its
// device interrupt. They run outside the event queue, which they would fill once a millisecond.
#pragma once
#include <algorithm>
#include <cstdint>

#include "chip_irq.h"

namespace sim {

class PeriodicTimers {
 public:
  static constexpr unsigned kIrq[2] = {PIT1_IRQn, PIT2_IRQn};

  void reset() {  // chip reset: both stopped, no flags
    stop(0);
    stop(1);
    flags_ = 0;
  }
  void start(int timer, uint32_t period_us, uint64_t now_ns);  // first expiry a period from now
  void stop(int timer);
  uint32_t take_flags();  // bit n: timer n expired since the last call
  uint32_t flags() const { return flags_; }
  void clear_flags(uint32_t mask) { flags_ &= ~mask; }
  uint64_t next_ns(int timer) const { return next_ns_[timer & 1]; }

  // The timer that expires first (timer 0 at equal times) and when.
  int first() const { return next_ns_[0] <= next_ns_[1] ? 0 : 1; }
  uint64_t first_ns() const { return std::min(next_ns_[0], next_ns_[1]); }
  // TIMER expires at its due time: it reloads and sets its flag. Returns its interrupt.
  unsigned expire(int timer) {
    next_ns_[timer] += 1000ull * period_us_[timer];
    flags_ |= 1u << timer;
    return kIrq[timer];
  }

  // Deep sleep stops both; at the wake the ones that ran start again, a full period from then.
  struct Periods {
    uint32_t us[2];
  };
  Periods suspend();
  void resume(const Periods& periods, uint64_t now_ns);

 private:
  uint32_t period_us_[2] = {0, 0};
  uint64_t next_ns_[2] = {UINT64_MAX, UINT64_MAX};
  uint32_t flags_ = 0;
};

}  // namespace sim

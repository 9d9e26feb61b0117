/*
 * Keeps a period and an absolute due time for each of two timers; a stopped one has period 0 and
 * is due at UINT64_MAX, so it loses every comparison with a running one.
 */
#include "timers.h"

namespace sim {

void PeriodicTimers::start(int timer, uint32_t period_us, uint64_t now_ns) {
  if (timer < 0 || timer > 1 || period_us == 0) return;
  period_us_[timer] = period_us;
  // The 64-bit factor matters: a 32-bit product would overflow for periods above about 4.29 s.
  next_ns_[timer] = now_ns + 1000ull * period_us;
}

void PeriodicTimers::stop(int timer) {
  if (timer < 0 || timer > 1) return;
  period_us_[timer] = 0;
  next_ns_[timer] = UINT64_MAX;
}

uint32_t PeriodicTimers::take_flags() {
  const uint32_t f = flags_;
  flags_ = 0;
  return f;
}

PeriodicTimers::Periods PeriodicTimers::suspend() {
  const Periods p{{period_us_[0], period_us_[1]}};
  stop(0);
  stop(1);
  return p;
}

void PeriodicTimers::resume(const Periods& periods, uint64_t now_ns) {
  for (int i = 0; i < 2; i++)
    if (periods.us[i]) start(i, periods.us[i], now_ns);
}

}  // namespace sim

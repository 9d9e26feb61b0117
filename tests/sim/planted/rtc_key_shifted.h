// A planted fault: the RTC driver's key register one word past the block's last register, as a
// slip in the driver's header would put it. Force-included into a copy of the RTC driver
// (tests/sim/CMakeLists.txt); the header guard keeps the driver's own include from undoing it.
#pragma once
#include "rtc.h"

#undef RTC_PRKEYR_ADDR
#define RTC_PRKEYR_ADDR (PMURTC_BASE_ADDR + 0x20u)

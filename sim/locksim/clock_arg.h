// locksim's --clock: the board clock at power-up, as a UTC date and time or UNIX seconds.
#pragma once
#include <cstdint>
#include <string>

namespace locksim {

// A fixed date, not the build's or the wall clock's, so a script gives the same trace in every
// build and on every day; midnight, so the low bits the firmware's boot message reads are clear
// as they were at 0.
constexpr uint32_t kDefaultClock = 1767225600;  // 2026-01-01T00:00:00Z
// The RTC's 15-bit day counter (day 1 = 1970-01-01) ends with day 32767.
constexpr uint32_t kLastClock = 32767u * 86400u - 1u;  // 2059-09-17T23:59:59Z

// "2026-12-19T10:00:00Z", "2026-12-19T10:00Z", "2026-12-19" (its midnight) or UNIX seconds, up
// to kLastClock; false for anything else.
bool parse_clock(const std::string& text, uint32_t* out);
// 1767225600 -> "2026-01-01T00:00:00Z".
std::string clock_text(uint32_t t);

}  // namespace locksim

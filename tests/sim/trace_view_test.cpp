// What locksim prints: kinds chosen with --only, logs left out with --quiet-log, LED effects
// folded into one line in trace order.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "clock_arg.h"
#include "trace_view.h"

namespace {

// Returns all the view printed as one string, so a test checks the order of lines as well as their
// text.
std::string view(locksim::ViewOptions options, const std::vector<std::string>& lines) {
  char* buf = nullptr;
  size_t len = 0;
  std::FILE* out = open_memstream(&buf, &len);
  {
    // The inner block ends the view's life while the stream is still open, so whatever its
    // destructor writes still lands in the buffer.
    locksim::TraceView v(std::move(options), out);
    for (const auto& l : lines) v.line(l);
  }
  // buf and len are final only after the close, so the text is copied after it; the buffer is then
  // the caller's to free.
  std::fclose(out);
  std::string text(buf, len);
  std::free(buf);
  return text;
}

// Builds the stamp that starts a trace line from milliseconds: 1005 gives "T=1.005 ", with the
// space that parts it from the event.
std::string ms(int t) {
  char b[32];
  std::snprintf(b, sizeof b, "T=%d.%03d ", t / 1000, t % 1000);
  return b;
}

TEST(TraceView, BreathingIsOneLineAndLaterLinesWaitForIt) {
  std::vector<std::string> lines = {ms(100) + "beep 2"};
  // 20 ms PWM with a duty that grows, then a log line 5 ms into it, then the glow ends.
  for (int i = 0; i < 10; i++) {
    lines.push_back(ms(1000 + 20 * i) + "led green on");
    // Pulse i is lit for 2 + i ms, so the last one goes off at 1000 + 180 + 2 + 9 = 1191 ms, 0.191
    // s after the first edge.
    lines.push_back(ms(1000 + 20 * i + 2 + i) + "led green off");
    if (i == 0) lines.push_back(ms(1005) + "log during the glow");
  }
  lines.push_back(ms(3000) + "motor unlock");
  locksim::ViewOptions o;
  o.compact_led = true;
  EXPECT_EQ(view(o, lines),
            "T=0.100 beep 2\n"
            "T=1.000 led green breathes for 0.191 s (10 pulses), until T=1.191\n"
            "T=1.005 log during the glow\n"
            "T=3.000 motor unlock\n");
}

TEST(TraceView, ShortToggleRunsStayAsTheyAreAndEffectsAreKeptPerLed) {
  locksim::ViewOptions o;
  o.compact_led = true;
  // Red has a single pulse before its long pause, so its lines stay; blue is lit from 160 to 300
  // and from 320 to 460, two pulses of 140 ms with 20 ms between, and folds.
  EXPECT_EQ(view(o, {ms(0) + "led red on", ms(150) + "led red off", ms(160) + "led blue on", ms(300) + "led blue off",
                     ms(320) + "led blue on", ms(460) + "led blue off", ms(2000) + "led red on"}),
            "T=0.000 led red on\nT=0.150 led red off\n"
            "T=0.160 led blue blinks 2 times, 0.140 s on, 0.020 s off, until T=0.460\n"
            "T=2.000 led red on\n");
}

TEST(TraceView, OnlyAndQuietLog) {
  locksim::ViewOptions o;
  std::string bad;
  ASSERT_TRUE(locksim::parse_kinds("ble,log", &o.only, &bad));
  EXPECT_FALSE(locksim::parse_kinds("led,motors", &o.only, &bad));
  EXPECT_EQ(bad, "motors");
  o.only = {"ble", "log"};
  o.quiet_log.emplace_back("^\\[status_printf");
  // The kind "ble" takes in "ble-notify" but not "bleed", and the anchored pattern is matched
  // against the text after the word "log", not the whole line.
  EXPECT_EQ(view(o, {ms(1) + "ble-notify 00", ms(2) + "bleed", ms(3) + "log [status_printf:307] x", ms(4) + "log kept",
                     ms(5) + "led red on"}),
            "T=0.001 ble-notify 00\nT=0.004 log kept\n");
}

TEST(TraceView, NoFilterHidesAFault) {
  locksim::ViewOptions o;
  o.only = {"motor"};
  o.quiet_log.emplace_back("fault");
  // What passes every filter is an event whose first word is exactly "fault"; "faulty" and a log
  // line that mentions a fault stay hidden.
  EXPECT_EQ(view(o, {ms(1) + "fault core: bus fault at pc 0x08000120", ms(2) + "log fault in the log", ms(3) + "faulty",
                     ms(4) + "motor unlock"}),
            "T=0.001 fault core: bus fault at pc 0x08000120\nT=0.004 motor unlock\n");
  std::string bad;
  EXPECT_TRUE(locksim::parse_kinds("fault", &o.only, &bad)) << "--only fault prints the faults alone";
}

// --clock: a UTC date and time, or UNIX seconds, within the RTC's day counter.
TEST(ClockArgument, TakesUtcDatesAndUnixSecondsWithinTheRtcsRange) {
  struct Case {
    const char* text;
    int64_t t;  // -1: refused
  } cases[] = {
      {"2026-12-19T10:00:00Z", 1797674400}, {"2026-12-19T10:00Z", 1797674400}, {"2026-12-19", 1797638400},
      {"2024-02-29", 1709164800},           {"1970-01-01T00:00:17Z", 17},      {"0", 0},
      {"16", 16},                           {"2831068799", 2831068799},       {"2059-09-17T23:59:59Z", 2831068799},
      {"2831068800", -1},                   {"2059-09-18", -1},                {"4294967296", -1},
      {"2026-02-29", -1},                   {"2026-13-01", -1},                {"2026-12-19T24:00:00Z", -1},
      {"2026-12-19T10:60:00Z", -1},         {"2026-12-19T10:00:00", -1},       {"2026-12-19 10:00:00Z", -1},
      {"1969-12-31", -1},                   {"", -1},                          {"-1", -1},
      {"12abc", -1},                        {"99999999999", -1},
  };
  // The upper limit is 32767 whole days: 2831068800 is the first second refused. 4294967296 is
  // 2^32, which would pass as 0 if it were cut to 32 bits.
  for (const auto& c : cases) {
    // The preset value shows that a refused argument leaves the output untouched.
    uint32_t t = 12345;
    EXPECT_EQ(locksim::parse_clock(c.text, &t), c.t >= 0) << c.text;
    if (c.t >= 0) EXPECT_EQ(t, c.t) << c.text;
    else EXPECT_EQ(t, 12345u) << c.text;
  }
  EXPECT_EQ(locksim::clock_text(locksim::kDefaultClock), "2026-01-01T00:00:00Z");
  EXPECT_EQ(locksim::clock_text(1797674400), "2026-12-19T10:00:00Z");
  EXPECT_EQ(locksim::clock_text(locksim::kLastClock), "2059-09-17T23:59:59Z");
}

}  // namespace

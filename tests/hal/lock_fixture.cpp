/*
 * Boots the simulated lock for each test and plays finger gestures on it by pressing, letting
 * simulated time run and lifting. Results are read from the board's trace: a test takes a mark,
 * acts, then searches or dumps the lines from that index on. Enrolment is built from the same
 * touches and checks its own progress in the trace.
 */
#include "lock_fixture.h"

#include <regex>

#include "standin_engine.h"

namespace {

sim::BoardOptions image_options(uint32_t clock_unix) {
  sim::BoardOptions o;
  o.firmware = LOCKFIRM_IMAGE;
  o.clock_unix = clock_unix;
  return o;
}

}  // namespace

LockBoard::LockBoard(uint32_t clock_unix) : board_(image_options(clock_unix)) {}

void LockBoard::SetUp() {
  sim::engine_flash_standin(board_);
  std::string error;
  ASSERT_TRUE(board_.power_on(&error)) << error;
  board_.run_for(2.0);
}

void LockBoard::touch(int finger, double seconds) {
  board_.press(finger);
  board_.run_for(seconds);
  board_.lift();
  board_.run_for(0.7);
}

// A failed ASSERT here returns from this helper only; the calling test runs on.
void LockBoard::enrol(int finger, int admin) {
  const size_t from = mark();
  hold(finger, 6.0);
  if (admin >= 0) touch(admin);
  ASSERT_TRUE(seen_since(from, "start to enroll")) << dump_since(from);
  for (int i = 0; i < 4; i++) touch(finger);
  ASSERT_TRUE(seen_since(from, "evnet = 0, para = 4")) << dump_since(from);
}

// Counts matching lines, so two matches within one line count once.
int LockBoard::count_since(size_t from, const std::string& pattern) {
  const std::regex re(pattern);
  const auto& lines = board_.trace().lines();
  int n = 0;
  for (size_t i = from; i < lines.size(); i++) n += std::regex_search(lines[i], re) ? 1 : 0;
  return n;
}

std::string LockBoard::dump_since(size_t from) {
  std::string out;
  const auto& lines = board_.trace().lines();
  for (size_t i = from; i < lines.size(); i++) out += lines[i] + "\n";
  return out;
}

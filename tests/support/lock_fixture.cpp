/*
 * Boots the lock and drives it by finger gestures in virtual time, then reads the outcome from the
 * trace. A test takes a mark, makes a gesture, and searches the lines from that mark on.
 */
#include "lock_fixture.h"

#include <regex>

#include "standin_engine.h"

namespace lock {

void touch(sim::Board& board, int finger, double seconds) {
  board.press(finger);
  board.run_for(seconds);
  board.lift();
  // With the default 0.3 s press, a touch moves the board's time on by 1 s.
  board.run_for(0.7);
}

std::vector<std::string> since(sim::Board& board, size_t from, const std::string& pattern) {
  std::vector<std::string> out;
  const std::regex re(pattern);
  const auto& lines = board.trace().lines();
  for (size_t i = from; i < lines.size(); i++) {
    std::smatch m;
    if (std::regex_search(lines[i], m, re)) out.push_back(m.size() > 1 ? m[1].str() : m[0].str());
  }
  return out;
}

std::string dump_since(sim::Board& board, size_t from) {
  std::string out;
  const auto& lines = board.trace().lines();
  for (size_t i = from; i < lines.size(); i++) out += lines[i] + "\n";
  return out;
}

}  // namespace lock

namespace {

sim::BoardOptions image_options(const LockSetup& setup) {
  sim::BoardOptions o;
  o.firmware = setup.image;
  o.clock_unix = setup.clock_unix;
  return o;
}

}  // namespace

LockBoard::LockBoard(const LockSetup& setup) : board_(image_options(setup)), settle_s_(setup.settle_s) {}

void LockBoard::SetUp() {
  sim::engine_flash_standin(board_);
  std::string error;
  ASSERT_TRUE(board_.power_on(&error)) << error;
  board_.run_for(settle_s_);
}

void LockBoard::restart() {
  board_.power_cycle();
  std::string error;
  ASSERT_TRUE(board_.power_on(&error)) << error;
  board_.run_for(settle_s_);
}

void LockBoard::enrol(int finger, int admin) {
  const size_t from = mark();
  hold(finger, 6.0);
  if (admin >= 0) touch(admin);
  // A failed ASSERT returns from this function only, so the calling test goes on.
  ASSERT_TRUE(seen_since(from, "start to enroll")) << dump_since(from);
  for (int i = 0; i < 4; i++) touch(finger);
  ASSERT_TRUE(seen_since(from, "evnet = 0, para = 4")) << dump_since(from);
}

// The whole firmware on the simulated board with the stand-in library flashed, or without it.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "board.h"
#include "standin_engine.h"

namespace {

int count(sim::Board& b, const std::string& pattern) {
  const std::regex re(pattern);
  int n = 0;
  for (const auto& l : b.trace().lines()) n += std::regex_search(l, re);
  return n;
}

// The log lines, for the message of a failed check.
std::string logs(sim::Board& b) {
  std::string s;
  for (const auto& l : b.trace().lines())
    if (l.find(" log ") != std::string::npos) s += l + "\n";
  return s;
}

sim::BoardOptions options() {
  sim::BoardOptions o;
  o.firmware = LOCKFIRM_IMAGE;
  return o;
}

void boot(sim::Board& b) {
  std::string error;
  ASSERT_TRUE(b.power_on(&error)) << error;
  b.run_for(2.0);
}

void touch(sim::Board& b, int finger, double seconds = 0.3) {
  b.press(finger);
  b.run_for(seconds);
  b.lift();
  b.run_for(1.0);
}

TEST(EngineBoard, StartsWithTheStandInAtFirstTry) {
  sim::Board board(options());
  sim::engine_flash_standin(board);
  ASSERT_NO_FATAL_FAILURE(boot(board));
  EXPECT_EQ(count(board, "qvfp, Res"), 0);
  EXPECT_EQ(count(board, "binlib cmd"), 0) << "the library's debug output is switched off";
}

TEST(EngineBoard, WithoutEngineStartTriesElevenTimesAndRunsOn) {
  sim::Board board(options());
  ASSERT_NO_FATAL_FAILURE(boot(board));
  board.run_for(1.0);
  EXPECT_EQ(count(board, "\\]\\[error\\] qvfp, Res = "), 11);
  EXPECT_TRUE(board.firmware_running());
  touch(board, 7);
  EXPECT_EQ(count(board, "motor unlock"), 0) << "a finger nothing can check opens nothing\n" << logs(board);
}

// Local enrolment of the first finger, then a restart: the template is still there.
TEST(EngineBoard, EnrolledFingerStillMatchesAfterARestart) {
  sim::Board board(options());
  sim::engine_flash_standin(board);
  ASSERT_NO_FATAL_FAILURE(boot(board));
  touch(board, 7, 6.0);  // no finger enrolled: any finger opens, a 6 s hold arms enrolment of id 0
  EXPECT_EQ(count(board, "motor unlock"), 1);
  for (int i = 0; i < 4; i++) touch(board, 7);
  ASSERT_EQ(count(board, "evnet = 0, para = 4"), 1) << "stored after the fourth placement";

  board.power_cycle();
  board.trace().clear();
  ASSERT_NO_FATAL_FAILURE(boot(board));
  touch(board, 7);
  EXPECT_EQ(count(board, "match ok id = 0"), 1) << logs(board);
  const int fails = count(board, "\\]\\[error\\] match fail");
  touch(board, 8);
  EXPECT_EQ(count(board, "\\]\\[error\\] match fail"), fails + 1) << logs(board);
  EXPECT_EQ(count(board, "match ok"), 1);
}

}  // namespace

// The live pacing after a stall: the lock's time resumes where it stood instead of racing through
// the lost wall time (a watcher would miss every state that lasted less than the stall).
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "pace.h"

namespace {

using namespace std::chrono;

TEST(Pace, AStallIsNotMadeUpFor) {
  live::Pace pace;
  pace.start(0);
  std::this_thread::sleep_for(milliseconds(200));  // the board did not run meanwhile
  pace.wait(1'000'000);                           // 1 ms of virtual time, 199 ms late
  const auto t0 = steady_clock::now();
  pace.wait(31'000'000);  // 30 ms further on: caught up, the wall clock must pass those 30 ms
  EXPECT_GE(steady_clock::now() - t0, milliseconds(30));
}

TEST(Pace, OnTimeItKeepsItsOrigin) {
  live::Pace pace;
  pace.start(0);
  const auto t0 = steady_clock::now();
  pace.wait(20'000'000);
  pace.wait(40'000'000);
  EXPECT_GE(steady_clock::now() - t0, milliseconds(40));
}

}  // namespace

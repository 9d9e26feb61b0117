// How fast virtual time runs on the simulated board, in virtual seconds per wall second:
// awake with USB power (the 1 ms tick running) and asleep.
#include <chrono>
#include <cstdio>
#include <string>

#include "board.h"

namespace {

double ratio(sim::Board& board, double virtual_seconds) {
  const auto t0 = std::chrono::steady_clock::now();
  board.run_for(virtual_seconds);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return virtual_seconds / wall;
}

sim::BoardOptions options() {
  sim::BoardOptions o;
  o.firmware = LOCKFIRM_IMAGE;
  return o;
}

}  // namespace

int main() {
  double awake = 0, asleep = 0;
  {
    sim::Board board(options());
    board.power_on();
    board.set_usb(true);
    board.run_for(2);
    awake = ratio(board, 120);
    if (board.sleeping()) std::fprintf(stderr, "warning: the board slept with USB power\n");
  }
  {
    sim::Board board(options());
    board.power_on();
    for (int i = 0; i < 600 && !board.sleeping(); i++) board.run_for(0.1);
    if (!board.sleeping()) std::fprintf(stderr, "warning: the board never went to sleep\n");
    asleep = ratio(board, 7 * 24 * 3600.0);
  }
  std::printf("simulated board speed (virtual s per wall s)\n");
  std::printf("  awake, USB power, 1 ms tick: %12.0fx   goal >= 1000x      %s\n", awake, awake >= 1000 ? "met" : "MISSED");
  std::printf("  asleep:                      %12.0fx   goal >= 1000000x   %s\n", asleep, asleep >= 1e6 ? "met" : "MISSED");
  return 0;
}

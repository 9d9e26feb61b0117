// How fast the emulated chip runs the shipped image, in virtual seconds per wall second: awake
// with USB power (the 1 ms tick and the UART window timer running) and asleep; and how many
// instructions it executes per virtual second awake.
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "board.h"
#include "target_chip.h"

namespace {

struct Run {
  sim::Board board{sim::BoardOptions{}};
  std::unique_ptr<sim::target::TargetChip> chip;
  bool start() {
    std::string err;
    chip = sim::target::attach_target(board, LOCKFIRM_ELF, false, &err);
    if (!chip || !board.power_on(&err)) {
      std::fprintf(stderr, "cannot start the emulated chip: %s\n", err.c_str());
      return false;
    }
    return true;
  }
  double ratio(double virtual_seconds) {
    const auto t0 = std::chrono::steady_clock::now();
    board.run_for(virtual_seconds);
    return virtual_seconds / std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  bool slept() {
    for (const auto& l : board.trace().lines())
      if (l.ends_with(" sleep")) return true;
    return false;
  }
};

const char* verdict(bool met) { return met ? "met" : "MISSED"; }

}  // namespace

int main() {
  constexpr double kAwakeSeconds = 60, kAsleepSeconds = 7 * 86400;
  Run awake;
  if (!awake.start()) return 1;
  awake.board.set_usb(true);
  awake.board.run_for(2);
  const uint64_t i0 = awake.chip->stats().instructions;
  const double awake_ratio = awake.ratio(kAwakeSeconds);
  const double per_second = static_cast<double>(awake.chip->stats().instructions - i0) / kAwakeSeconds;
  if (awake.slept()) std::fprintf(stderr, "warning: the chip slept with USB power\n");

  Run asleep;
  if (!asleep.start()) return 1;
  asleep.board.run_for(25);
  if (!asleep.slept()) std::fprintf(stderr, "warning: the chip did not go to sleep\n");
  const double asleep_ratio = asleep.ratio(kAsleepSeconds);

  std::printf("emulated chip speed, shipped image (virtual s per wall s)\n");
  std::printf("  awake, USB power:   %12.0fx   goal >= 10x       %s\n", awake_ratio, verdict(awake_ratio >= 10));
  std::printf("  asleep:             %12.0fx   goal >= 100000x   %s\n", asleep_ratio, verdict(asleep_ratio >= 1e5));
  std::printf("  instructions per virtual second awake: %.0f (%.2f %% of the 150 MHz clock)\n", per_second,
              per_second / 1.5e6);
  return 0;
}

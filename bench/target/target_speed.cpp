// How fast the emulated chip runs the shipped image, in virtual seconds per wall second: awake
// with USB power (the 1 ms tick and the UART window timer running) and asleep; how many
// instructions it executes per virtual second awake; and what measuring its energy costs
// (locksim --energy, and --energy-trace to a file) awake and asleep. Then awake again with a
// debugger attached that set no breakpoint (a client of the GDB server that only continues), and
// with the cycle profile on, each as a ratio to the plain run.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "board.h"
#include "cycle_profile.h"
#include "energy_meter.h"
#include "energy_profile.h"
#include "target_chip.h"
#include "target_debug.h"

namespace {

enum class Meter { None, Report, Trace };

// The least a debugger does: connect, ask why the core stopped, continue, wait for the exit.
void continuing_client(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
  char buf[512];
  (void)!write(fd, "$?#3f", 5);
  (void)!read(fd, buf, sizeof buf);
  (void)!write(fd, "+$c#63", 6);
  while (read(fd, buf, sizeof buf) > 0) {
  }
  close(fd);
}

struct Run {
  sim::Board board{sim::BoardOptions{}};
  std::unique_ptr<sim::target::TargetChip> chip;
  std::unique_ptr<sim::energy::EnergyMeter> meter;
  std::FILE* trace = nullptr;
  ~Run() {
    meter.reset();
    if (trace) std::fclose(trace);
  }
  bool start(Meter m = Meter::None) {
    std::string err;
    chip = sim::target::attach_target(board, LOCKFIRM_ELF, false, &err);
    sim::energy::EnergyProfile profile;
    if (m != Meter::None && !sim::energy::load_profile(ENERGY_PROFILE, &profile, &err)) {
      std::fprintf(stderr, "%s\n", err.c_str());
      return false;
    }
    if (m != Meter::None) meter = std::make_unique<sim::energy::EnergyMeter>(board, profile);
    if (m == Meter::Trace) meter->trace_to(trace = std::tmpfile());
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

// Awake with USB power and then asleep, virtual seconds per wall second: the best of three runs,
// since the machine's other load only ever slows a run down.
bool speeds(Meter m, double awake_s, double asleep_s, double* awake_ratio, double* asleep_ratio) {
  *awake_ratio = *asleep_ratio = 0;
  for (int i = 0; i < 3; i++) {
    Run awake;
    if (!awake.start(m)) return false;
    awake.board.set_usb(true);
    awake.board.run_for(2);
    *awake_ratio = std::max(*awake_ratio, awake.ratio(awake_s));
    Run asleep;
    if (!asleep.start(m)) return false;
    asleep.board.run_for(25);
    *asleep_ratio = std::max(*asleep_ratio, asleep.ratio(asleep_s));
  }
  return true;
}

}  // namespace

int main() {
  constexpr double kAwakeSeconds = 60, kAsleepSeconds = 7 * 86400;
  Run awake;
  if (!awake.start()) return 1;
  awake.board.set_usb(true);
  awake.board.run_for(2);
  const uint64_t i0 = awake.chip->stats().instructions;
  double awake_ratio = awake.ratio(kAwakeSeconds);
  const double per_second = static_cast<double>(awake.chip->stats().instructions - i0) / kAwakeSeconds;
  if (awake.slept()) std::fprintf(stderr, "warning: the chip slept with USB power\n");

  Run asleep;
  if (!asleep.start()) return 1;
  asleep.board.run_for(25);
  if (!asleep.slept()) std::fprintf(stderr, "warning: the chip did not go to sleep\n");
  const double asleep_ratio = asleep.ratio(kAsleepSeconds);

  // The same awake run under a debugger that only continues, and with the profile on; the
  // machine is shared, so each of the three is the best of three runs.
  auto debugged_run = [&]() -> double {
    Run debugged;
    if (!debugged.start()) return 0;
    sim::target::TargetDebugger debugger(debugged.board, *debugged.chip, [](sim::Board& b, double s) { b.run_for(s); });
    std::string err;
    if (!debugger.listen(0, &err)) return 0;
    std::thread client(continuing_client, debugger.port());
    if (!debugger.accept(&err)) return 0;
    debugged.board.set_usb(true);
    debugger.run_for(debugged.board, 2);
    const auto t0 = std::chrono::steady_clock::now();
    debugger.run_for(debugged.board, kAwakeSeconds);
    const double r = kAwakeSeconds / std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    debugger.exited(0);
    client.join();
    debugged.board.power_cycle();
    return r;
  };
  auto profiled_run = [&]() -> double {
    Run profiled;
    if (!profiled.start()) return 0;
    sim::chip::CycleProfile profile(LOCKFIRM_ELF);
    profiled.chip->set_profile(&profile);
    profiled.board.set_usb(true);
    profiled.board.run_for(2);
    const double r = profiled.ratio(kAwakeSeconds);
    profiled.board.power_cycle();
    return r;
  };
  auto plain_run = [&]() -> double {
    Run plain;
    if (!plain.start()) return 0;
    plain.board.set_usb(true);
    plain.board.run_for(2);
    return plain.ratio(kAwakeSeconds);
  };
  double debug_ratio = 0, profile_ratio = 0;
  for (int i = 0; i < 3; i++) {
    awake_ratio = std::max(awake_ratio, plain_run());
    debug_ratio = std::max(debug_ratio, debugged_run());
    profile_ratio = std::max(profile_ratio, profiled_run());
  }

  std::printf("emulated chip speed, shipped image (virtual s per wall s)\n");
  std::printf("  awake, USB power:   %12.0fx   goal >= 100x      %s\n", awake_ratio, verdict(awake_ratio >= 100));
  std::printf("  asleep:             %12.0fx   goal >= 100000x   %s\n", asleep_ratio, verdict(asleep_ratio >= 1e5));
  std::printf("  instructions per virtual second awake: %.0f (%.2f %% of the 150 MHz clock)\n", per_second,
              per_second / 1.5e6);
  std::printf("  awake, debugger attached, no breakpoint: %6.0fx = %.2f of the plain run   goal >= 0.50   %s\n",
              debug_ratio, debug_ratio / awake_ratio, verdict(debug_ratio / awake_ratio >= 0.5));
  std::printf("  awake, --profile:                        %6.0fx = %.2f of the plain run\n", profile_ratio,
              profile_ratio / awake_ratio);

  // The same runs measured: the meter's cost, as the speed it leaves (each run a fresh chip).
  double plain_awake = 0, plain_asleep = 0, report_awake = 0, report_asleep = 0, trace_awake = 0, trace_asleep = 0;
  if (!speeds(Meter::None, kAwakeSeconds, kAsleepSeconds, &plain_awake, &plain_asleep) ||
      !speeds(Meter::Report, kAwakeSeconds, kAsleepSeconds, &report_awake, &report_asleep) ||
      !speeds(Meter::Trace, kAwakeSeconds, kAsleepSeconds, &trace_awake, &trace_asleep))
    return 1;
  auto cost = [](double plain, double measured) { return 100.0 * (plain / measured - 1.0); };
  std::printf("energy measurement on the emulated chip (virtual s per wall s; extra wall time, best of three)\n");
  std::printf("  awake, USB power:   without %8.0fx   --energy %8.0fx (%+5.1f %%)   with --energy-trace %8.0fx (%+5.1f %%)   goal <= 10 %%   %s\n",
              plain_awake, report_awake, cost(plain_awake, report_awake), trace_awake, cost(plain_awake, trace_awake),
              verdict(cost(plain_awake, report_awake) <= 10));
  // Asleep the chip runs a week in microseconds: fixed costs, not the meter, decide that ratio.
  std::printf("  asleep:             without %8.3gx   --energy %8.3gx   with --energy-trace %8.3gx   goal >= 100000x   %s\n",
              plain_asleep, report_asleep, trace_asleep, verdict(report_asleep >= 1e5 && trace_asleep >= 1e5));
  return 0;
}

// locksim: the virtual lock. Runs the firmware on the simulated board, driven by a script or,
// with --uart-pty and --realtime, by outside programs on the host UART, and live from a control
// socket, the terminal or a web panel. Reads the command line (run_options.cpp), sets the run up
// and runs it (lock_run.cpp).
#include "crash_report.h"
#include "exit_status.h"
#include "lock_run.h"
#include "run_options.h"

// In the sanitizer builds a report ends the run as a crash does (read only by those builds;
// ASAN_OPTIONS and UBSAN_OPTIONS still override).
extern "C" const char* __asan_default_options() { return "exitcode=4"; }
extern "C" const char* __ubsan_default_options() { return "exitcode=4:print_stacktrace=1"; }

int main(int argc, char** argv) {
  locksim::crash_report_install(locksim::kCrashed);
  locksim::CommandLine command_line;
  if (auto status = command_line.parse(argc, argv)) return *status;
  locksim::LockRun run(command_line.options());
  if (auto status = run.set_up(command_line)) return *status;
  return run.run();
}

// What locksim says when the host build crashes: the firmware runs in-process (a shared object on
// a thread of its own), so its fatal signal would otherwise end locksim with no word. The report
// names the signal and the faulting address, the function and source line of each frame where
// the debug information has them, and the last trace lines; then locksim exits with the status
// given. Everything the handler does is async-signal-safe as far as practical: it writes with
// write(2) from buffers filled beforehand, and runs addr2line in a child process.
#pragma once
#include <string>

namespace locksim {

// Catches SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT for the whole process.
void crash_report_install(int exit_status);
// Gives the calling thread a stack of its own for the handler, so a stack overflow is reported
// too. Called on every thread the firmware runs on.
void crash_report_guard_thread();
// Keeps a copy of a trace line for the report (the last ones are shown).
void crash_report_keep(const std::string& line);

}  // namespace locksim

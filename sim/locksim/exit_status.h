// locksim's exit statuses: the verdict of a script, or why there is none. The help text beside
// them is what --help prints.
#pragma once

namespace locksim {

enum Status : int {
  kHeld = 0,         // every expect and reject held
  kCheckFailed = 1,  // an expect or reject failed
  kUsage = 2,        // the command line or the script is wrong, or locksim cannot start as asked
  kFault = 3,        // a fault line (core fault, lockup, unhandled register access) no expect matched
  kCrashed = 4,      // the host build crashed (a fatal signal in the firmware or in locksim)
};

inline constexpr const char* kExitHelp =
    "Exit status:\n"
    "  0  every expect and reject held\n"
    "  1  an expect or reject failed (file, line, pattern and the last trace lines on standard error)\n"
    "  2  the command line or the script is wrong (every bad line is named; nothing runs), or locksim\n"
    "     cannot start as asked (a file or image it cannot use, a socket it cannot serve)\n"
    "  3  a fault line came out that no expect matched: a core fault or lockup of the emulated chip,\n"
    "     or a register access no model declares (fault lines are printed whatever --only says)\n"
    "  4  the host build crashed: the signal, the function and source line where it happened and\n"
    "     the last trace lines on standard error\n";

}  // namespace locksim

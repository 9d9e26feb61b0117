#!/usr/bin/env bash
# The soak runner's verdicts on a stand-in locksim that prints what a real run may print: a clean
# run passes; a failed check, a fault or lockup line, a sanitizer report and a crash each fail it.
#   usage: runner_verdicts.sh SOAK_SH SOAK_GEN WORK_DIR
set -uo pipefail
soak=$1 gen=$2 work=$3
mkdir -p "$work"
status=0
# case name | stand-in's standard output | its standard error | its exit status | runner's status
while IFS='|' read -r name stdout stderr rc want; do
  [ -n "$name" ] || continue
  fake=$work/$name-locksim
  printf '#!/bin/sh\nprintf "%s"\nprintf "%s" >&2\nexit %s\n' "$stdout" "$stderr" "$rc" >"$fake"
  chmod +x "$fake"
  report=$(bash "$soak" --no-build --minutes 1 --locksim "$fake" --generator "$gen" --out "$work/$name")
  got=$?
  if [ "$got" != "$want" ]; then
    echo "case $name: runner gave $got, not $want:"
    echo "$report"
    status=1
  fi
done <<'CASES'
clean|T=1.000 motor unlock\n||0|0
check_failed|T=1.000 motor unlock\n|script.lsim:9: expected /motor unlock/ within 3 s\n|1|1
fault_line|T=1.000 fault HardFault at pc 0x08005324\nT=2.000 motor unlock\n||0|1
core_fault|T=1.000 core fault: Invalid memory read at pc 0x08005324\n||0|1
lockup|T=1.000 core lockup\n||0|1
fault_status|T=1.000 motor unlock\n|locksim: fault\n|3|1
asan|T=1.000 motor unlock\n|==1==ERROR: AddressSanitizer: heap-use-after-free\n|0|1
ubsan|T=1.000 motor unlock\n|board.cpp:12:3: runtime error: signed integer overflow\n|0|1
crash|T=1.000 motor unlock\n||139|1
CASES
exit $status

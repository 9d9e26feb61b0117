#!/usr/bin/env bash
# The whole test suite on a fresh machine: packages, every build, then the host and sanitizer suites.
#   usage: scripts/test.sh   (no arguments)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/usage.sh"
script_help_or_usage "$@"
[ $# = 0 ] || script_usage
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/build.sh
status=0
for p in host host-asan; do
  echo "== test $p"
  ctest --preset "$p" -j "$(nproc)" || status=1
done
# A short run of every fuzz target from its seeds (long runs: scripts/fuzz.sh TARGET SECONDS).
echo "== fuzz smoke"
bash scripts/fuzz.sh all 10 || status=1
exit $status

#!/usr/bin/env bash
# The whole test suite on a fresh machine: packages, every build, then the host and sanitizer suites.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/build.sh
status=0
for p in host host-asan; do
  echo "== test $p"
  ctest --preset "$p" -j "$(nproc)" || status=1
done
exit $status

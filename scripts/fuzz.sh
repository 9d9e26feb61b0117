#!/usr/bin/env bash
# Runs the libFuzzer targets under fuzz/ (all, or the one named) for SECONDS each, starting from
# the seed corpora in fuzz/corpus/ (and those the build makes in build/fuzz/fuzz/seeds/), and
# prints the executions of each run. Builds only the targets it runs (fuzz preset). Exit status
# 1 when a target found a crash, leak or timeout; the input that did it is kept under
# build/fuzz/runs/TARGET/.
#   usage: scripts/fuzz.sh [TARGET|all] [SECONDS]   (default: all, 60)
#   FUZZ_JOBS=N limits the build's parallel jobs (default: the machine's cores).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/usage.sh"
script_help_or_usage "$@"
[ $# -le 2 ] || script_usage
cd "$(dirname "$0")/.."
which=${1:-all}
seconds=${2:-60}
[[ $seconds =~ ^[1-9][0-9]*$ ]] || { echo "fuzz: SECONDS is a whole number above 0, not '$seconds'" >&2; script_usage; }

targets=()
for src in fuzz/*.cpp; do
  grep -q LLVMFuzzerTestOneInput "$src" && targets+=("$(basename "$src" .cpp)")
done
if [ "$which" != all ]; then
  [[ " ${targets[*]} " == *" $which "* ]] || { echo "fuzz: no target $which (have: ${targets[*]})" >&2; script_usage; }
  targets=("$which")
fi

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "${FUZZ_JOBS:-$(nproc)}" --target "${targets[@]/#/fuzz_}"

status=0
report=()
for t in "${targets[@]}"; do
  run=build/fuzz/runs/$t
  mkdir -p "$run/corpus"
  log=$run/last.log
  result=ok
  # The working corpus grows in the build folder; the seeds in the repository stay as they are.
  seeds=("fuzz/corpus/$t")
  [ -d "build/fuzz/fuzz/seeds/$t" ] && seeds+=("build/fuzz/fuzz/seeds/$t")
  if ! build/fuzz/fuzz/fuzz_$t -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 \
       -artifact_prefix="$run/" "$run/corpus" "${seeds[@]}" >"$log" 2>&1; then
    result=FINDING
    status=1
    tail -n 40 "$log" >&2
  fi
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
  units=$(find "$run/corpus" -type f | wc -l)
  report+=("$(printf '%-16s %6ss %12s execs %8s/s  corpus %5s  %s' "$t" "$seconds" "${execs:-?}" "${rate:-?}" "$units" "$result")")
done
echo "== fuzz report"
printf '%s\n' "${report[@]}"
exit $status

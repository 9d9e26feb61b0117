#!/usr/bin/env bash
# A soak: soak_gen writes a script of random events for HOURS of virtual time from SEED, locksim
# runs it on the build named, and the run passes when every check of the script held (the owner's
# finger opens at the end, the host handshake is answered) and there was no fault or lockup in
# the trace and no sanitizer report on standard error. The script, the trace and standard error
# are kept under build/soak/ (or --out DIR).
#   usage: scripts/soak.sh [--seed N] [--hours H | --minutes M]
#                          [--build host|host-asan|target|target-debug] [--no-build] [--out DIR]
#          (defaults: seed 1, 6 hours, host)
#   --locksim FILE, --generator FILE, --image FILE: the programs and image to use in place of
#   those of the build folders (the tests give them).
#   SOAK_JOBS=N limits the build's parallel jobs (default 6).
# Exit status: 0 clean, 1 a finding (printed with its seed, virtual time and trace lines), 2 usage.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/usage.sh"
cd "$(dirname "$0")/.."

seed=1 minutes=360 build=host do_build=1 out=build/soak locksim= gen= image=
usage() { script_usage; }
# The value of option $1, which must follow it.
value() {
  [ $# -ge 2 ] && [ -n "$2" ] || { echo "soak: $1 needs a value" >&2; usage; }
  printf '%s' "$2"
}
number='^[0-9]+([.][0-9]+)?$'
while [ $# -gt 0 ]; do
  case $1 in
    -h | --help) script_usage 0 ;;
    --seed) seed=$(value "$@") || exit 2; shift ;;
    --hours) h=$(value "$@") || exit 2; [[ $h =~ $number ]] || usage; minutes=$(awk -v h="$h" 'BEGIN { print h * 60 }'); shift ;;
    --minutes) minutes=$(value "$@") || exit 2; [[ $minutes =~ $number ]] || usage; shift ;;
    --build) build=$(value "$@") || exit 2; shift ;;
    --no-build) do_build=0 ;;
    --out) out=$(value "$@") || exit 2; shift ;;
    --locksim) locksim=$(value "$@") || exit 2; shift ;;
    --generator) gen=$(value "$@") || exit 2; shift ;;
    --image) image=$(value "$@") || exit 2; shift ;;
    *) echo "soak: unknown argument '$1'" >&2; usage ;;
  esac
  shift
done
[[ $seed =~ ^[0-9]+$ ]] || { echo "soak: --seed takes a whole number, not '$seed'" >&2; usage; }

# The emulated chip runs under the host build's locksim.
case $build in
  host | host-asan) preset=$build ;;
  target) preset=host; : "${image:=build/cortex-m4f/firmware/port/lockfirm.elf}" ;;
  target-debug) preset=host; : "${image:=build/cortex-m4f/firmware/port/lockfirm-debug.elf}" ;;
  *) usage ;;
esac
: "${locksim:=build/$preset/sim/locksim}" "${gen:=build/$preset/tools/soak/soak_gen}"

if [ $do_build = 1 ]; then
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "${SOAK_JOBS:-6}" --target locksim soak_gen >/dev/null
  if [ -n "$image" ]; then
    cmake --preset cortex-m4f >/dev/null
    cmake --build --preset cortex-m4f -j "${SOAK_JOBS:-6}" >/dev/null
  fi
fi
[ -z "$image" ] || [ -f "$image" ] || { echo "soak: no image $image (build the cortex-m4f preset)" >&2; exit 2; }

mkdir -p "$out"
name=$out/$build-seed$seed
"$gen" --seed "$seed" --minutes "$minutes" >"$name.lsim"
args=(--script "$name.lsim")
[ -z "$image" ] || args+=(--target "$image")

start=$(date +%s)
set +e
"$locksim" "${args[@]}" >"$name.trace" 2>"$name.err"
rc=$?
set -e
took=$(($(date +%s) - start))

findings=()
[ $rc = 0 ] || findings+=("locksim exit status $rc")
# Fault and lockup lines of the emulated core (their own kind), whatever else the trace holds.
faults=$(grep -E '^T=[0-9.]+ (fault|core fault|core lockup)' "$name.trace" || true)
[ -z "$faults" ] || findings+=("$(grep -cE '^T=[0-9.]+ (fault|core fault|core lockup)' "$name.trace") fault lines")
sanitizer=$(grep -E 'ERROR: (Address|Leak|Thread|Memory)Sanitizer|runtime error:|SUMMARY: [A-Za-z]+Sanitizer' "$name.err" || true)
[ -z "$sanitizer" ] || findings+=("sanitizer report")

echo "soak: build $build, seed $seed, $minutes virtual minutes, $(grep -c . "$name.lsim") script lines, $(wc -l <"$name.trace") trace lines, ${took}s"
if [ ${#findings[@]} = 0 ]; then
  echo "soak: clean ($name.trace)"
  exit 0
fi
echo "soak: FINDING: $(IFS=,; echo "${findings[*]}" | sed 's/,/, /g')"
if [ -n "$faults" ]; then
  echo "-- fault lines (first 10):"
  head -n 10 <<<"$faults"
  first=$(head -n 1 <<<"$faults")
  echo "-- the trace before the first:"
  grep -n -F -x -B 12 -m 1 -- "$first" "$name.trace" | head -n 13
fi
[ -z "$sanitizer" ] || { echo "-- sanitizer:"; head -n 20 <<<"$sanitizer"; }
[ -s "$name.err" ] && { echo "-- locksim's standard error (last 25 lines):"; tail -n 25 "$name.err"; }
echo "soak: kept $name.lsim, $name.trace, $name.err"
exit 1

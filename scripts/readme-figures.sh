#!/usr/bin/env bash
# Rebuilds and prints every figure the README quotes, so its text can be refreshed from what the
# programs print today: the target image's size report (with the .bin the linker made), the
# benchmarks' lines and sample outputs of locksim, fpctl (its frame help too), bootsim and
# serwick-flash.
#   usage: scripts/readme-figures.sh [--no-build] [--no-bench]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/usage.sh"
script_help_or_usage "$@"
cd "$(dirname "$0")/.."
source scripts/pty_child.sh
build=1 bench=1
for a in "$@"; do
  case "$a" in
    --no-build) build=0 ;;
    --no-bench) bench=0 ;;
    *) script_usage ;;
  esac
done
if [ $build = 1 ]; then
  bash scripts/deps.sh >/dev/null
  bash scripts/build.sh cortex-m4f host >/dev/null
fi
h=build/host
work=$(mktemp -d)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"' EXIT

section() { printf '\n## %s\n\n```\n' "$1"; }
end() { printf '```\n'; }

section "lockfirm size report (build/cortex-m4f/lockfirm-size.txt)"
for report in build/cortex-m4f/*-size.txt; do cat "$report"; done
for bin in build/cortex-m4f/*.bin; do echo "$(basename "$bin"): $(stat -c %s "$bin") bytes"; done
end

section "locksim --script sim/scripts/demo.lsim (first lines, then the matched steps)"
$h/sim/locksim --script sim/scripts/demo.lsim --trace "$work/demo-trace.txt" >/dev/null
head -n 6 "$work/demo-trace.txt"
echo "..."
grep -E 'beep|motor unlock|led blue on|enroll fid|evnet = 0, para = 4|uart-tx' "$work/demo-trace.txt" | head -n 12
echo "..."
end

section "locksim --script sim/scripts/demo.lsim --story"
$h/sim/locksim --script sim/scripts/demo.lsim --story
end

section "locksim --compact-led --only led,beep,motor (the demo's first 20 s)"
$h/sim/locksim --script sim/scripts/demo.lsim --compact-led --only led,beep,motor | awk -F'[= ]' '$2 < 20'
end

section "fpctl against locksim --uart-pty --realtime"
start_pty "$work/lock.out" $h/sim/locksim --uart-pty --realtime --script sim/scripts/keep-awake.lsim
pids+=("$pty_pid") pty=$pty_path
for _ in $(seq 100); do grep -q BSP_initialize "$work/lock.out" && break; sleep 0.05; done
for i in $(seq 10); do $h/tools/fpctl/fpctl --port "$pty" --timeout 1 HAND_SHAKE >/dev/null 2>&1 && break; done
for cmd in "HAND_SHAKE" "GET_SYS_PARA" "--address 0x12345678 HAND_SHAKE" "--trace --address 0x12345678 HAND_SHAKE" \
  "ENROLL 99"; do
  echo "\$ fpctl --port $pty $cmd"
  # shellcheck disable=SC2086
  $h/tools/fpctl/fpctl --port "$pty" $cmd 2>&1 || echo "(exit status $?)"
done
end

section "fpctl --help: the frame"
$h/tools/fpctl/fpctl --help | sed -n '/^frames/,/^commands/p' | sed '$d'
end

section "bootsim and serwick-flash"
openssl genrsa -out "$work/line-key.pem" 2048 2>/dev/null
start_pty "$work/chip.out" $h/tools/bootsim/bootsim --pty --flash "$work/chip.bin"
pids+=("$pty_pid") chip=$pty_path
image=build/cortex-m4f/lockfirm.bin
# Shows the command as a reader would type it, its results and its own error lines (not the progress).
flash() {
  echo "\$ serwick-flash ${*//$work\//}"
  local rc=0
  $h/tools/serwick-flash/serwick-flash "$@" 2>"$work/flash.err" || rc=$?
  grep '^serwick-flash:' "$work/flash.err" || true
  [ $rc = 0 ] || echo "(exit status $rc)"
}
flash --port "$chip" download "$image"
flash --port "$chip" --key "$work/line-key.pem" download "$image" --disboot
flash --port "$chip" --key "$work/line-key.pem" --quiet info
flash --port "$chip" --key "$work/line-key.pem" --json info
flash --port "$chip" --key "$work/line-key.pem" --address 0x08014000 download "$image"
end

if [ $bench = 1 ]; then
  for b in $h/bench/*/*; do
    [ -f "$b" ] && [ -x "$b" ] && [[ "$b" != *.so ]] || continue  # the benchmarks, not the images they load
    section "$b"
    "$b" 2>&1 | grep -v '^\s*$' || echo "(exit status $?)"
    end
  done
fi

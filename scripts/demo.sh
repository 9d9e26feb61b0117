#!/usr/bin/env bash
# The main job: build everything, program the target image into a virtual chip on the production
# line, then run the virtual lock on that chip's flash through the demonstration script. The
# output is the story of the run; the full trace goes to a file whose path is printed at the end.
#   usage: scripts/demo.sh   (no arguments; the output folder is build/demo)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/usage.sh"
script_help_or_usage "$@"
[ $# = 0 ] || script_usage
cd "$(dirname "$0")/.."
source scripts/pty_child.sh
bash scripts/deps.sh >/dev/null
echo "Building (first time: a few minutes; output in build/demo/build.log)..."
mkdir -p build/demo
bash scripts/build.sh cortex-m4f win32 host >build/demo/build.log 2>&1 || {
  tail -n 30 build/demo/build.log
  exit 1
}

out=build/demo
work=$(mktemp -d)
trap 'kill "${chip:-}" 2>/dev/null || true; rm -rf "$work"' EXIT
openssl genrsa -out "$work/line-key.pem" 2048 2>/dev/null
rm -f "$out/lock-flash.bin" "$out/lock-flash.bin.key"

image=build/cortex-m4f/lockfirm.bin
echo
echo "1. Programmed: serwick-flash writes $image ($(stat -c %s "$image") bytes) into a virtual chip"
echo "   in its boot loader (bootsim), verifies it and switches the boot loader off (DisBoot)."
start_pty "$work/bootsim.out" build/host/tools/bootsim/bootsim --pty --flash "$out/lock-flash.bin"
chip=$pty_pid port=$pty_path
build/host/tools/serwick-flash/serwick-flash --port "$port" --key "$work/line-key.pem" \
  download "$image" --disboot >"$work/flash.out" 2>"$out/serwick-flash.log"
sed 's/^/   /' "$work/flash.out" | tail -n 1
kill "$chip"; wait "$chip" 2>/dev/null || true; chip=

# Steps 2-7: the virtual lock on that chip's flash (the firmware built for the host, on the
# simulated board), narrated by the script's say lines and the trace lines its checks matched.
build/host/sim/locksim --flash "$out/lock-flash.bin" --script sim/scripts/demo.lsim --story \
  --trace "$out/demo-trace.txt"

# Steps 8-10: a phone opens the protocol A build over BLE.
bash scripts/demo_phone.sh "$out"

# Step 11, last, the target image: the same chip's flash run by the Cortex-M4F image in an emulated core,
# after the matching library's image is downloaded into it as the line does.
echo
bash scripts/run-target.sh "$out/lock-flash.bin" "$work/line-key.pem" sim/scripts/target-demo.lsim --story \
  --trace "$out/target-trace.txt" | sed 's/^\//   \//'

echo
echo "Every step held. Full trace: $out/demo-trace.txt ($(wc -l <"$out/demo-trace.txt") lines);"
echo "the chip's flash: $out/lock-flash.bin (locksim --flash $out/lock-flash.bin runs on it again)."

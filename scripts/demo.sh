#!/usr/bin/env bash
# The main job: build everything, program the target image into a virtual chip on the production
# line, then run the virtual lock on that chip's flash through the demonstration script.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/build.sh cortex-m4f win32 host

work=$(mktemp -d)
trap 'kill "${chip:-}" 2>/dev/null || true; rm -rf "$work"' EXIT
openssl genrsa -out "$work/line-key.pem" 2048 2>/dev/null

echo "== programming build/cortex-m4f/lockfirm.bin into a virtual chip"
build/host/tools/bootsim/bootsim --pty --flash "$work/lock-flash.bin" >"$work/bootsim.out" &
chip=$!
for _ in $(seq 100); do [ -s "$work/bootsim.out" ] && break; sleep 0.05; done
port=$(head -n 1 "$work/bootsim.out")
build/host/tools/flasher/serwick-flash --port "$port" --key "$work/line-key.pem" \
  download build/cortex-m4f/lockfirm.bin --disboot
kill "$chip"; wait "$chip" 2>/dev/null || true; chip=

echo "== the virtual lock on that flash"
build/host/sim/locksim --flash "$work/lock-flash.bin" --script sim/scripts/demo.lsim

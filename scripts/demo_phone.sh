#!/usr/bin/env bash
# The main job's phone session: a second chip gets the protocol A image and a key record of its
# own (lockkey, written with serwick-flash after the download); the virtual lock runs that build
# with its radio on a socket, and blectl, as the phone, discovers it and opens it.
# Run by scripts/demo.sh after the builds; OUT is the demo's output folder.
#   usage: scripts/demo_phone.sh [OUT]   (default build/demo)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/usage.sh"
script_help_or_usage "$@"
[ $# -le 1 ] || script_usage
cd "$(dirname "$0")/.."
source scripts/pty_child.sh
out=${1:-build/demo}
mkdir -p "$out"
work=$(mktemp -d)
trap 'kill "${chip:-}" "${lock:-}" 2>/dev/null || true; rm -rf "$work"' EXIT
openssl genrsa -out "$work/line-key.pem" 2048 2>/dev/null
flash="$out/phone-lock-flash.bin"
rm -f "$flash" "$flash.key"

image=build/cortex-m4f/lockfirm-a.bin
echo
echo "8. A phone: serwick-flash writes the protocol A image $image into a second virtual chip, then"
echo "   this chip's own key record from lockkey at 0x08023000 (the phone gets its key and password)."
start_pty "$work/bootsim.out" build/host/tools/bootsim/bootsim --pty --flash "$flash"
chip=$pty_pid port=$pty_path
build/host/tools/serwick-flash/serwick-flash --port "$port" --key "$work/line-key.pem" \
  download "$image" >"$work/flash.out" 2>>"$out/serwick-flash.log"
build/host/tools/lockkey/lockkey --force -o "$work/key-record.bin" --secrets "$out/phone.keys" | sed 's/^/   /' | head -n 1
# The record lies above the image slot, so the flasher's guard for firmware images is lifted.
build/host/tools/serwick-flash/serwick-flash --port "$port" --key "$work/line-key.pem" --address 0x08023000 --force \
  download "$work/key-record.bin" --disboot >>"$work/flash.out" 2>>"$out/serwick-flash.log"
sed 's/^/   /' "$work/flash.out"
kill "$chip"; wait "$chip" 2>/dev/null || true; chip=

build/host/sim/locksim --protocol a --flash "$flash" --ble-socket "$work/ble.sock" \
  --script tests/blectl/awake.lsim >"$out/phone-trace.txt" 2>&1 &
lock=$!
for _ in $(seq 200); do [ -S "$work/ble.sock" ] && grep -q BSP_initialize "$out/phone-trace.txt" && break; sleep 0.05; done
if ! grep -q 'load key from flash' "$out/phone-trace.txt"; then
  echo "   the lock did not load the chip's key record (trace: $out/phone-trace.txt)" >&2
  exit 1
fi
echo "   The lock starts: load key from flash."
echo
echo "9. blectl discovers the lock's GATT database over locksim's socket:"
build/host/tools/blectl/blectl --socket "$work/ble.sock" discover | sed 's/^/   /'
echo
echo "10. blectl opens it over protocol A with the chip's own key and password:"
build/host/tools/blectl/blectl --socket "$work/ble.sock" --secrets "$out/phone.keys" a unlock | sed 's/^/   /'
for _ in $(seq 100); do grep -q "motor unlock" "$out/phone-trace.txt" && break; sleep 0.05; done
grep -m 1 "motor unlock" "$out/phone-trace.txt" | sed 's/^/   lock: /'
echo "   and refuses a wrong password:"
# blectl's exit status 1 is the lock's refusal; anything else (an unlock, no answer) fails the demo.
rc=0
build/host/tools/blectl/blectl --socket "$work/ble.sock" --secrets "$out/phone.keys" a unlock 000000 \
  >"$work/wrong.out" || rc=$?
sed 's/^/   /' "$work/wrong.out"
if [ $rc != 1 ] || ! grep -q 'status: VN_PWD_ERR' "$work/wrong.out"; then
  echo "   the lock did not refuse the wrong password (blectl exit status $rc)" >&2
  exit 1
fi
kill "$lock"; wait "$lock" 2>/dev/null || true; lock=
echo "   The lock's trace of the session: $out/phone-trace.txt"

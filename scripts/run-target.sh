#!/usr/bin/env bash
# The chip the production line programmed, running its own image: the matching library's image
# is downloaded into the chip's flash at 0x08014000 (it is flashed separately from the firmware,
# before the boot loader is switched off), then the emulated Cortex-M4F boots that flash as it
# stands, boot-configuration word included, and runs the script.
#   usage: scripts/run-target.sh FLASH KEY [SCRIPT [locksim options...]]
#          (SCRIPT: default sim/scripts/target-demo.lsim)
# FLASH is a flash file bootsim wrote (serwick-flash download of lockfirm.bin), KEY the line's
# PEM key that programmed it (a new file is made for a new chip). When FLASH does not hold
# lockfirm.bin yet, it is programmed here too. Needs the host and cortex-m4f builds.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/usage.sh"
script_help_or_usage "$@"
[ $# -ge 2 ] || script_usage
flash=$(realpath -m "$1")
key=$(realpath -m "$2")
script=$(realpath -m "${3:-$(dirname "$0")/../sim/scripts/target-demo.lsim}")
[ -f "$script" ] || { echo "run-target.sh: no script $script" >&2; script_usage; }
[ ! -e "$flash" ] || [ -f "$flash" ] || { echo "run-target.sh: FLASH $flash is not a file" >&2; script_usage; }
shift $(($# < 3 ? $# : 3))
cd "$(dirname "$0")/.."
source scripts/pty_child.sh

work=$(mktemp -d)
trap 'kill "${chip:-}" 2>/dev/null || true; cat "$work/flash.log" 2>/dev/null >&2; rm -rf "$work"' EXIT
[ -s "$key" ] || openssl genrsa -out "$key" 2048 2>/dev/null
start_pty "$work/bootsim.out" build/host/tools/bootsim/bootsim --pty --flash "$flash"
chip=$pty_pid port=$pty_path
flasher() { build/host/tools/serwick-flash/serwick-flash --port "$port" --key "$key" "$@"; }
if ! cmp -s -n "$(stat -c %s build/cortex-m4f/lockfirm.bin)" build/cortex-m4f/lockfirm.bin "$flash"; then
  flasher download build/cortex-m4f/lockfirm.bin 2>"$work/flash.log" | tail -n 1
fi
# The library's own area: serwick-flash guards it against firmware images, hence --force.
flasher download build/cortex-m4f/engine.bin --address 0x08014000 --force --disboot 2>>"$work/flash.log" | tail -n 1
kill "$chip"
wait "$chip" 2>/dev/null || true
chip=

# The flash holds lockfirm.bin (checked above): its ELF names the radio kit's entry points.
build/host/sim/locksim --target flash --symbols build/cortex-m4f/firmware/port/lockfirm.elf --flash "$flash" \
  --script "$script" "$@"

#!/usr/bin/env bash
# burnpad.exe under Wine on this machine: Xvfb, a fresh Wine prefix, a virtual chip (bootsim)
# on COM1 and another behind the removable drive E: for the USB page, then the tool itself.
#
#   usage: scripts/burnpad.sh [--screenshots DIR]
#          without DIR: run it; it ends when the dialog is closed
#          --screenshots DIR: write both pages (DIR/burnpad-usb.png, burnpad-uart.png) and the
#          UART page after a download (burnpad-uart-done.png), then stop
# With BURNPAD_DISPLAY=:0 (or any X display) the dialog shows there instead of on Xvfb.
# Needs the host, cortex-m4f and win32 builds (bash scripts/build.sh).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/usage.sh"
script_help_or_usage "$@"
root=$(cd "$(dirname "$0")/.." && pwd)
shots=""
if [ "${1:-}" = "--screenshots" ] && [ $# = 2 ]; then
  shots=$(mkdir -p "$2" && cd "$2" && pwd)
elif [ $# -gt 0 ]; then
  script_usage
fi
BOOTSIM="$root/build/host/tools/bootsim/bootsim"
image="$root/build/cortex-m4f/lockfirm.bin"
for f in "$BOOTSIM" "$image"; do
  [ -e "$f" ] || { echo "burnpad.sh: $f missing: run bash scripts/build.sh first" >&2; exit 1; }
done

source "$root/tests/burnpad/burnpad_session.sh"
work=$(mktemp -d /tmp/burnpad-XXXXXX)
trap 'session_stop; rm -rf "$work"' EXIT
session_start "$work"
[ -n "${BURNPAD_DISPLAY:-}" ] && export DISPLAY="$BURNPAD_DISPLAY"
session_station "$root/build/win32" "$image"
session_launch
session_line_keeper "$(head -n 1 "$work/chip.out")"
echo "burnpad is running (COM1 and E: are virtual chips; their flash: $work/chip.bin, $work/usb-chip.bin)"
if [ -n "$shots" ]; then
  session_screenshots "$shots"
  echo "wrote $shots/burnpad-usb.png, burnpad-uart.png and burnpad-uart-done.png"
  exit 0
fi
wait "$SESSION_BURNPAD" || true

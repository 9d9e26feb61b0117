#!/usr/bin/env bash
# burnpad.exe under Wine on this machine: Xvfb, a fresh Wine prefix, a virtual chip (bootsim)
# on COM1 and another behind the removable drive E: for the USB page, then the tool itself.
#
#   usage: scripts/burnpad.sh [--keep] [--screenshots DIR]
#          without DIR: run it; it ends when the dialog is closed
#          --screenshots DIR: write both pages (DIR/burnpad-usb.png, burnpad-uart.png) and the
#          UART page after a download (burnpad-uart-done.png), then stop
#          --keep: keep the two chips' flash files when it ends
#          The dialog is on a display of its own (Xvfb), which no screen shows: with
#          BURNPAD_DISPLAY=:0 (or any X display) it shows there instead; otherwise watch the
#          Xvfb display with a VNC server (x11vnc -display :N) or take pictures of it
#          (--screenshots, or import -display :N).
# Needs the host, cortex-m4f and win32 builds (bash scripts/build.sh).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/usage.sh"
script_help_or_usage "$@"
root=$(cd "$(dirname "$0")/.." && pwd)
shots="" keep=0
while [ $# -gt 0 ]; do
  case "$1" in
    --screenshots)
      [ $# -ge 2 ] && [ -n "$2" ] || { echo "burnpad.sh: --screenshots needs a folder" >&2; script_usage; }
      shots=$(mkdir -p "$2" && cd "$2" && pwd)
      shift 2
      ;;
    --keep) keep=1; shift ;;
    *) echo "burnpad.sh: unknown argument $1" >&2; script_usage ;;
  esac
done
BOOTSIM="$root/build/host/tools/bootsim/bootsim"
image="$root/build/cortex-m4f/lockfirm.bin"
for f in "$BOOTSIM" "$image"; do
  [ -e "$f" ] || { echo "burnpad.sh: $f missing: run bash scripts/build.sh first" >&2; exit 1; }
done

source "$root/tests/burnpad/burnpad_session.sh"
work=$(mktemp -d /tmp/burnpad-XXXXXX)
# With --keep only the chips' flash files (and their key blocks) stay; the Wine prefix goes.
finish() {
  session_stop
  if [ $keep = 1 ]; then
    find "$work" -mindepth 1 -maxdepth 1 ! -name 'chip.bin*' ! -name 'usb-chip.bin*' -exec rm -rf {} +
    echo "kept the chips' flash: $work/chip.bin (COM1), $work/usb-chip.bin (E:), with their .key blocks"
  else
    rm -rf "$work"
  fi
}
trap finish EXIT
session_start "$work"
xvfb_display=$DISPLAY
[ -n "${BURNPAD_DISPLAY:-}" ] && export DISPLAY="$BURNPAD_DISPLAY"
session_station "$root/build/win32" "$image"
session_launch
session_line_keeper "$(head -n 1 "$work/chip.out")"
echo "burnpad is running (COM1 and E: are virtual chips; their flash: $work/chip.bin, $work/usb-chip.bin)"
if [ -n "${BURNPAD_DISPLAY:-}" ]; then
  echo "the dialog is on your X display $DISPLAY"
else
  echo "the dialog is on the virtual display $xvfb_display (Xvfb; no screen shows it): watch it with"
  echo "x11vnc -display $xvfb_display and a VNC viewer, take a picture with"
  echo "import -display $xvfb_display -window root shot.png, or run with BURNPAD_DISPLAY=:0 to have it on your own display"
fi
if [ -n "$shots" ]; then
  session_screenshots "$shots"
  echo "wrote $shots/burnpad-usb.png, burnpad-uart.png and burnpad-uart-done.png"
  exit 0
fi
wait "$SESSION_BURNPAD" || true

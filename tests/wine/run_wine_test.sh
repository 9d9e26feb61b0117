#!/usr/bin/env bash
# The Windows build of serwick under Wine, against a virtual chip: a fresh Wine prefix, a COM
# port linked to bootsim's pseudo-terminal, a small random image programmed, verified and read
# back, and the chip's flash file compared with the image.
#
#   run_wine_test.sh BOOTSIM KEY_FILES WIN32_DIR
set -euo pipefail

BOOTSIM=$1 key_files=$2 win32_dir=$3
exe=$(find "$win32_dir" -name serwick_wine_test.exe -print -quit 2>/dev/null || true)
dll=$(find "$win32_dir" -name serwick.dll -print -quit 2>/dev/null || true)
if [ -z "$exe" ] || [ -z "$dll" ]; then
  echo "serwick_wine_test.exe or serwick.dll missing under $win32_dir: build the win32 preset first" >&2
  exit 1
fi

source "$(dirname "$0")/wine_session.sh"
work=$(mktemp -d /tmp/serwick-wine-XXXXXX)
trap 'session_stop; rm -rf "$work"' EXIT
start=$(date +%s%N)
session_start "$work" --no-display
echo "wine prefix created in $(( ($(date +%s%N) - start) / 1000000 )) ms"

pty=$(session_bootsim flash --pty)
# Wine opens \\.\COMn through the prefix's dosdevices links.
ln -sfn "$pty" "$WINEPREFIX/dosdevices/com7"

head -c 6000 /dev/urandom >"$work/image.bin"
"$key_files" "$work/key.d" "$work/key.n"
cp "$exe" "$dll" "$work/"

cd "$work"
wine "$work/$(basename "$exe")" "$(basename "$dll")" COM7 image.bin key.d key.n

size=$(stat -c %s image.bin)
cmp -n "$size" image.bin flash.bin
echo "flash holds the image"

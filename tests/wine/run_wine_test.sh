#!/usr/bin/env bash
# The Windows build of serwick under Wine, against a virtual chip: a fresh Wine prefix, a COM
# port linked to bootsim's pseudo-terminal, a small random image programmed, verified and read
# back, and the chip's flash file compared with the image.
#
#   run_wine_test.sh BOOTSIM KEY_FILES WIN32_BUILD_DIR
set -euo pipefail

bootsim=$1 key_files=$2 win32_dir=$3
exe=$(find "$win32_dir" -name serwick_wine_test.exe -print -quit 2>/dev/null || true)
dll=$(find "$win32_dir" -name serwick.dll -print -quit 2>/dev/null || true)
if [ -z "$exe" ] || [ -z "$dll" ]; then
  echo "serwick_wine_test.exe or serwick.dll missing under $win32_dir: build the win32 preset first" >&2
  exit 1
fi

work=$(mktemp -d /tmp/serwick-wine-XXXXXX)
bootsim_pid=""
cleanup() {
  [ -n "$bootsim_pid" ] && kill "$bootsim_pid" 2>/dev/null && wait "$bootsim_pid" 2>/dev/null
  WINEPREFIX="$work/prefix" wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

export WINEPREFIX="$work/prefix" WINEARCH=win32 WINEDEBUG=-all
# Runtime DLLs of the cross toolchain, should the library not carry them.
export WINEPATH="Z:\\usr\\i686-w64-mingw32\\bin"
start=$(date +%s%N)
wineboot -i >"$work/wineboot.log" 2>&1
echo "wine prefix created in $(( ($(date +%s%N) - start) / 1000000 )) ms"

"$bootsim" --pty --flash "$work/flash.bin" >"$work/bootsim.out" 2>"$work/bootsim.err" &
bootsim_pid=$!
pty=""
for _ in $(seq 100); do
  pty=$(head -n 1 "$work/bootsim.out" 2>/dev/null || true)
  [ -n "$pty" ] && break
  sleep 0.1
done
[ -n "$pty" ] || { echo "bootsim printed no pseudo-terminal" >&2; cat "$work/bootsim.err" >&2; exit 1; }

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

#!/usr/bin/env bash
# scripts/burnpad.sh as a user runs it: its usage errors, the display it names and how to see
# the dialog, and --keep leaving the chips' flash files behind.
#
#   burnpad_script_test.sh SOURCE_DIR IMAGE
set -euo pipefail
root=$1 image=$2
script="$root/scripts/burnpad.sh"
fail() { echo "FAIL $*"; exit 1; }

# Usage errors: exit 2 and the usage, which names every option.
for args in "--bogus" "--screenshots" "--keep --screenshots"; do
  rc=0
  # shellcheck disable=SC2086
  err=$(bash "$script" $args 2>&1 >/dev/null) || rc=$?
  [ $rc = 2 ] || fail "burnpad.sh $args: exit $rc"
  for word in "--screenshots DIR" "--keep" "BURNPAD_DISPLAY" "x11vnc"; do
    grep -qF -- "$word" <<<"$err" || fail "burnpad.sh $args: usage without $word: $err"
  done
done
echo "ok   usage errors"

shots=$(mktemp -d /tmp/burnpad-script-XXXXXX)
trap 'rm -rf "$shots" ${kept:+"$kept"}' EXIT
out=$(bash "$script" --screenshots "$shots" --keep 2>&1) || fail "burnpad.sh --screenshots --keep: $out"
display=$(sed -n 's/^the dialog is on the virtual display \(:[0-9]*\) (Xvfb.*/\1/p' <<<"$out")
[ -n "$display" ] || fail "no display named: $out"
grep -qF "x11vnc -display $display" <<<"$out" || fail "no way to watch $display: $out"
echo "ok   the display and how to see it"
kept=$(sed -n 's/^kept the chips.* flash: \(.*\)\/chip.bin (COM1).*/\1/p' <<<"$out")
[ -n "$kept" ] || fail "nothing kept: $out"
for f in chip.bin chip.bin.key usb-chip.bin usb-chip.bin.key; do [ -f "$kept/$f" ] || fail "$kept/$f missing"; done
[ ! -e "$kept/prefix" ] || fail "the Wine prefix was kept too"
# The screenshots programmed the UART chip: its flash starts with the image.
cmp -n "$(stat -c %s "$image")" "$image" "$kept/chip.bin" || fail "chip.bin does not hold the image"
echo "ok   --keep keeps the flash files"

#!/usr/bin/env bash
# burnpad.exe under Wine and Xvfb, driven by burnpad_driver.exe as an operator would, against
# virtual chips. One scenario per run, each in a session (prefix, display) of its own.
#
#   burnpad_wine_test.sh SCENARIO BOOTSIM WIN32_DIR IMAGE DOCS_DIR
#   SCENARIO: uart | usb | ui | screenshot
set -euo pipefail

scenario=$1 BOOTSIM=$2 win32_dir=$3 image=$4 docs=$5
here=$(cd "$(dirname "$0")" && pwd)
source "$here/burnpad_session.sh"
work=$(mktemp -d /tmp/burnpad-test-XXXXXX)
trap 'status=$?; session_stop; [ $status -eq 0 ] && rm -rf "$work" || echo "kept $work"' EXIT
app="$work/app"
failures=0

check() {  # check WHAT EXPECTED ACTUAL: exact match of one line
  if [ "$2" = "$3" ]; then
    echo "ok   $1"
  else
    echo "FAIL $1"; echo "     expected: $2"; echo "     actual:   $3"
    failures=$((failures + 1))
  fi
}
check_match() {  # check_match WHAT REGEX TEXT
  if grep -Eq -- "$2" <<<"$3"; then echo "ok   $1"; else echo "FAIL $1: no /$2/ in"; sed 's/^/     /' <<<"$3"; failures=$((failures + 1)); fi
}
last_done() { grep '^done ' <<<"$1" | sed 's/ disabled-while-running$//'; }
conf() { printf '[CONF]\r\n'; local kv; for kv in "$@"; do printf '%s\r\n' "$kv"; done; }
flash_holds_image() { cmp -s -n "$(stat -c %s "$image")" "$image" "$1"; }
boot_word() { od -An -tx1 -j $((0x7FFEC)) -N4 "$1" | tr -d ' \n'; }
key() { openssl genrsa -out "$app/$1" 2048 2>/dev/null; }

uart_scenario() {
  local paced ok nocp fault keyed out
  paced=$(session_bootsim paced --pty --line-rate)   # phases long enough to watch the bar move
  ok=$(session_bootsim chip --pty)
  nocp=$(session_bootsim nocp --pty --not-cp-tested)
  fault=$(session_bootsim fault --pty --fault corrupt:c83:4)   # the digest's first byte
  keyed=$(session_bootsim keyed --pty)
  session_map_com COM1 "$ok"; session_map_com COM3 "$nocp"; session_map_com COM4 "$fault"
  session_map_com COM5 "$keyed"; session_map_com COM6 "$paced"
  session_install "$win32_dir"
  cp "$image" "$app/lockfirm.bin"
  key burnpad-key.pem; key other-key.pem
  conf DISBOOT=2 FILE=lockfirm.bin ADDR=0x08000000 >"$app/Conf.ini"
  session_launch

  out=$(drive tab 1 list 1003 list 1004 list 1005 list 1006 list 1007)
  check_match "port list holds the mapped ports, first selected" '^list 1003 sel=COM1 items=COM1\|(.*\|)?COM3\|COM4\|COM5\|COM6' "$out"
  check "baud list" "list 1004 sel=115200 items=2400|4800|9600|19200|38400|57600|115200" "$(grep '^list 1004' <<<"$out")"
  check "parity list" "list 1005 sel=偶校验 items=无|奇校验|偶校验" "$(grep '^list 1005' <<<"$out")"
  check "data bits list" "list 1006 sel=8 items=6|7|8" "$(grep '^list 1006' <<<"$out")"
  check "stop bits list" "list 1007 sel=1 items=1|1.5|2" "$(grep '^list 1007' <<<"$out")"
  # A value name of 25 characters does not fit the enumeration's buffer and ends the list there
  # (Wine enumerates values by name: these two come last, the long one first).
  local key='HKLM\HARDWARE\DEVICEMAP\SERIALCOMM'
  wine reg add "$key" /v '~LongSerialPortNameOf25ch' /d COM8 /f >/dev/null 2>&1
  wine reg add "$key" /v '~Short' /d COM9 /f >/dev/null 2>&1
  out=$(drive tab 0 tab 1 list 1003)
  check_match "a 25-character value name ends the port list" '^list 1003 sel=COM1 items=COM1\|(.*\|)?COM6$' "$out"
  wine reg delete "$key" /v '~LongSerialPortNameOf25ch' /f >/dev/null 2>&1
  check_match "without it the list runs to the last value" '^list 1003 .*\|COM6\|COM9$' "$(drive tab 0 tab 1 list 1003)"

  # rebuild the page (re-reading Conf.ini), pick a port, then download
  run() {
    local port=$1; shift
    drive tab 0 tab 1 select 1003 "$port" "$@" download 1020 1019 1022 60
    session_line_reset "$paced" "$ok" "$nocp" "$fault" "$keyed"
  }
  out=$(run COM6)
  check "download with DisBoot ends on the done text" "done pos=100 style=info text=下载数据完成" "$(last_done "$out")"
  check_match "buttons were off while running" 'disabled-while-running' "$out"
  check_match "erase phase moves the bar" '^seen pos=([1-9]|[1-9][0-9]) style=info text=擦除代码\.\.\.' "$out"
  check_match "program phase moves the bar" '^seen pos=([1-9]|[1-9][0-9]) style=info text=下载代码\.\.\.' "$out"
  flash_holds_image "$work/paced.bin" && check "flash holds the image" yes yes || check "flash holds the image" yes no
  check "boot-disable word written" "5ad107b0" "$(boot_word "$work/paced.bin")"
  check "buttons enabled again" "enabled 1019 1 enabled 1020 1" "$(drive enabled 1019 enabled 1020 | tr '\n' ' ' | sed 's/ $//')"

  # DisBoot mode 1 on this page: no closing text, the library's last phase stays at 100 %
  conf DISBOOT=1 FILE=lockfirm.bin ADDR=0x08000000 >"$app/Conf.ini"
  local a
  for a in 0x08000000 08000000 8000000; do
    out=$(run COM1 set 1013 "$a")
    check "address $a programs 0x08000000" "done pos=100 style=info text=下载代码..." "$(last_done "$out")"
  done
  # A mistyped address is refused before the port is opened: on COM9, which no chip answers, an
  # opened port would end on the open failure instead.
  for a in 108000000 "0800 0000" 08O00000 G8000000 0x ""; do
    out=$(drive tab 0 tab 1 set 1003 COM9 select 1004 115200 set 1013 "$a" download 1020 1019 1022 60)
    check "address '$a' is refused, no port opened" "done pos=0 style=error text=下载地址错误，应为至多8位十六进制数" "$(last_done "$out")"
  done
  conf DISBOOT=1 FILE=lockfirm.bin ADDR=0x08000000 >"$app/Conf.ini"   # the click saved the last one

  # the line the chip's terminal was left with: one stop bit for "1.5", two for "2"
  run COM1 select 1007 1.5 >/dev/null
  check_match "stop bits 1.5 give one stop bit" '(^| )-cstopb( |$)' "$(stty -F "$ok" -a)"
  run COM1 select 1007 2 >/dev/null
  check_match "stop bits 2 give two" '(^| )cstopb( |$)' "$(stty -F "$ok" -a)"

  out=$(run COM1 set 1012 missing.bin)
  check "missing image file" "done pos=0 style=error text=无法打开下载文件" "$(last_done "$out")"
  conf DISBOOT=1 FILE=lockfirm.bin ADDR=0x08000000 >"$app/Conf.ini"
  out=$(drive tab 0 tab 1 set 1003 COM9 select 1004 115200 download 1020 1019 1022 60)
  check "open failure" "done pos=0 style=error text=打开COM口失败:0x00000002" "$(last_done "$out")"

  conf DISBOOT=1 FILE=lockfirm.bin ADDR=0x08000000 KEY_FILE=other-key.pem >"$app/Conf.ini"
  run COM5 >/dev/null   # a blank chip takes the first key it is authenticated with
  conf DISBOOT=1 FILE=lockfirm.bin ADDR=0x08000000 >"$app/Conf.ini"
  out=$(run COM5)
  check "authentication failure" "done pos=0 style=error text=验证失败:0xe0008005" "$(last_done "$out")"
  conf DISBOOT=1 FILE=lockfirm.bin ADDR=0x08000000 KEY_FILE=no-such-key.pem >"$app/Conf.ini"
  out=$(run COM1)
  check "no readable key" "done pos=0 style=error text=无法读取密钥文件" "$(last_done "$out")"
  # a key kept outside the tool's folder, named by its full path
  mkdir -p "$work/keys"; cp "$app/burnpad-key.pem" "$work/keys/line.pem"
  conf DISBOOT=1 FILE=lockfirm.bin ADDR=0x08000000 "KEY_FILE=Z:${work//\//\\}\\keys\\line.pem" >"$app/Conf.ini"
  out=$(run COM1)
  check "key file by absolute path" "done pos=100 style=info text=下载代码..." "$(last_done "$out")"

  conf DISBOOT=1 FILE=lockfirm.bin ADDR=0x08000000 >"$app/Conf.ini"
  out=$(run COM4)
  check "verification failure" "done pos=0 style=error text=校验代码失败:0xffffffff" "$(last_done "$out")"

  conf DISBOOT=2 FILE=lockfirm.bin ADDR=0x08000000 >"$app/Conf.ini"
  out=$(run COM3)
  check "DisBoot on a chip not CP-tested" "done pos=0 style=error text=DisBoot失败，该芯片未进行CP测试！！！" "$(last_done "$out")"
  local mode
  for mode in 0 3; do
    conf DISBOOT=$mode FILE=lockfirm.bin ADDR=0x08000000 >"$app/Conf.ini"
    out=$(run COM1)
    check "DisBoot mode $mode" "done pos=0 style=error text=下载成功，未切换模式" "$(last_done "$out")"
  done
  check "buttons enabled after the failures" "enabled 1019 1 enabled 1020 1" "$(drive enabled 1019 enabled 1020 | tr '\n' ' ' | sed 's/ $//')"
}

usb_scenario() {
  local tcp out
  tcp=$(session_bootsim usb-chip --listen 0)
  mkdir -p "$work/stick"
  session_removable E: "$work/stick"
  session_install "$win32_dir"
  cp "$image" "$app/lockfirm.bin"
  key burnpad-key.pem
  printf '[DEVICES]\r\nE:=%s\r\n' "$tcp" >"$app/plugwick.ini"
  conf DISBOOT=2 FILE=lockfirm.bin ADDR=08000000 TIME_CODE_NUM=2.5 >"$app/Conf.ini"
  session_launch
  run() { drive tab 1 tab 0 "$@" download 1036 1035 1038 60; }

  check "device list holds the removable drive" 'list 1026 sel=\\.\E: items=\\.\E:' "$(drive list 1026)"
  out=$(run)
  check "USB download with DisBoot" "done pos=100 style=info text=下载数据完成" "$(last_done "$out")"
  check_match "USB program phase moves the bar" '^seen pos=([1-9]|[1-9][0-9]) style=info text=下载代码\.\.\.' "$out"
  flash_holds_image "$work/usb-chip.bin" && check "USB chip holds the image" yes yes || check "USB chip holds the image" yes no
  check "USB chip's boot-disable word" "5ad107b0" "$(boot_word "$work/usb-chip.bin")"
  check "the stand-in saw the sequence" "open authenticate download download verify disboot close" \
    "$(awk '{print $1}' "$app/plugwick.log" | tr '\n' ' ' | sed 's/ $//')"
  check_match "TIME_CODE_EN 0 leaves the time code at 0" '^download address=0x08000000 length=[0-9]+ code_flags=0 time_code=0$' \
    "$(tr -d '\r' <"$app/plugwick.log")"

  conf DISBOOT=1 FILE=lockfirm.bin ADDR=08000000 TIME_CODE_EN=1 TIME_CODE_NUM=2.5 NUM_CODE_EN=1 >"$app/Conf.ini"
  : >"$app/plugwick.log"
  out=$(run)
  check "USB DisBoot mode 1" "done pos=0 style=error text=下载成功，未切换模式" "$(last_done "$out")"
  check_match "time and number codes reach the library" '^download .* code_flags=3 time_code=2.5$' "$(tr -d '\r' <"$app/plugwick.log")"

  : >"$app/plugwick.log"
  out=$(run set 1030 "0800 0000")
  check "USB mistyped address" "done pos=0 style=error text=下载地址错误，应为至多8位十六进制数" "$(last_done "$out")"
  check "no device opened for a mistyped address" "" "$(tr -d '\r' <"$app/plugwick.log")"
  conf DISBOOT=1 FILE=lockfirm.bin ADDR=08000000 >"$app/Conf.ini"

  : >"$app/plugwick.log"
  out=$(run set 1029 missing.bin)
  check "USB missing image file" "done pos=0 style=error text=无法打开下载文件" "$(last_done "$out")"
  check "no device opened for a missing file" "" "$(tr -d '\r' <"$app/plugwick.log")"

  printf '[DEVICES]\r\n' >"$app/plugwick.ini"
  conf DISBOOT=1 FILE=lockfirm.bin ADDR=08000000 >"$app/Conf.ini"
  out=$(run)
  check "USB open failure" "done pos=0 style=error text=打开设备失败:0x00000002" "$(last_done "$out")"
  check "USB buttons enabled again" "enabled 1035 1 enabled 1036 1" "$(drive enabled 1035 enabled 1036 | tr '\n' ' ' | sed 's/ $//')"

  # A device change forwarded by the main dialog refills the device list from the system (the
  # test empties it first, as the drives themselves cannot change while Wine runs).
  check "device change refills the device list" 'list 1026 sel=\\.\E: items=\\.\E:' \
    "$(drive clear 1026 device-change list 1026)"
}

ui_scenario() {
  local out first second
  session_install "$win32_dir"
  key burnpad-key.pem
  session_launch
  check "title" "title VXM3310S下载工具" "$(drive title)"
  check "Enter and Escape do not close the dialog" "alive" "$(drive key return key escape command 1 command 2 alive 300)"

  first=$(drive tab 1 | awk '{print $3}')
  conf FILE=from-conf.bin ADDR=1234 >"$app/Conf.ini"
  out=$(drive tab 0 tab 1 get 1012 get 1013)
  second=$(grep '^tab 1' <<<"$out" | awk '{print $3}')
  [ "$first" != "$second" ] && check "selecting a tab builds its page afresh" yes yes || check "selecting a tab builds its page afresh" "$first != $second" no
  check "the new page re-read Conf.ini" "get 1012 from-conf.bin get 1013 1234" "$(grep '^get' <<<"$out" | tr '\n' ' ' | sed 's/ $//')"

  check "cancelling the chooser empties the file edit" "get 1012 " "$(drive set 1012 keep.bin chooser-cancel 1019 get 1012 | grep '^get')"

  rm -f "$app/Conf.ini"
  drive set 1012 x.bin set 1013 08000000 download 1020 1019 1022 30 >/dev/null
  check "a new Conf.ini holds only FILE and ADDR" "[CONF] FILE=x.bin ADDR=08000000" "$(tr -d '\r' <"$app/Conf.ini" | tr '\n' ' ' | sed 's/ $//')"
  conf DISBOOT=3 FILE=old.bin ADDR=0 TIME_CODE_EN=1 TIME_CODE_NUM=9 NUM_CODE_EN=1 KEY_FILE=burnpad-key.pem >"$app/Conf.ini"
  drive tab 0 tab 1 set 1012 y.bin set 1013 8000000 download 1020 1019 1022 30 >/dev/null
  check "saving writes FILE and ADDR only" \
    "[CONF] DISBOOT=3 FILE=y.bin ADDR=8000000 TIME_CODE_EN=1 TIME_CODE_NUM=9 NUM_CODE_EN=1 KEY_FILE=burnpad-key.pem" \
    "$(tr -d '\r' <"$app/Conf.ini" | tr '\n' ' ' | sed 's/ $//')"

  drive close >/dev/null
  local ended=no
  for _ in $(seq 100); do kill -0 "$SESSION_BURNPAD" 2>/dev/null || { ended=yes; break; }; sleep 0.1; done
  check "the close box ends the program" yes "$ended"
}

screenshot_scenario() {
  session_station "$win32_dir" "$image"
  session_launch
  local page diff
  session_screenshots "$work"
  for page in usb uart uart-done; do
    read -r ew eh < <(identify -format '%w %h\n' "$docs/burnpad-$page.png")
    read -r aw ah < <(identify -format '%w %h\n' "$work/burnpad-$page.png")
    check "$page page: window size" "${ew}x${eh}" "${aw}x${ah}"
    # Pixels differing by more than 10 %; a few stand for a caret or a focus rectangle, broken
    # fonts or layout change thousands.
    diff=$(compare -metric AE -fuzz 10% "$docs/burnpad-$page.png" "$work/burnpad-$page.png" "$work/$page-diff.png" 2>&1 || true)
    local limit=$(( ew * eh / 400 ))
    if [ "${diff%%.*}" -le "$limit" ] 2>/dev/null; then
      echo "ok   $page page matches the committed screenshot ($diff pixels differ, limit $limit)"
    else
      echo "FAIL $page page differs from docs/burnpad-$page.png: $diff pixels (limit $limit), see $work/$page-diff.png"
      failures=$((failures + 1))
    fi
  done
}

session_start "$work"
"${scenario}_scenario"
echo "$scenario: $failures failed"
[ "$failures" -eq 0 ]

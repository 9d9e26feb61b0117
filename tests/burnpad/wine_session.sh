# Shell functions for running burnpad under Wine and Xvfb against virtual chips; sourced by
# scripts/burnpad.sh and the tests. Every session has its own folder, X display and Wine prefix,
# so sessions run side by side.
#
#   session_start WORK            fresh prefix in WORK/prefix, Xvfb on a free display
#   session_bootsim NAME ARGS...  bootsim keeping its flash in WORK/NAME.bin; prints its first line
#   session_map_com COMn PTY      the port in the prefix's list (HKLM\...\SERIALCOMM) and on PTY
#   session_removable X: DIR      a removable drive X: on DIR
#   session_install WIN32_DIR     burnpad.exe, its DLLs and the driver into WORK/app
#   session_launch                starts burnpad.exe and waits for its window
#   drive ARGS...                 runs burnpad_driver.exe with ARGS
#   session_screenshot OUT.png    the burnpad window as a PNG
#   session_screenshots DIR       both pages as DIR/burnpad-usb.png and DIR/burnpad-uart.png
#   session_stop                  ends everything the session started

session_start() {
  SESSION_WORK=$1
  SESSION_PIDS=()
  mkdir -p "$SESSION_WORK/app"
  export WINEPREFIX="$SESSION_WORK/prefix" WINEARCH=win32 WINEDEBUG=-all
  # A display of our own: Xvfb writes the number it found free to the descriptor.
  exec {display_fd}>"$SESSION_WORK/display"
  Xvfb -displayfd "$display_fd" -screen 0 1024x768x24 -nolisten tcp >"$SESSION_WORK/xvfb.log" 2>&1 &
  SESSION_PIDS+=($!)
  exec {display_fd}>&-
  local n=""
  for _ in $(seq 100); do
    n=$(cat "$SESSION_WORK/display" 2>/dev/null || true)
    [ -n "$n" ] && break
    sleep 0.05
  done
  [ -n "$n" ] || { echo "Xvfb did not start" >&2; cat "$SESSION_WORK/xvfb.log" >&2; return 1; }
  export DISPLAY=":$n"
  wineboot -i >"$SESSION_WORK/wineboot.log" 2>&1
  # Without a window manager Wine draws the frames itself, as Windows does.
  wine reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /d N /f >/dev/null 2>&1
  wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
  # The dialog font has no Chinese glyphs; link it to the CJK font the system has.
  local link='wqy-microhei.ttc,WenQuanYi Micro Hei'
  for face in Tahoma "MS Shell Dlg" "MS Shell Dlg 2" "Microsoft Sans Serif"; do
    wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink' /v "$face" \
      /t REG_MULTI_SZ /d "$link" /f >/dev/null 2>&1
  done
}

session_bootsim() {
  local name=$1; shift
  local out="$SESSION_WORK/$name.out"
  "$BOOTSIM" --flash "$SESSION_WORK/$name.bin" "$@" >"$out" 2>"$SESSION_WORK/$name.err" &
  SESSION_PIDS+=($!)
  local line=""
  for _ in $(seq 100); do
    line=$(head -n 1 "$out" 2>/dev/null || true)
    [ -n "$line" ] && break
    sleep 0.05
  done
  [ -n "$line" ] || { echo "bootsim $name printed nothing" >&2; cat "$SESSION_WORK/$name.err" >&2; return 1; }
  echo "$line"
}

# Wine's mount manager makes the port's dosdevices link and lists it under SERIALCOMM when the
# session restarts.
session_map_com() {
  wine reg add 'HKLM\Software\Wine\Ports' /v "$1" /d "$2" /f >/dev/null 2>&1
}

# Wine refuses to set up a pseudo-terminal line a second time (its tcsetattr fails with EINVAL,
# open gives 87) until someone else has changed the line in between; a real port has no such
# trouble. Call between two uses of the port.
session_line_reset() {
  local p
  for p in "$@"; do stty -F "$p" -clocal 2>/dev/null || true; done
}

# The same for an operator's session: reset each line while no program has it open.
session_line_keeper() {
  (
    while sleep 0.5; do
      for p in "$@"; do
        ls -l /proc/[0-9]*/fd 2>/dev/null | grep -q -- "-> $p\$" || session_line_reset "$p"
      done
    done
  ) &
  SESSION_PIDS+=($!)
}

session_removable() {
  local letter=${1,,}
  ln -sfn "$2" "$WINEPREFIX/dosdevices/$letter"
  wine reg add 'HKLM\Software\Wine\Drives' /v "$letter" /d floppy /f >/dev/null 2>&1
}

session_install() {
  local dir=$1 f path
  for f in burnpad.exe serwick.dll plugwick.dll burnpad_driver.exe; do
    path=$(find "$dir" -name "$f" -print -quit 2>/dev/null || true)
    [ -n "$path" ] || { echo "$f missing under $dir: build the win32 preset first" >&2; return 1; }
    cp "$path" "$SESSION_WORK/app/"
  done
}

session_launch() {
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  (cd "$SESSION_WORK/app" && WINEDEBUG=${BURNPAD_WINEDEBUG:-$WINEDEBUG} exec wine burnpad.exe >"$SESSION_WORK/burnpad.log" 2>&1) &
  SESSION_BURNPAD=$!
  drive wait-window 60 | grep -qx window
}

drive() {
  (cd "$SESSION_WORK/app" && wine burnpad_driver.exe "$@") | tr -d '\r'
}

session_screenshot() {
  local x y w h
  drive redraw sleep 300
  read -r _ x y w h < <(drive rect)
  import -display "$DISPLAY" -window root -crop "${w}x${h}+${x}+${y}" +repage "$1"
}

session_stop() {
  [ -n "${SESSION_WORK:-}" ] || return 0
  wineserver -k 2>/dev/null || true
  local p
  for p in "${SESSION_PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${SESSION_PIDS[@]}"; do wait "$p" 2>/dev/null || true; done
}

# The set-up an operator's station has, used by scripts/burnpad.sh and the screenshot test:
# a chip on COM1 and one on the removable drive E:, lockfirm.bin with its address in Conf.ini,
# a key pair beside the program. Needs BOOTSIM; WIN32_DIR and IMAGE name the builds.
session_station() {
  local win32_dir=$1 image=$2
  local pty tcp
  pty=$(session_bootsim chip --pty)
  tcp=$(session_bootsim usb-chip --listen 0)
  session_map_com COM1 "$pty"
  mkdir -p "$SESSION_WORK/stick"
  session_removable E: "$SESSION_WORK/stick"
  session_install "$win32_dir"
  cp "$image" "$SESSION_WORK/app/lockfirm.bin"
  openssl genrsa -out "$SESSION_WORK/app/burnpad-key.pem" 2048 2>/dev/null
  printf '[DEVICES]\r\nE:=%s\r\n' "$tcp" >"$SESSION_WORK/app/plugwick.ini"
  printf '[CONF]\r\nDISBOOT=2\r\nFILE=lockfirm.bin\r\nADDR=08000000\r\n' >"$SESSION_WORK/app/Conf.ini"
}

session_screenshots() {
  drive tab 0 >/dev/null
  session_screenshot "$1/burnpad-usb.png"
  drive tab 1 >/dev/null
  session_screenshot "$1/burnpad-uart.png"
}

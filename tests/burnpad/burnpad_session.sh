# burnpad's part of a Wine session (tests/wine/wine_session.sh), for its tests and
# scripts/burnpad.sh.
#
#   session_install WIN32_DIR     burnpad.exe, its DLLs and the driver into WORK/app
#   session_launch                starts burnpad.exe and waits for its window
#   drive ARGS...                 runs burnpad_driver.exe with ARGS
#   session_screenshot OUT.png    the burnpad window as a PNG
#   session_screenshots DIR       DIR/burnpad-usb.png, burnpad-uart.png, burnpad-uart-done.png
#   session_station WIN32_DIR IMAGE   an operator's station (see there)

source "$(dirname "${BASH_SOURCE[0]}")/../wine/wine_session.sh"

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

# Both pages as the station starts, then the UART page after programming its chip.
session_screenshots() {
  drive tab 0 >/dev/null
  session_screenshot "$1/burnpad-usb.png"
  drive tab 1 >/dev/null
  session_screenshot "$1/burnpad-uart.png"
  drive download 1020 1019 1022 60 >/dev/null
  session_screenshot "$1/burnpad-uart-done.png"
}

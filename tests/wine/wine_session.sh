# Shell functions for Windows programs under Wine against virtual chips, sourced by the Wine
# tests and scripts/burnpad.sh. Every session has its own folder, Wine prefix and (unless told
# otherwise) X display, so sessions run side by side.
#
#   session_start WORK [--no-display]  fresh prefix in WORK/prefix, Xvfb on a free display
#   session_bootsim NAME ARGS...  bootsim ($BOOTSIM) keeping its flash in WORK/NAME.bin; prints
#                                 its first line (the pseudo-terminal, or the TCP port)
#   session_map_com COMn PTY      the port in the prefix's list (HKLM\...\SERIALCOMM) and on PTY
#   session_line_reset PTY...     between two uses of a port (see there)
#   session_removable X: DIR      a removable drive X: on DIR
#   session_stop                  ends everything the session started

session_start() {
  SESSION_WORK=$1
  SESSION_PIDS=()
  mkdir -p "$SESSION_WORK/app"
  export WINEPREFIX="$SESSION_WORK/prefix" WINEARCH=win32 WINEDEBUG=-all
  # Runtime DLLs of the cross toolchain, should a program not carry them.
  export WINEPATH="Z:\\usr\\i686-w64-mingw32\\bin"
  if [ "${2:-}" = --no-display ]; then
    wineboot -i >"$SESSION_WORK/wineboot.log" 2>&1
    return
  fi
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
  # Wine's own symbol font draws the caption buttons; this prefix has to be told where it is.
  [ -f /usr/share/wine/fonts/marlett.ttf ] && cp /usr/share/wine/fonts/marlett.ttf "$WINEPREFIX/drive_c/windows/Fonts/"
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
  # Callers take the first line with $(...): the process id goes to a file, not a variable.
  echo $! >>"$SESSION_WORK/pids"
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

session_stop() {
  [ -n "${SESSION_WORK:-}" ] || return 0
  wineserver -k 2>/dev/null || true
  local p pids=("${SESSION_PIDS[@]}")
  [ -f "$SESSION_WORK/pids" ] && mapfile -t -O "${#pids[@]}" pids <"$SESSION_WORK/pids"
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
}

# The set-up an operator's station has, used by scripts/burnpad.sh and the screenshot test:
# a chip on COM1 and one on the removable drive E:, lockfirm.bin with its address in Conf.ini,

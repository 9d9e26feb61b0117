#!/usr/bin/env bash
# bootsim --listen: the chip answers on a loopback TCP port, one client after the other, and a
# client going away leaves the port to the next one.
#
#   bootsim_listen_test.sh BOOTSIM
set -euo pipefail
work=$(mktemp -d /tmp/bootsim-listen-XXXXXX)
"$1" --listen 0 >"$work/out" 2>"$work/err" &
pid=$!
trap 'kill $pid 2>/dev/null; wait $pid 2>/dev/null; rm -rf "$work"' EXIT
port=""
for _ in $(seq 100); do port=$(head -n 1 "$work/out" 2>/dev/null || true); [ -n "$port" ] && break; sleep 0.05; done
[[ "$port" =~ ^[0-9]+$ ]] || { echo "no port printed: $(cat "$work/err")"; exit 1; }

# One request frame on a fresh connection; prints the answer's first bytes in hex.
ask() {  # ask HEX_REQUEST ANSWER_BYTES
  exec 3<>"/dev/tcp/127.0.0.1/$port"
  printf "$(sed 's/../\\x&/g' <<<"$1")" >&3
  timeout 5 head -c "$2" <&3 | od -An -tx1 | tr -d ' \n'
  exec 3>&-
}
info=$(ask 531400000024 20)   # chip information, 36 bytes asked
[ "${info:0:8}" = 73140024 ] && [ "${info:8:16}" = 56584d3333313053 ] || { echo "info answer: $info"; exit 1; }
echo "ok   chip information over TCP"
again=$(ask 531400000024 4)
[ "$again" = 73140024 ] || { echo "second client: $again"; exit 1; }
echo "ok   a second client is served"
# Reading flash needs an authenticated session.
denied=$(ask 533000000004 4)
[ "$denied" = 73050000 ] || { echo "read without authentication: $denied"; exit 1; }
echo "ok   reading without authentication is refused"

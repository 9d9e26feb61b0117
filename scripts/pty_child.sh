# Sourced by the scripts that start a program printing its pseudo-terminal's path on its first
# line (bootsim --pty, locksim --uart-pty). start_pty OUT COMMAND... runs COMMAND in the
# background with its output in OUT and waits for that line: the process id is then in
# pty_pid and the path in pty_path (not a subshell, so the caller can stop the process).
#   usage: source scripts/pty_child.sh   (then start_pty OUT COMMAND...; not a command itself)
if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  source "$(dirname "${BASH_SOURCE[0]}")/usage.sh"
  script_help_or_usage "$@"
  script_usage
fi
start_pty() {
  local out=$1
  shift
  "$@" >"$out" 2>&1 &
  pty_pid=$!
  for _ in $(seq 200); do [ -s "$out" ] && break; sleep 0.05; done
  pty_path=$(head -n 1 "$out")
}

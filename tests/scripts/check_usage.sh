#!/usr/bin/env bash
# Runs one of scripts/ as called wrongly (or with --help) and checks that it gives its usage and
# nothing else: exit status RC, and its "usage: " line on standard error (on standard output for
# RC 0). Bounded in time, so a script that starts its work instead fails here.
#   usage: tests/scripts/check_usage.sh RC SCRIPT [ARGS...]
set -uo pipefail
rc_wanted=$1 script=$2
shift 2
name=$(basename "$script")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
timeout 20 bash "$script" "$@" >"$work/out" 2>"$work/err" </dev/null
rc=$?
stream=$work/err
[ "$rc_wanted" = 0 ] && stream=$work/out
if [ "$rc" != "$rc_wanted" ] || ! grep -q "^usage: .*$name" "$stream"; then
  echo "$name $*: exit status $rc (wanted $rc_wanted)"
  echo "--- standard output"; cat "$work/out"
  echo "--- standard error"; cat "$work/err"
  exit 1
fi
cat "$stream"

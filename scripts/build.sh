#!/usr/bin/env bash
# Configures and builds every preset (or the ones named): target image first, since host tests load it.
#   usage: scripts/build.sh [PRESET...]   (cortex-m4f, win32, host, host-asan, fuzz;
#          default: cortex-m4f win32 host host-asan)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/usage.sh"
script_help_or_usage "$@"
cd "$(dirname "$0")/.."
presets=("$@")
for p in "${presets[@]}"; do
  case $p in
    cortex-m4f | win32 | host | host-asan | fuzz) ;;
    *) echo "build.sh: no preset '$p'" >&2; script_usage ;;
  esac
done
[ ${#presets[@]} -gt 0 ] || presets=(cortex-m4f win32 host host-asan)
jobs=$(nproc)
for p in "${presets[@]}"; do
  echo "== build $p"
  cmake --preset "$p" >/dev/null
  cmake --build --preset "$p" -j "$jobs"
done

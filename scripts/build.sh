#!/usr/bin/env bash
# Configures and builds every preset (or the ones named): target image first, since host tests load it.
set -euo pipefail
cd "$(dirname "$0")/.."
presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(cortex-m4f win32 host host-asan)
jobs=$(nproc)
for p in "${presets[@]}"; do
  echo "== build $p"
  cmake --preset "$p" >/dev/null
  cmake --build --preset "$p" -j "$jobs"
done

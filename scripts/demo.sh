#!/usr/bin/env bash
# The main job: build everything and run the virtual lock through the demonstration script.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/build.sh cortex-m4f win32 host
build/host/sim/locksim --script sim/scripts/demo.lsim

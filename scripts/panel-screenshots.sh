#!/usr/bin/env bash
# Takes the README's pictures of locksim's web panel (docs/panel-*.png): the panel's own browser
# test, in headless Chromium, on the host build, saving the page at each step it checks.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh >/dev/null
cmake --preset host >/dev/null
cmake --build --preset host -j6 --target locksim >/dev/null
/usr/bin/python3 -W ignore tests/live/panel_test.py build/host/sim/locksim --screenshots docs \
  Panel.test_a_person_uses_the_lock
ls -l docs/panel-*.png

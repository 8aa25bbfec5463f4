#!/usr/bin/env bash
# Installs what is missing, builds the program (release build) and starts
# Quorvex.
# On a desktop it opens in its window; without a display it runs on a
# virtual X server (xvfb-run) when there is one, else on Qt's offscreen
# platform, and says so; nobody sees that screen, so the program prints
# what it tells about its sound in a box in the terminal too.
# The program starts in the folder this script was started in: a relative
# ENSEMBLE_FILE is the file meant there.
set -euo pipefail
root=$(CDPATH= cd -- "$(dirname -- "$0")/.." && pwd)
(
  cd "$root"
  bash scripts/deps.sh
  jobs=$(nproc)
  cmake --preset release
  # The program and what it loads or reads beside itself (the bridge
  # library, the template of a new ensemble, the library folders); the tests
  # are built by the test command.
  cmake --build --preset release -j "$jobs" --target Quorvex
)
program=$root/build/release/bin/Quorvex
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$program" "$@"
fi
export QUORVEX_SCREEN_UNSEEN=1
if command -v xvfb-run > /dev/null; then
  echo "No display: Quorvex runs on a virtual X server (xvfb-run); what it says about its sound is printed here."
  exec xvfb-run -a "$program" "$@"
else
  echo "No display: Quorvex runs on Qt's offscreen platform; what it says about its sound is printed here."
  QT_QPA_PLATFORM=offscreen exec "$program" "$@"
fi

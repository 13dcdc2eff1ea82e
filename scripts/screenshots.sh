#!/usr/bin/env bash
# Draws the programs' windows under a private X server and saves them as PNGs
# in docs/screenshots/. Run from the source tree after a build:
#   scripts/screenshots.sh [build dir]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build"}
out="$root/docs/screenshots"
mkdir -p "$out"
# One server per window: a fresh server draws its first window in time. A
# server that has only just ended may still hold its display number: retry.
shoot() {
  local program=$1 window=$2
  for attempt in 1 2 3; do
    xvfb-run -a -s "-screen 0 1280x1024x24" "$build/bin/$program" "$out" "$window" && return 0
    [[ $attempt -eq 3 ]] && exit 1
    sleep 1
  done
}
for window in main-window service-stopped loading about hint start-scopewell nubo-remote disable-native-touch send-log calibration \
    point-choice height-setting settings-passed-over calibration-refused; do
  shoot panel_screenshots "$window"
done
for window in scopewell inspection-report; do
  shoot scopewell_screenshots "$window"
done

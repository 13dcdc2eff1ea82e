#!/usr/bin/env bash
# Runs a command with an X display: a virtual one (Xvfb) when none is set, so
# that tests that need a display (window system, XRandR, GUI smoke tests) run
# rather than skip.
# Usage: scripts/with_display.sh <command> [argument...]
set -euo pipefail
if [[ -z "${DISPLAY:-}" ]] && command -v xvfb-run >/dev/null; then
  exec xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" "$@"
fi
exec "$@"

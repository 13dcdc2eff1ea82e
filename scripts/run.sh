#!/usr/bin/env bash
# Installs what is missing, builds the programs and runs the main job.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"

if [[ -x build/bin/console ]]; then
  exec env KORVEX_SIM_FRAMES="${KORVEX_SIM_FRAMES:-demo}" build/bin/console "$@"
fi
echo "run: built the libraries in build/; the touch service 'console' is not part of this build yet."

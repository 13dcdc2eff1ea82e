#!/usr/bin/env bash
# Installs what is missing, builds the programs, installs them into the run's
# own prefix build/run/ (the programs in build/run/lib/korvex/) and runs the
# system there on the built-in demo frame (or the scenario in
# KORVEX_SIM_FRAMES): with a display the panel, which starts the service;
# without one the service alone (scripts/run_programs.sh). The run's settings
# in build/run/settings/ are kept from one run to the next.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"
cmake --install build --prefix build/run >/dev/null

exec bash scripts/run_programs.sh "$PWD/build/run" "$PWD/build/bin/tuio_watch"

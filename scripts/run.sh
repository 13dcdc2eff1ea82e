#!/usr/bin/env bash
# Installs what is missing, builds the programs and the run's touch printer
# (no test: those are scripts/test.sh's), installs them into the run's own
# prefix build/run/ (the programs in build/run/lib/korvex/) and runs the system
# there on the built-in demo frame (or the scenario in KORVEX_SIM_FRAMES): with
# a display the panel, which starts the service; without one the service alone
# (scripts/run_programs.sh). The run's settings in build/run/settings/ are kept
# from one run to the next. Arguments go to the panel, for example /calibrate.
# Files named in the variables are found from the folder it is started in.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/sim_frames.sh"
source "$root/scripts/configure.sh"
# A scenario that cannot be read, or does not parse, ends the run before the
# build; the second needs the scenario reader, which builds first.
resolve_sim_frames

bash "$root/scripts/install-deps.sh"
configure_build "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
if [[ $KORVEX_SIM_FRAMES != demo ]]; then
  cmake --build "$root/build" -j "$(nproc)" --target scenario_check
  check_sim_frames "$root/build/bin/scenario_check"
fi
cmake --build "$root/build" -j "$(nproc)" --target korvex_programs tuio_watch
cmake --install "$root/build" --prefix "$root/build/run" >/dev/null

exec bash "$root/scripts/run_programs.sh" "$root/build/run" "$root/build/bin/tuio_watch" "$@"

#!/usr/bin/env bash
# Installs what is missing, builds the programs, the run's touch printer and
# its check of the run's settings (no test: those are scripts/test.sh's),
# installs the programs into the run's own prefix build/run/ (in
# build/run/lib/korvex/) and runs the system
# there on the built-in demo frame (or the scenario in KORVEX_SIM_FRAMES): with
# a display the panel, which starts the service; without one the service alone
# (scripts/run_programs.sh). The run's settings in build/run/settings/ are kept
# from one run to the next. The arguments go to the panel (usage below); any
# other word ends the run before the build.
# Files named in the variables are found from the folder it is started in.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/sim_frames.sh"
source "$root/scripts/configure.sh"

usage() {
  cat <<'END'
usage: bash scripts/run.sh [/calibrate | /resetcalibration | /s] [service program]
Installs the packages it needs, builds the programs, installs them into
build/run/ and runs the system there on simulated frames: with a display the
panel, which starts the service; without one the service alone. Ctrl-C stops.
The arguments go to the panel (with a display only):
  /calibrate          calibrate once the frame is open
  /resetcalibration   reset the calibration once the frame is open
  /s                  start hidden: the window opens from the panel's icon
  service program     the absolute path of a service to start in place of console
The variables (KORVEX_SIM_FRAMES names a scenario file, KORVEX_RUN_SECONDS ends
the run): docs/programs.md, "What scripts/run.sh does".
END
}

# The panel heeds one switch, then one service program; it would ignore any
# other switch and take any other word for the service. Such a word ends the
# run here, with the usage, before anything is built.
refuse_argument() {
  echo "run: $1" >&2
  usage >&2
  exit 2
}
for word in "$@"; do
  [[ $word == -h || $word == --help ]] && { usage; exit 0; }
done
words=("$@")
shopt -s nocasematch
[[ ${words[0]:-} =~ ^[/\\](calibrate|resetcalibration|s[^/]*)$ ]] && words=("${words[@]:1}")
shopt -u nocasematch
if [[ ${words[0]:-} == /*/* ]]; then
  [[ -f ${words[0]} && -x ${words[0]} ]] ||
    refuse_argument "the service program $(shown_text "${words[0]}") is not an executable file"
  words=("${words[@]:1}")
fi
(( ${#words[@]} == 0 )) || refuse_argument "unknown argument: $(shown_text "${words[0]}")"
# A scenario that cannot be read, or does not parse, ends the run before the
# build; the second needs the scenario reader, which builds first.
resolve_sim_frames

bash "$root/scripts/install-deps.sh"
configure_build "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
if [[ $KORVEX_SIM_FRAMES != demo ]]; then
  cmake --build "$root/build" -j "$(nproc)" --target scenario_check
  check_sim_frames "$root/build/bin/scenario_check"
fi
cmake --build "$root/build" -j "$(nproc)" --target korvex_programs tuio_watch settings_check
cmake --install "$root/build" --prefix "$root/build/run" >/dev/null

exec bash "$root/scripts/run_programs.sh" "$root/build/run" "$root/build/bin" "$@"

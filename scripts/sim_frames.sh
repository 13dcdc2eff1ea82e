# Sourced by run.sh and run_programs.sh. KORVEX_SIM_FRAMES as the programs
# need it: `demo` when unset; a scenario file named from the folder the run is
# started in becomes absolute, so that the programs find it from wherever they
# run. A file that cannot be read ends the run before anything starts, with
# one line and status 1: the programs would only log it and show no frame.
resolve_sim_frames() {
  export KORVEX_SIM_FRAMES=${KORVEX_SIM_FRAMES:-demo}
  [[ $KORVEX_SIM_FRAMES == demo ]] && return 0
  [[ $KORVEX_SIM_FRAMES == /* ]] || KORVEX_SIM_FRAMES=$PWD/$KORVEX_SIM_FRAMES
  local why=
  if [[ ! -e $KORVEX_SIM_FRAMES ]]; then
    why="no such file"
  elif [[ -d $KORVEX_SIM_FRAMES ]]; then
    why="it is a folder"
  elif [[ ! -r $KORVEX_SIM_FRAMES ]]; then
    why="permission denied"
  fi
  [[ -z $why ]] && return 0
  echo "run: simulated frames: cannot open $KORVEX_SIM_FRAMES: $why" >&2
  exit 1
}

# After resolve_sim_frames: a scenario that does not parse ends the run the
# same way, with its bad line ("line 3: ...") as scenario reader $1
# (scenario_check) names it.
check_sim_frames() {
  [[ $KORVEX_SIM_FRAMES == demo ]] && return 0
  local why
  why=$("$1" "$KORVEX_SIM_FRAMES" 2>&1) && return 0
  echo "run: simulated frames: $KORVEX_SIM_FRAMES: $why" >&2
  exit 1
}

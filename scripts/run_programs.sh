#!/usr/bin/env bash
# Runs the installed programs on simulated frames, as scripts/run.sh does with
# build/run:
#   run_programs.sh <install prefix or program folder> [tuio_watch]
# The programs are taken from <prefix>/lib/korvex (or from the folder given).
# The run keeps its own files in the prefix (the run folder): the runtime
# folder, the settings store, the run's settings, the state folder with the
# traces, the digitizer log and the programs' errors, so that it never reads or
# writes the user's own.
# The run's settings, <run folder>/settings/config.xml (or KORVEX_USER_CONFIG),
# are the user's copy of config.xml for the run: the first run starts them as
# the shipped config.xml, and every run keeps them and sets only what it needs:
# logging, TUIO to UDP 127.0.0.1, TUIO and Flash XML on, the gesture server's
# port. A calibration or an option saved in one run is there in the next.
# OS touch goes through uinput when /dev/uinput is writable, else into a
# digitizer log (KORVEX_DIGITIZER_LOG when set). With a display (DISPLAY set)
# it starts the panel, which starts the service; without one, the service
# alone. The touches that leave the service are printed live: from the
# digitizer log when there is one, else from the TUIO stream (tuio_watch).
# Ctrl-C, SIGTERM or KORVEX_RUN_SECONDS end every process it started.
set -euo pipefail

usage() {
  echo "usage: run_programs.sh <install prefix or program folder with console and panel> [tuio_watch]" >&2
  exit 2
}
[[ $# -ge 1 && $# -le 2 ]] || usage
if [[ -x $1/lib/korvex/console ]]; then
  folder=$(cd "$1/lib/korvex" && pwd)
  run=$(cd "$1" && pwd)
elif [[ -x $1/console ]]; then
  folder=$(cd "$1" && pwd)
  run=$folder
else
  usage
fi
tuio_watch=${2:-}
scripts=$(cd "$(dirname "$0")" && pwd)

tuio_port=3333
export KORVEX_USER_CONFIG=${KORVEX_USER_CONFIG:-$run/settings/config.xml}
settings=$KORVEX_USER_CONFIG
if [[ ! -e $settings ]]; then
  mkdir -p -m 0700 "$(dirname "$settings")"
  cp "$folder/config.xml" "$settings"
fi
# Each value the run needs is set in place, whatever it was; the gesture
# server's port is dropped and added again, so that runs never pile it up.
sed -E -i --follow-symlinks \
    -e 's|(<record_option[^>]*[[:space:]]log=")[^"]*"|\1true"|' \
    -e 's|(<tuio[^>]*[[:space:]]tuio_support=")[^"]*"|\1true"|' \
    -e 's|(<tuio[^>]*[[:space:]]flash_tuio_support=")[^"]*"|\1true"|' \
    -e 's|(<server[^>]*[[:space:]]type="udp"[^>]*[[:space:]]host=")[^"]*"|\1127.0.0.1"|' \
    -e 's|(<server[^>]*[[:space:]]type="udp"[^>]*[[:space:]]port=")[^"]*"|\1'"$tuio_port"'"|' \
    -e '/<server[[:space:]][^>]*input_interval=/{s/[[:space:]]socket_port="[^"]*"//;s/<server[[:space:]]/&socket_port="3002" /}' \
    "$settings"
export KORVEX_RUNTIME_DIR=${KORVEX_RUNTIME_DIR:-$run/runtime}
mkdir -p "$KORVEX_RUNTIME_DIR"
chmod 0700 "$KORVEX_RUNTIME_DIR"

export XDG_STATE_HOME=$run/state
export KORVEX_PROGRAM_DIR=$folder
export KORVEX_REGISTRY=${KORVEX_REGISTRY:-$run/registry.xml}
export KORVEX_SIM_FRAMES=${KORVEX_SIM_FRAMES:-demo}
if [[ -n ${KORVEX_DIGITIZER_LOG:-} ]]; then
  echo "run: OS touch goes to $KORVEX_DIGITIZER_LOG"
elif [[ -w /dev/uinput ]]; then
  echo "run: OS touch goes to /dev/uinput"
else
  export KORVEX_DIGITIZER_LOG=$run/digitizer.log
  echo "run: /dev/uinput is not writable; OS touch goes to $KORVEX_DIGITIZER_LOG"
fi
[[ -n ${KORVEX_DIGITIZER_LOG:-} ]] && : >"$KORVEX_DIGITIZER_LOG"
echo "run: TUIO on udp 127.0.0.1:$tuio_port, Flash XML on tcp, gesture server on tcp port 3002, log in $folder/log"
echo "run: settings in $settings"
echo "run: frames: $KORVEX_SIM_FRAMES; Ctrl-C stops"

if [[ -n ${DISPLAY:-} ]]; then
  # The panel gets a session of its own, so that what is left of its group
  # (the service it started) can be ended together.
  echo "run: display $DISPLAY: the panel starts the service; its errors in $run/panel.err"
  setsid "$folder/panel" </dev/null >/dev/null 2>"$run/panel.err" &
  owner_pid=$!
else
  # The service stops at the end of its standard input: it reads from a pipe
  # that this script holds open and closes to stop it.
  echo "run: no display: the service runs alone, without the panel; its errors in $run/console.err"
  stdin_pipe=$run/console.in
  rm -f "$stdin_pipe"
  mkfifo -m 0600 "$stdin_pipe"
  "$folder/console" <"$stdin_pipe" >/dev/null 2>"$run/console.err" &
  owner_pid=$!
  exec 3>"$stdin_pipe"
  rm -f "$stdin_pipe"
fi

# The followers go without the pipe's write end, which would keep the
# service's input open, and in a group of their own, ended together.
if [[ -n ${KORVEX_DIGITIZER_LOG:-} ]]; then
  setsid bash "$scripts/watch_touches.sh" "$KORVEX_DIGITIZER_LOG" "$owner_pid" 3>&- &
  watch_pid=$!
elif [[ -n $tuio_watch ]]; then
  # uinput takes OS touch and writes no log: the TUIO stream shows the same
  # touches, normalised to the same 0..32767 space.
  setsid "$tuio_watch" "$tuio_port" "$owner_pid" 3>&- &
  watch_pid=$!
else
  echo "run: OS touch goes to /dev/uinput and no tuio_watch was given: the touches are not printed"
  watch_pid=
fi

alive() { kill -0 "$1" 2>/dev/null; }

# Waits up to $2 tenths of a second for process $1 to end.
await_end() {
  local i
  for ((i = 0; i < $2; i++)); do
    alive "$1" || return 0
    sleep 0.1
  done
  ! alive "$1"
}

sleep_pid=
stopping=0
stop() {
  (( stopping )) && return
  stopping=1
  if [[ -n ${DISPLAY:-} ]]; then
    # The panel's exit asks the service to quit and ends it after 5 s.
    kill -TERM "$owner_pid" 2>/dev/null || true
    await_end "$owner_pid" 300 || kill -KILL "$owner_pid" 2>/dev/null || true
    wait "$owner_pid" 2>/dev/null || true
    kill -KILL -- "-$owner_pid" 2>/dev/null || true
  else
    exec 3>&-
    await_end "$owner_pid" 50 || kill "$owner_pid" 2>/dev/null || true
    wait "$owner_pid" 2>/dev/null || true
  fi
  [[ -n $sleep_pid ]] && { kill "$sleep_pid" 2>/dev/null || true; }
  # The follower ends with the process it follows.
  if [[ -n $watch_pid ]]; then
    await_end "$watch_pid" 50 || true
    kill -TERM -- "-$watch_pid" 2>/dev/null || true
  fi
  wait 2>/dev/null || true
  echo "run: stopped"
}
trap 'stop; exit 0' INT TERM
trap stop EXIT

if [[ -n ${KORVEX_RUN_SECONDS:-} ]]; then
  sleep "$KORVEX_RUN_SECONDS" 3>&- &
  sleep_pid=$!
  wait "$sleep_pid" || true
else
  wait "$owner_pid" || true
fi

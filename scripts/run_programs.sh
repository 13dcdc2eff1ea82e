#!/usr/bin/env bash
# Runs the installed programs of one program folder on simulated frames, as
# scripts/run.sh does with build/run:
#   run_programs.sh <program folder> [tuio_watch]
# It rewrites the folder's config.xml from the shipped one with the outputs
# on: logging, TUIO and Flash XML to loopback, the gesture server, and OS
# touch through uinput when /dev/uinput is writable, else into a digitizer log
# (KORVEX_DIGITIZER_LOG when set). With a display (DISPLAY set) it starts the
# panel, which starts the service; without one, the service alone. The
# touches that leave the service are printed live: from the digitizer log when
# there is one, else from the TUIO stream (tuio_watch). Ctrl-C, SIGTERM or
# KORVEX_RUN_SECONDS end every process it started.
set -euo pipefail

if [[ $# -lt 1 || $# -gt 2 || ! -x $1/console ]]; then
  echo "usage: run_programs.sh <program folder with console and panel> [tuio_watch]" >&2
  exit 2
fi
folder=$(cd "$1" && pwd)
tuio_watch=${2:-}
scripts=$(cd "$(dirname "$0")" && pwd)

tuio_port=3333
config=$folder/config.xml
sed -e 's|<record_option log="false"|<record_option log="true"|' \
    -e 's|<server input_interval=|<server socket_port="3002" input_interval=|' \
    -e 's|<tuio tuio_support="false" flash_tuio_support="false">|<tuio tuio_support="true" flash_tuio_support="true">|' \
    -e 's|<server type="udp" host="127.0.0.1" port="3333" />|<server type="udp" host="127.0.0.1" port="'"$tuio_port"'" />|' \
    "$scripts/../config/config.xml" >"$config.new"
mv "$config.new" "$config"
export KORVEX_RUNTIME_DIR=${KORVEX_RUNTIME_DIR:-$folder/runtime}
mkdir -p "$KORVEX_RUNTIME_DIR"
chmod 0700 "$KORVEX_RUNTIME_DIR"

export KORVEX_PROGRAM_DIR=$folder
export KORVEX_REGISTRY=${KORVEX_REGISTRY:-$folder/registry.xml}
export KORVEX_SIM_FRAMES=${KORVEX_SIM_FRAMES:-demo}
if [[ -n ${KORVEX_DIGITIZER_LOG:-} ]]; then
  echo "run: OS touch goes to $KORVEX_DIGITIZER_LOG"
elif [[ -w /dev/uinput ]]; then
  echo "run: OS touch goes to /dev/uinput"
else
  export KORVEX_DIGITIZER_LOG=$folder/digitizer.log
  echo "run: /dev/uinput is not writable; OS touch goes to $KORVEX_DIGITIZER_LOG"
fi
[[ -n ${KORVEX_DIGITIZER_LOG:-} ]] && : >"$KORVEX_DIGITIZER_LOG"
echo "run: TUIO on udp 127.0.0.1:$tuio_port, Flash XML on tcp 127.0.0.1:3000, gesture server on tcp port 3002, log in $folder/log"
echo "run: frames: $KORVEX_SIM_FRAMES; Ctrl-C stops"

if [[ -n ${DISPLAY:-} ]]; then
  # The panel gets a session of its own, so that what is left of its group
  # (the service it started) can be ended together.
  echo "run: display $DISPLAY: the panel starts the service; its errors in $folder/panel.err"
  setsid "$folder/panel" </dev/null >/dev/null 2>"$folder/panel.err" &
  owner_pid=$!
else
  # The service stops at the end of its standard input: it reads from a pipe
  # that this script holds open and closes to stop it.
  echo "run: no display: the service runs alone, without the panel; its errors in $folder/console.err"
  stdin_pipe=$folder/console.in
  rm -f "$stdin_pipe"
  mkfifo -m 0600 "$stdin_pipe"
  "$folder/console" <"$stdin_pipe" >/dev/null 2>"$folder/console.err" &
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

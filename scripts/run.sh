#!/usr/bin/env bash
# Installs what is missing, builds the programs and runs the touch service on
# the built-in demo frame (or the scenario in KORVEX_SIM_FRAMES) with its
# outputs on: TUIO and Flash XML to loopback, the gesture server, and OS touch
# through uinput when /dev/uinput is writable, else into a digitizer log. The
# touches are shown live: from the digitizer log when there is one, else from
# the TUIO stream. Ctrl-C stops it; KORVEX_RUN_SECONDS ends it after that time.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"

# The run's own program folder: the shipped settings with logging on and the
# network outputs pointed at this machine.
run_dir=$PWD/build/run
mkdir -p "$run_dir"
tuio_port=3333
sed -e 's|<record_option log="false"|<record_option log="true"|' \
    -e 's|<server input_interval=|<server socket_port="3002" input_interval=|' \
    -e 's|<tuio tuio_support="false" flash_tuio_support="false">|<tuio tuio_support="true" flash_tuio_support="true">|' \
    -e 's|<server type="udp" host="127.0.0.1" port="3333" />|<server type="udp" host="127.0.0.1" port="'"$tuio_port"'" />|' \
    config/config.xml >"$run_dir/config.xml"
runtime_dir=$run_dir/runtime
mkdir -p "$runtime_dir"
chmod 0700 "$runtime_dir"

export KORVEX_PROGRAM_DIR=$run_dir
export KORVEX_RUNTIME_DIR=$runtime_dir
export KORVEX_REGISTRY=${KORVEX_REGISTRY:-$run_dir/registry.xml}
export KORVEX_SIM_FRAMES=${KORVEX_SIM_FRAMES:-demo}
digitizer_log=$run_dir/digitizer.log
: >"$digitizer_log"
if [[ -w /dev/uinput ]]; then
  unset KORVEX_DIGITIZER_LOG
  echo "run: OS touch goes to /dev/uinput"
else
  export KORVEX_DIGITIZER_LOG=$digitizer_log
  echo "run: /dev/uinput is not writable; OS touch goes to $digitizer_log"
fi
echo "run: TUIO on udp 127.0.0.1:$tuio_port, Flash XML on tcp 127.0.0.1:3000, gesture server on tcp port 3002, log in $run_dir/log"
echo "run: frames: $KORVEX_SIM_FRAMES; Ctrl-C stops"

# The service stops at the end of its standard input: it reads from a pipe
# that this script holds open and closes to stop it.
stdin_pipe=$run_dir/console.in
rm -f "$stdin_pipe"
mkfifo -m 0600 "$stdin_pipe"
build/bin/console <"$stdin_pipe" >/dev/null 2>"$run_dir/console.err" &
console_pid=$!
exec 3>"$stdin_pipe"
rm -f "$stdin_pipe"

# The followers go without the pipe's write end, which would keep the
# service's input open.
if [[ -n ${KORVEX_DIGITIZER_LOG:-} ]]; then
  bash scripts/watch_touches.sh "$digitizer_log" "$console_pid" 3>&- &
else
  # uinput takes OS touch and writes no log: the TUIO stream shows the same
  # touches, normalised to the same 0..32767 space.
  build/bin/tuio_watch "$tuio_port" "$console_pid" 3>&- &
fi
watch_pid=$!

stopping=0
stop() {
  (( stopping )) && return
  stopping=1
  exec 3>&-
  for _ in $(seq 50); do
    kill -0 "$console_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill "$console_pid" 2>/dev/null || true
  wait "$console_pid" 2>/dev/null || true
  # The follower ends with the service.
  wait "$watch_pid" 2>/dev/null || true
  echo "run: stopped"
}
trap 'stop; exit 0' INT TERM
trap stop EXIT

if [[ -n ${KORVEX_RUN_SECONDS:-} ]]; then
  sleep "$KORVEX_RUN_SECONDS" 3>&- &
  wait $! || true
else
  wait "$console_pid" || true
fi

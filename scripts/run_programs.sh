#!/usr/bin/env bash
# Runs the installed programs on simulated frames, as scripts/run.sh does with
# build/run:
#   run_programs.sh <install prefix or program folder> <tools folder> [panel argument...]
# The programs are taken from <prefix>/lib/korvex (or from the folder given),
# the build's tuio_watch and settings_check from the tools folder (build/bin).
# The run keeps its own files in the prefix (the run folder): the runtime
# folder, the settings store, the run's settings, the state folder with the
# traces and logs, the digitizer log and the programs' errors, so that it never
# reads or writes the user's own.
# The run's settings, <run folder>/settings/config.xml (or KORVEX_USER_CONFIG),
# are the user's copy of config.xml for the run: the first run starts them as
# the shipped config.xml, and every run keeps them and sets only what it needs:
# logging and touch records ("Log Touch Data"), TUIO to UDP 127.0.0.1, TUIO and
# Flash XML on, the ports of TUIO, Flash XML and the gesture server. A
# calibration or an option saved in one run is there in the next. Each port is
# its default (3333, 3000, 3002) unless another program has it; then a free
# one, which the run names. Settings that are a folder, a link that leads
# nowhere, or a file that cannot be read end the run before anything starts,
# in one line that names the file and what to do. Settings that the programs
# cannot read as XML (settings_check, their own reader) are never written:
# the run says so and goes on, and the programs, as ever, read the shipped
# config.xml in their place and say it too.
# KORVEX_RUN_CONFIG names a file of further elements (for example a composite
# group): such a run keeps its settings apart, in
# <run folder>/settings/<that file's name>/config.xml, started as the shipped
# config.xml with those elements added. The service gets as many virtual
# digitizers as the settings name (unless KORVEX_VIRTUAL_DIGITIZERS says).
# A scenario file that cannot be read ends the run at once; one the programs
# cannot play (a line that does not parse) ends it once they say so, with
# their complaint: both with status 1.
# OS touch goes through uinput when /dev/uinput is writable, else into a
# digitizer log (KORVEX_DIGITIZER_LOG when set). With a display (DISPLAY set)
# it starts the panel (with the panel arguments, for example /calibrate),
# which starts the service; without one, the service alone. The touches that
# leave the service are printed live: from the digitizer log when there is
# one, else from the TUIO stream (tuio_watch). The run follows the panel by
# its instance lock: when the diagnostic tool ends it for an inspection and
# starts it again, the run goes on with the new one. Ctrl-C, SIGTERM or
# KORVEX_RUN_SECONDS end every process it started or that took the place of
# one.
set -euo pipefail

usage() {
  echo "usage: run_programs.sh <install prefix or program folder with console and panel> <tools folder with tuio_watch and settings_check> [panel argument...]" >&2
  exit 2
}
[[ $# -ge 2 && -x $2/tuio_watch && -x $2/settings_check ]] || usage
if [[ -x $1/lib/korvex/console ]]; then
  folder=$(cd "$1/lib/korvex" && pwd)
  run=$(cd "$1" && pwd)
elif [[ -x $1/console ]]; then
  folder=$(cd "$1" && pwd)
  run=$folder
else
  usage
fi
tools=$(cd "$2" && pwd)
panel_args=("${@:3}")
scripts=$(cd "$(dirname "$0")" && pwd)
source "$scripts/sim_frames.sh"
resolve_sim_frames
added=${KORVEX_RUN_CONFIG:-}
if [[ -n $added && ! -r $added ]]; then
  echo "run: KORVEX_RUN_CONFIG names no readable file: $added" >&2
  exit 2
fi

# Whether a socket of this machine has local port $2 of protocol $1 (tcp or
# udp). TCP sockets waiting out their close do not count: the servers bind
# with SO_REUSEADDR.
port_in_use() {
  local hex table tables=() tcp=0
  printf -v hex ':%04X' "$2"
  [[ $1 == tcp ]] && tcp=1
  for table in /proc/net/"$1" /proc/net/"$1"6; do [[ -r $table ]] && tables+=("$table"); done
  ((${#tables[@]})) || return 1
  awk -v port="$hex" -v tcp="$tcp" '
    FNR > 1 && substr($2, length($2) - 4) == port && !(tcp && $4 == "06") { found = 1 }
    END { exit !found }' "${tables[@]}"
}

# Sets the variable named $3 to the port of protocol $1 the run gives a
# server whose default is $2: the default, else one that no socket has and
# the run has not given already, drawn from 20000 to 32767 (below the ports
# the kernel hands out to connections), so that runs started together seldom
# draw the same. Sets ${3}_text to what the run says of it.
chosen_ports=" "
choose_port() {
  local port=$2 tries=0
  while port_in_use "$1" "$port" || [[ $chosen_ports == *" $port "* ]]; do
    if ((++tries > 200)); then
      echo "run: no free $1 port for the one of $2" >&2
      exit 1
    fi
    port=$((20000 + RANDOM % 12768))
  done
  chosen_ports+="$port "
  printf -v "$3" '%s' "$port"
  if ((port == $2)); then
    printf -v "${3}_text" '%s' "$port"
  else
    printf -v "${3}_text" '%s' "$port ($2 is taken)"
  fi
}
choose_port udp 3333 tuio_port
choose_port tcp 3000 flash_port
choose_port tcp 3002 gesture_port

if [[ -n $added ]]; then
  name=$(basename "$added")
  default_settings=$run/settings/${name%.*}/config.xml
else
  default_settings=$run/settings/config.xml
fi
absolute_path settings "${KORVEX_USER_CONFIG:-$default_settings}"
export KORVEX_USER_CONFIG=$settings
mkdir -p -m 0700 "$(dirname "$settings")" 2>/dev/null || true
# Settings the run cannot read or write in place end it before anything
# starts, in one line that names them and what to do; they are left as they are.
settings_problem() {
  echo "run: the settings file $(shown_text "$settings") $1" >&2
  exit 1
}
fresh="delete it to start again from the shipped defaults"
if [[ -L $settings && ! -e $settings ]]; then
  settings_problem "is a link to $(shown_text "$(readlink -- "$settings")"), which leads nowhere: point it at a settings file, or delete the link to start again from the shipped defaults"
elif [[ -d $settings ]]; then
  settings_problem "is a folder: move it away to start again from the shipped defaults, or name a settings file with KORVEX_USER_CONFIG"
elif [[ -e $settings && ! -f $settings ]]; then
  settings_problem "is not a regular file: move it away to start again from the shipped defaults, or name a settings file with KORVEX_USER_CONFIG"
elif [[ -e $settings && ! -r $settings ]]; then
  settings_problem "cannot be read: make it readable (chmod u+rw $(shown_text "$settings")), or $fresh"
fi
# The settings are written in place by a copy beside the file (the link's
# target for a link): a folder that takes no new file ends the run in one line.
settings_folder=$(dirname "$(readlink -f -- "$settings" || echo "$settings")")
if [[ ! -d $settings_folder || ! -w $settings_folder ]]; then
  echo "run: the settings folder $(shown_text "$settings_folder") cannot be written: make it writable, or name a settings file in a writable folder with KORVEX_USER_CONFIG" >&2
  exit 1
fi
if [[ ! -e $settings ]]; then
  awk -v added="$added" '/<\/multitouch>/ && added != "" { while ((getline line < added) > 0) print line } { print }' \
    "$folder/config.xml" >"$settings"
fi
# Settings the programs' own reader passes over (they do not parse) are never
# written: the programs read the shipped config.xml in their place, as they
# say, and the run goes on without its own values.
if passed_over=$("$tools/settings_check" "$folder/config.xml" "$settings"); then
  passed_over=
else
  passed_over=${passed_over:-could not be checked}
  echo "run: the settings file $(shown_text "$settings") $(shown_text "$passed_over"): the programs use the shipped $(shown_text "$folder/config.xml") in its place and the run leaves it as it is, without its own values (touch records, TUIO, Flash XML, its ports); mend it, or $fresh"
fi
# Each value the run needs is set in place, whatever it was; the gesture
# server's port is dropped and added again, so that runs never pile it up.
# Logging goes with the touch records, as the panel's "Log Touch Data" sets
# them: the box then shows what the run turned on, and Apply keeps it.
[[ -n $passed_over ]] || sed -E -i --follow-symlinks \
    -e 's|(<record_option[^>]*[[:space:]]log=")[^"]*"|\1true"|' \
    -e 's|(<record_option[^>]*[[:space:]]data=")[^"]*"|\1true"|' \
    -e 's|(<tuio[^>]*[[:space:]]tuio_support=")[^"]*"|\1true"|' \
    -e 's|(<tuio[^>]*[[:space:]]flash_tuio_support=")[^"]*"|\1true"|' \
    -e 's|(<server[^>]*[[:space:]]type="udp"[^>]*[[:space:]]host=")[^"]*"|\1127.0.0.1"|' \
    -e 's|(<server[^>]*[[:space:]]type="udp"[^>]*[[:space:]]port=")[^"]*"|\1'"$tuio_port"'"|' \
    -e 's|(<server[^>]*[[:space:]]type="tcp"[^>]*[[:space:]]port=")[^"]*"|\1'"$flash_port"'"|' \
    -e '/<server[[:space:]][^>]*input_interval=/{s/[[:space:]]socket_port="[^"]*"//;s/<server[[:space:]]/&socket_port="'"$gesture_port"'" /}' \
    "$settings"
# The settings the programs read name the virtual digitizers.
read_settings=$settings
[[ -z $passed_over ]] || read_settings=$folder/config.xml
export KORVEX_VIRTUAL_DIGITIZERS=${KORVEX_VIRTUAL_DIGITIZERS:-$(awk -f "$scripts/virtual_digitizers.awk" "$read_settings")}
# The path variables in the one form the programs give them (see
# docs/configuration.md): absolute, ".." and "." taken away by the text, so
# that no folder is made on the way to step out of.
absolute_path KORVEX_RUNTIME_DIR "${KORVEX_RUNTIME_DIR:-$run/runtime}"
export KORVEX_RUNTIME_DIR
mkdir -p "$KORVEX_RUNTIME_DIR"
chmod 0700 "$KORVEX_RUNTIME_DIR"

export XDG_STATE_HOME=$run/state
export KORVEX_PROGRAM_DIR=$folder
absolute_path KORVEX_REGISTRY "${KORVEX_REGISTRY:-$run/registry.xml}"
export KORVEX_REGISTRY
if [[ -n ${KORVEX_DIGITIZER_LOG:-} ]]; then
  absolute_path KORVEX_DIGITIZER_LOG "$KORVEX_DIGITIZER_LOG"
  echo "run: OS touch goes to $KORVEX_DIGITIZER_LOG"
elif [[ -w /dev/uinput ]]; then
  echo "run: OS touch goes to /dev/uinput"
else
  export KORVEX_DIGITIZER_LOG=$run/digitizer.log
  echo "run: /dev/uinput is not writable; OS touch goes to $KORVEX_DIGITIZER_LOG"
fi
[[ -n ${KORVEX_DIGITIZER_LOG:-} ]] && : >"$KORVEX_DIGITIZER_LOG"
[[ -n $passed_over ]] ||
  echo "run: TUIO on udp 127.0.0.1:$tuio_port_text, Flash XML on tcp port $flash_port_text, gesture server on tcp port $gesture_port_text, log in $XDG_STATE_HOME/korvex/log"
[[ $KORVEX_VIRTUAL_DIGITIZERS =~ ^[0-9]+$ && $KORVEX_VIRTUAL_DIGITIZERS != 1 ]] &&
  echo "run: $KORVEX_VIRTUAL_DIGITIZERS virtual digitizers"
echo "run: settings in $settings"
echo "run: frames: $(shown_text "$KORVEX_SIM_FRAMES"); Ctrl-C stops"

if [[ -n ${DISPLAY:-} ]]; then
  # The panel gets a session of its own, so that what is left of its group
  # (the service it started) can be ended together.
  echo "run: display $DISPLAY: the panel ${panel_args[*]:+(${panel_args[*]}) }starts the service; its errors in $run/panel.err"
  errors=$run/panel.err
  setsid "$folder/panel" "${panel_args[@]}" </dev/null >/dev/null 2>"$errors" &
  owner_pid=$!
else
  # The service stops at the end of its standard input: it reads from a pipe
  # that this script holds open and closes to stop it.
  echo "run: no display: the service runs alone, without the panel; its errors in $run/console.err"
  (( ${#panel_args[@]} )) && echo "run: without the panel, its arguments go unused: ${panel_args[*]}"
  stdin_pipe=$run/console.in
  rm -f "$stdin_pipe"
  mkfifo -m 0600 "$stdin_pipe"
  errors=$run/console.err
  "$folder/console" <"$stdin_pipe" >/dev/null 2>"$errors" &
  owner_pid=$!
  exec 3>"$stdin_pipe"
  rm -f "$stdin_pipe"
fi

# The followers go without the pipe's write end, which would keep the
# service's input open, and in a group of their own, ended together. They
# follow the run, not one service: a service started in place of another
# writes to the same log and port.
if [[ -n ${KORVEX_DIGITIZER_LOG:-} ]]; then
  setsid bash "$scripts/watch_touches.sh" "$KORVEX_DIGITIZER_LOG" "$$" 3>&- &
  watch_pid=$!
else
  # uinput takes OS touch and writes no log: the TUIO stream shows the same
  # touches, normalised to the same 0..32767 space.
  setsid "$tools/tuio_watch" "$tuio_port" "$$" 3>&- &
  watch_pid=$!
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

# The processes of this run: the folder's programs that use its runtime
# folder, however they were started.
run_processes() {
  local entry
  # The shell's own file test, with no process started for each entry.
  for entry in /proc/[0-9]*; do
    [[ $entry/exe -ef $folder/panel || $entry/exe -ef $folder/console || $entry/exe -ef $folder/Scopewell ]] ||
      continue
    tr '\0' '\n' <"$entry/environ" 2>/dev/null | grep -qxF "KORVEX_RUNTIME_DIR=$KORVEX_RUNTIME_DIR" &&
      echo "${entry#/proc/}"
  done
}

# The process of the folder's program $2 that holds the instance lock $1 of
# the runtime folder; nothing when none does. The lock is looked up, never
# taken: a probe that took it could turn away a program starting that moment.
lock_holder() {
  local inode pid
  inode=$(stat -c %i "$KORVEX_RUNTIME_DIR/$1" 2>/dev/null) || return 0
  for pid in $(awk -v inode="$inode" '$2 == "FLOCK" { n = split($6, id, ":"); if (id[n] == inode) print $5 }' \
      /proc/locks); do
    [[ /proc/$pid/exe -ef $folder/$2 ]] && { echo "$pid"; return 0; }
  done
  return 0
}

# Whether the run goes on: its panel starts, a panel of the folder holds the
# panel's instance lock, or the diagnostic tool holds its own (an inspection
# ends the panel and starts it again when it is done). Says when another
# panel took over.
followed=
running() {
  local panel
  panel=$(lock_holder TouchQVXMutex.lock panel)
  if [[ -n $panel ]]; then
    [[ -n $followed && $panel != "$followed" ]] && echo "run: panel $panel took the place of panel $followed"
    followed=$panel
    return 0
  fi
  alive "$owner_pid" || [[ -n $(lock_holder ScopewellMutex.lock Scopewell) ]]
}

sleep_pid=
complaints_pid=
stopping=0
stop() {
  (( stopping )) && return
  stopping=1
  local pid
  if [[ -n ${DISPLAY:-} ]]; then
    # The diagnostic tool first: its close starts the touch service it
    # stopped, and an inspection it cancels starts the panel again.
    if [[ -n $(lock_holder ScopewellMutex.lock Scopewell) ]]; then
      "$folder/Scopewell" /q >/dev/null 2>&1 || true
    fi
    # The panel, the one started here or one in its place: its exit asks the
    # service to quit and ends it after 5 s.
    local panels=("$owner_pid")
    pid=$(lock_holder TouchQVXMutex.lock panel)
    [[ -n $pid && $pid != "$owner_pid" ]] && panels+=("$pid")
    kill -TERM "${panels[@]}" 2>/dev/null || true
    for pid in "${panels[@]}"; do
      await_end "$pid" 300 || kill -KILL "$pid" 2>/dev/null || true
    done
    wait "$owner_pid" 2>/dev/null || true
    # Whatever is left: a service whose panel did not end it.
    for pid in $(run_processes); do kill -KILL "$pid" 2>/dev/null || true; done
  else
    exec 3>&-
    await_end "$owner_pid" 50 || kill "$owner_pid" 2>/dev/null || true
    wait "$owner_pid" 2>/dev/null || true
  fi
  [[ -n $sleep_pid ]] && { kill "$sleep_pid" 2>/dev/null || true; }
  # The follower prints the last touches, then goes.
  if [[ -n $watch_pid ]]; then
    await_end "$watch_pid" 10 || true
    kill -TERM -- "-$watch_pid" 2>/dev/null || true
  fi
  [[ -n $complaints_pid ]] && { kill -TERM -- "-$complaints_pid" 2>/dev/null || true; }
  wait 2>/dev/null || true
  echo "run: stopped"
}
trap 'stop; exit 0' INT TERM
trap 'stop; exit 1' USR1
trap stop EXIT

# The programs' complaint about the scenario (the panel and the service it
# starts both read it), printed once: it ends the run, which would show no
# frame; started once the trap that ends it is set. Their line about run
# settings that do not parse, which the run goes on without, is printed once
# too. (A shell loop, as awk would hold the lines of a pipe back.)
setsid bash -c 'said=; tail -n +1 -F --pid="$2" "$1" 2>/dev/null | while IFS= read -r line; do
    [[ $line == *": simulated frames: "* ]] && { printf "%s\n" "$line"; kill -USR1 "$2"; exit 0; }
    [[ -z $said && $line == *" is used in its place, and nothing is saved over it; "* ]] &&
      { printf "%s\n" "$line"; said=1; }
  done' _ "$errors" "$$" 3>&- &
complaints_pid=$!

if [[ -n ${DISPLAY:-} ]]; then
  end=0
  [[ -n ${KORVEX_RUN_SECONDS:-} ]] && end=$((SECONDS + KORVEX_RUN_SECONDS))
  while running && (( end == 0 || SECONDS < end )); do
    sleep 0.2
  done
elif [[ -n ${KORVEX_RUN_SECONDS:-} ]]; then
  sleep "$KORVEX_RUN_SECONDS" 3>&- &
  sleep_pid=$!
  wait "$sleep_pid" || true
else
  wait "$owner_pid" || true
fi

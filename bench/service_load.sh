#!/usr/bin/env bash
# Runs the built service on a simulated 200 fps frame and samples its CPU time
# and resident memory from /proc: the whole process, and the service's own
# threads apart from the simulated frame's ("sim frame"), which makes the
# frame's reports inside the same process. Scenes: with `moving` (the default)
# ten touches keep moving and coming and going (each is down 5 s, a new one
# every 0.5 s) in two rows of five lanes, and ten touches leave the service;
# with `crossing` ten fingers do the same on lanes that cross the frame, where
# their shadows also cross and the service reports about thirty touches, most
# of them ghosts; with `none` the frame scans with nobody touching. At the end,
# each thread's share of one core over the measured time and how often a second
# it woke from a wait (a hand-off costs one wake on each side it reaches).
# With a client count, that many clients stay connected to the gesture server
# all through the run and read everything it sends; each sample also gives the
# service's threads and open descriptors.
# Usage: bench/service_load.sh [seconds, default 60] [build dir, default build] [moving|crossing|none] [clients, default 0]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
build=${2:-build}
scene=${3:-moving}
clients=${4:-0}
work=$(mktemp -d)
readers=()
# Readers that ended with their connection are gone already: kill may fail.
trap 'exec 3>&- 2>/dev/null; [[ ${#readers[@]} -gt 0 ]] && { kill "${readers[@]}" 2>/dev/null || true; }
  [[ -n ${pid:-} ]] && { kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; }; rm -rf "$work"' EXIT

cp config/config.xml "$work/config.xml"
if ((clients > 0)); then
  port=$((20000 + RANDOM % 20000))
  sed -i "s/<server /<server socket_port=\"$port\" /" "$work/config.xml"
fi
mkdir -m 0700 "$work/runtime"
{
  echo "frame LOAD01 firmware=0x0150 leds=96,54 size_mm=1040,585 axes=3,3 offset=2,2 rate=200"
  for ((i = 0; i < seconds * 2 + 20; i++)); do
    start=$((i * 500))
    lane=$((i % 10))
    case $scene in
      moving)
        x=$((3000 + lane % 5 * 5000))
        y=$((8000 + lane / 5 * 14000))
        echo "touch LOAD01 start=$start end=$((start + 5000)) from=$x,$y to=$((x + 3000)),$((y + 2000)) diameter_mm=16"
        ;;
      crossing)
        echo "touch LOAD01 start=$start end=$((start + 5000)) from=$((2000 + lane * 2800)),3000 to=$((30000 - lane * 2800)),29000 diameter_mm=16"
        ;;
    esac
  done
} >"$work/load.scenario"

mkfifo "$work/in"
KORVEX_PROGRAM_DIR=$work KORVEX_RUNTIME_DIR=$work/runtime KORVEX_REGISTRY=$work/registry.xml \
  KORVEX_SIM_FRAMES=$work/load.scenario KORVEX_DIGITIZER_LOG=/dev/null \
  "$build/bin/console" <"$work/in" >/dev/null 2>"$work/stderr" &
pid=$!
exec 3>"$work/in"

# Once the server listens, each client is a reader of its own connection,
# which it holds until the end.
connect_clients() {
  for ((try = 0; try < 100; try++)); do
    if (exec 4<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then break; fi
    sleep 0.1
  done
  for ((c = 0; c < clients; c++)); do
    # Without the FIFO's write end: a reader holding it would keep the
    # service's input open, and the service would never stop.
    bash -c "exec 4<>/dev/tcp/127.0.0.1/$port && exec cat <&4 >/dev/null" 2>/dev/null 3>&- &
    readers+=($!)
  done
}
if ((clients > 0)); then connect_clients; fi

ticks=$(getconf CLK_TCK)
cpu_ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
rss_kb() { awk '/^VmRSS/ {print $2}' "/proc/$pid/status"; }
threads() { awk '/^Threads/ {print $2}' "/proc/$pid/status"; }
fds() { ls "/proc/$pid/fd" | wc -l; }
# "tid name ticks sleeps" per live thread; the name sits in parentheses and may
# hold spaces. A sleep (voluntary context switch) is one wait that ended in a wake.
thread_ticks() {
  for task in /proc/"$pid"/task/*; do
    sleeps=$(awk '/^voluntary_ctxt_switches/ { print $2 }' "$task/status" 2>/dev/null) || continue
    sed -E 's/^([0-9]+) \((.*)\) (.*)$/\1\t\2\t\3/' "$task/stat" 2>/dev/null |
      awk -F'\t' -v w="${sleeps:-0}" '{ split($3, f, " "); name = $2; gsub(/ /, "_", name); print $1, name, f[12] + f[13], w }'
  done
}
sim_ticks() { thread_ticks | awk '$2 == "sim_frame" { s += $3 } END { print s + 0 }'; }

sleep 5  # start-up and the first touches
t0=$(cpu_ticks)
s0=$(sim_ticks)
thread_ticks >"$work/threads0"
start=$(date +%s.%N)
echo "elapsed_s cpu_percent service_percent sim_frame_percent rss_kb threads fds"
# Sampling takes time of its own on a busy machine: the run ends by the clock,
# not by a count of samples, so that the touches last to its end.
while :; do
  sleep 10
  now=$(date +%s.%N)
  used=$(( $(cpu_ticks) - t0 ))
  sim=$(( $(sim_ticks) - s0 ))
  awk -v u="$used" -v m="$sim" -v t="$ticks" -v a="$start" -v b="$now" -v r="$(rss_kb)" -v h="$(threads)" -v f="$(fds)" \
    'BEGIN { d = b - a; printf "%.0f %.1f %.1f %.1f %d %d %d\n", d, 100 * u / t / d, 100 * (u - m) / t / d, 100 * m / t / d, r, h, f }'
  awk -v a="$start" -v b="$now" -v s="$seconds" 'BEGIN { exit !(b - a >= s) }' && break
done
thread_ticks >"$work/threads1"
echo "thread cpu_percent wakes_per_s (threads that ran over the measured time; the frame sends 200 a second)"
awk -v t="$ticks" -v d="$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { print b - a }')" '
  NR == FNR { before[$1] = $3; slept[$1] = $4; next }
  { used = $3 - before[$1]; if (used > 0) printf "%-16s %5.2f %7.1f\n", $2, 100 * used / t / d, ($4 - slept[$1]) / d }
' "$work/threads0" "$work/threads1" | sort -k2 -nr
exec 3>&-
wait "$pid"
pid=

#!/usr/bin/env bash
# Runs the built service on a simulated 200 fps frame with about ten moving
# touches that keep coming and going (each is down 5 s, a new one every
# 0.5 s), and samples its CPU time and resident memory from /proc.
# Usage: bench/service_load.sh [seconds, default 60] [build dir, default build]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
build=${2:-build}
work=$(mktemp -d)
trap 'exec 3>&- 2>/dev/null; [[ -n ${pid:-} ]] && { kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; }; rm -rf "$work"' EXIT

cp config/config.xml "$work/config.xml"
mkdir -m 0700 "$work/runtime"
{
  echo "frame LOAD01 firmware=0x0150 leds=96,54 size_mm=1040,585 axes=3,3 offset=2,2 rate=200"
  for ((i = 0; i < seconds * 2 + 20; i++)); do
    start=$((i * 500))
    lane=$((i % 10))
    echo "touch LOAD01 start=$start end=$((start + 5000)) from=$((2000 + lane * 2800)),3000 to=$((30000 - lane * 2800)),29000 diameter_mm=16"
  done
} >"$work/load.scenario"

mkfifo "$work/in"
KORVEX_PROGRAM_DIR=$work KORVEX_RUNTIME_DIR=$work/runtime KORVEX_REGISTRY=$work/registry.xml \
  KORVEX_SIM_FRAMES=$work/load.scenario KORVEX_DIGITIZER_LOG=/dev/null \
  "$build/bin/console" <"$work/in" >/dev/null 2>"$work/stderr" &
pid=$!
exec 3>"$work/in"

ticks=$(getconf CLK_TCK)
cpu_ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
rss_kb() { awk '/^VmRSS/ {print $2}' "/proc/$pid/status"; }

sleep 5  # start-up and the first touches
t0=$(cpu_ticks)
start=$(date +%s.%N)
echo "elapsed_s cpu_percent rss_kb"
for ((s = 10; s <= seconds + 5; s += 10)); do
  sleep 10
  now=$(date +%s.%N)
  used=$(( $(cpu_ticks) - t0 ))
  awk -v u="$used" -v t="$ticks" -v a="$start" -v b="$now" -v r="$(rss_kb)" \
    'BEGIN { printf "%.0f %.1f %d\n", b - a, 100 * u / t / (b - a), r }'
done
exec 3>&-
wait "$pid"
pid=

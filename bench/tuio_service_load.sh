#!/usr/bin/env bash
# Runs the built service with its touches from a UDP TUIO source on the
# loopback, sends it a live source's frames at 200 a second (a frame puts a
# cursor down, the next lifts it; 2000 contacts, 20 s) with the TUIO input
# benchmark's RunningService case, and prints the service's receive thread's
# CPU time a frame, which that case reads from /proc/<pid>/task/<tid>/schedstat.
# Usage: bench/tuio_service_load.sh [build dir, default build]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
work=$(mktemp -d)
trap 'exec 3>&- 2>/dev/null; [[ -n ${pid:-} ]] && { kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; }; rm -rf "$work"' EXIT

port=$((20000 + RANDOM % 20000))
sed "s#</multitouch>#<touchdatasource type=\"tuio\"><tuioclient type=\"udp\" host=\"127.0.0.1\" port=\"$port\"/></touchdatasource>\n</multitouch>#" \
  config/config.xml >"$work/config.xml"
mkdir -m 0700 "$work/runtime"
mkfifo "$work/in"
KORVEX_PROGRAM_DIR=$work KORVEX_RUNTIME_DIR=$work/runtime KORVEX_REGISTRY=$work/registry.xml \
  KORVEX_DIGITIZER_LOG=/dev/null \
  "$build/bin/console" <"$work/in" >/dev/null 2>"$work/stderr" &
pid=$!
exec 3>"$work/in"

# The input is up once its receive thread runs.
for ((try = 0; try < 300; try++)); do
  grep -qx tuio-receive /proc/"$pid"/task/*/comm 2>/dev/null && break
  sleep 0.1
done
if ! grep -qx tuio-receive /proc/"$pid"/task/*/comm 2>/dev/null; then
  echo "the service's UDP TUIO input did not start on port $port:" >&2
  cat "$work/stderr" >&2
  exit 1
fi
KORVEX_SERVICE_PID=$pid KORVEX_TUIO_PORT=$port "$build/bench/tuio_input_bench" --benchmark_filter=RunningService

#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang (build-fuzz/) and runs each
# for a bounded time on a temporary copy of its seed corpus. Reports, per target,
# the runs, the time and any crash file; exits 1 when a target crashed.
# Usage: scripts/fuzz.sh [seconds-per-target] [target...]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true
jobs=$(( $(nproc) < 4 ? $(nproc) : 4 ))

bash scripts/install-deps.sh
missing=()
for p in clang libclang-rt-14-dev; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
if [[ ${#missing[@]} -gt 0 ]]; then
  if [[ $(id -u) -ne 0 ]]; then
    echo "fuzz: missing packages: ${missing[*]}; run this script as root" >&2
    exit 1
  fi
  echo "fuzz: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

source scripts/configure.sh
CC=clang CXX=clang++ configure_build build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVEX_FUZZ=ON \
  -DKORVEX_BUILD_BENCH=OFF
cmake --build build-fuzz -j "$jobs" --target fuzz_targets

if [[ $# -gt 0 ]]; then
  targets=("$@")
else
  targets=()
  for f in fuzz/*_fuzz.cpp; do
    name=$(basename "$f" _fuzz.cpp)
    targets+=("$name")
  done
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
results=()
crashed=0
for name in "${targets[@]}"; do
  dir="$work/$name"
  mkdir -p "$dir/corpus" "$dir/artifacts"
  cp fuzz/corpus/"$name"/* "$dir/corpus/"
  log="$dir/log"
  echo "fuzz: $name for ${seconds}s"
  start=$(date +%s)
  set +e
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    timeout --kill-after=30 $(( seconds + 120 )) \
    "build-fuzz/fuzz/${name}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$dir/artifacts/" "$dir/corpus" >"$log" 2>&1
  status=$?
  set -e
  elapsed=$(( $(date +%s) - start ))
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || true)
  [[ -n "$runs" ]] || runs=$(grep -o '#[0-9]*' "$log" | tail -1 | tr -d '#' || true)
  crash=""
  for artifact in "$dir"/artifacts/*; do
    [[ -e "$artifact" ]] || continue
    mkdir -p "build-fuzz/crashes/$name"
    cp "$artifact" "build-fuzz/crashes/$name/"
    crash="build-fuzz/crashes/$name/$(basename "$artifact")"
  done
  if [[ $status -ne 0 || -n "$crash" ]]; then
    crashed=1
    cp "$log" "build-fuzz/crashes/$name.log" 2>/dev/null || { mkdir -p build-fuzz/crashes; cp "$log" "build-fuzz/crashes/$name.log"; }
    results+=("$(printf '%-16s runs=%-10s time=%ss  CRASH exit=%s %s (log: build-fuzz/crashes/%s.log)' \
      "$name" "${runs:-?}" "$elapsed" "$status" "$crash" "$name")")
  else
    results+=("$(printf '%-16s runs=%-10s time=%ss  ok' "$name" "${runs:-?}" "$elapsed")")
  fi
done

echo
echo "fuzz: results"
printf '  %s\n' "${results[@]}"
exit $crashed

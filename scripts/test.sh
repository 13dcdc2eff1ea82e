#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test twice: once in
# the normal build (build/) and once under AddressSanitizer and
# UndefinedBehaviorSanitizer (build-asan/). Fails when any test fails, and when
# a test ended by a signal or printed a sanitizer report even once: ctest
# retries a test for timing, never for a crash.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
jobs=$(nproc)

# Runs the tests of one build directory, those that need an X display on a
# virtual one, then names every run that crashed.
run_ctest() {
  local dir=$1 status=0
  local console="$dir/Testing/ctest-console.log" reports="$dir/Testing/sanitizer-reports"
  # Where the programs the tests start, as any user, write their sanitizer reports.
  rm -rf "$reports"
  mkdir -p "$reports" && chmod 1777 "$reports"
  ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}log_path=$PWD/$reports/report:log_exe_name=1 \
    bash scripts/with_display.sh ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 300 \
    --repeat until-pass:3 --output-log "$console" || status=$?
  bash scripts/scan_test_log.sh "$console" "$dir/Testing/Temporary/LastTest.log" "$reports" || status=1
  return "$status"
}

source scripts/configure.sh
configure_build build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"
run_ctest build

configure_build build-asan -DCMAKE_BUILD_TYPE=Debug -DKORVEX_SANITIZE=ON -DKORVEX_BUILD_BENCH=OFF
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  LSAN_OPTIONS=suppressions=$PWD/scripts/lsan.supp:print_suppressions=0 \
  run_ctest build-asan

#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test twice: once in
# the normal build (build/) and once under AddressSanitizer and
# UndefinedBehaviorSanitizer (build-asan/). Fails when any test fails.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
jobs=$(nproc)

# Tests that need an X display (window system, XRandR, GUI smoke tests) get a
# virtual one; without it they skip.
run_tests() {
  if [[ -z "${DISPLAY:-}" ]] && command -v xvfb-run >/dev/null; then
    xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" "$@"
  else
    "$@"
  fi
}

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"
run_tests ctest --test-dir build -j "$jobs" --output-on-failure --timeout 300 --repeat until-pass:3

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKORVEX_SANITIZE=ON -DKORVEX_BUILD_BENCH=OFF >/dev/null
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  LSAN_OPTIONS=suppressions=$PWD/scripts/lsan.supp:print_suppressions=0 \
  run_tests ctest --test-dir build-asan -j "$jobs" --output-on-failure --timeout 300 --repeat until-pass:3

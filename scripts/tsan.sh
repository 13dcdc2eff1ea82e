#!/usr/bin/env bash
# Builds test programs under ThreadSanitizer (build-tsan/) and runs their tests
# as scripts/test.sh runs them. Every process writes its reports to a file of
# its own in build-tsan/tsan-reports/ (the service that end-to-end tests start
# as a child too); the script prints each kind of report with how often it
# came, and exits 1 when a test failed or any report came.
# The programs with windows are left out by default: the window toolkit's GTK
# stack is not built with the sanitizer, and its own locks and threads fill the
# reports.
# Usage: scripts/tsan.sh [test program...]
#   (default: service_tests commonlib_tests platform_tests drvinst_tests tools_tests)
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ $# -gt 0 ]]; then
  programs=("$@")
else
  programs=(service_tests commonlib_tests platform_tests drvinst_tests tools_tests)
fi
jobs=$(( $(nproc) < 4 ? $(nproc) : 4 ))

source scripts/configure.sh
bash scripts/install-deps.sh

configure_build build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVEX_TSAN=ON -DKORVEX_BUILD_BENCH=OFF
cmake --build build-tsan -j "$jobs" --target "${programs[@]}"

labels="^($(IFS='|'; echo "${programs[*]}"))\$"
console=build-tsan/Testing/ctest-console.log
reports=build-tsan/tsan-reports
rm -rf "$reports"
mkdir -p build-tsan/Testing "$reports"
status=0
TSAN_OPTIONS="suppressions=$PWD/scripts/tsan.supp:second_deadlock_stack=1:log_path=$PWD/$reports/tsan:log_exe_name=1" \
  bash scripts/with_display.sh ctest --test-dir build-tsan -L "$labels" -j "$jobs" --output-on-failure \
  --repeat until-pass:3 --output-log "$console" || status=1
bash scripts/scan_test_log.sh "$console" build-tsan/Testing/Temporary/LastTest.log || status=1

echo
files=("$reports"/tsan.*)
if [[ -e "${files[0]}" ]]; then
  echo "tsan: ${#files[@]} processes reported (files in $reports/):"
  cat "${files[@]}" | grep -o 'SUMMARY: ThreadSanitizer: .*' | sort | uniq -c | sort -rn || true
  status=1
else
  echo "tsan: no reports"
fi
exit "$status"

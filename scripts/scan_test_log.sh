#!/usr/bin/env bash
# Reads what one ctest run left behind and names every test that ended by a
# signal or printed a sanitizer report in any of its runs, the retries that
# passed included: ctest retries a test for timing, and a retry that passes
# says nothing about a crash. Exits 1 when it named a test, 2 when a log is
# missing.
# Usage: scripts/scan_test_log.sh <ctest --output-log file> <Testing/Temporary/LastTest.log>
set -euo pipefail

if [[ $# -ne 2 ]]; then
  echo "usage: $0 <ctest --output-log file> <Testing/Temporary/LastTest.log>" >&2
  exit 2
fi
for log in "$1" "$2"; do
  if [[ ! -r "$log" ]]; then
    echo "scan_test_log: cannot read $log" >&2
    exit 2
  fi
done

# The first file is ctest's console, one line per run of a test:
#   "3/9 Test #3: Name ....***Exception: SegFault  0.02 sec"
#   "3/9 Test #3: Name ....Subprocess aborted***Exception:   0.01 sec"
# The second holds every run's output, between "Output:" and "<end of output>",
# under a "N/M Test: Name" heading.
# A time-out is not a signal of the test's own and stays retried.
awk '
  FNR == 1 { file++ }
  file == 1 && /Test +#[0-9]+: / && /\*\*\*Exception:/ {
    line = $0
    sub(/.*Test +#[0-9]+: /, "", line)
    split(line, words, " ")
    name = words[1]
    if ($0 ~ /Subprocess aborted/) {
      status = "aborted"
    } else if ($0 ~ /Child aborted/) {
      status = "child aborted"
    } else {
      status = $0
      sub(/.*\*\*\*Exception: */, "", status)
      sub(/ +[0-9.]+ sec.*$/, "", status)
    }
    if (!signalled[name]++) {
      printf "test.sh: %s ended by a signal (%s) in one of its runs\n", name, status
      found = 1
    }
    next
  }
  file == 2 && /^[0-9]+\/[0-9]+ Test: / {
    test = $0
    sub(/^[0-9]+\/[0-9]+ Test: /, "", test)
    next
  }
  file == 2 && /^Output:$/ { output = 1; next }
  file == 2 && /^<end of output>$/ { output = 0; next }
  file == 2 && output && (/(ERROR|WARNING): [A-Za-z]*Sanitizer/ || /SUMMARY: [A-Za-z]*Sanitizer/ || /: runtime error: /) {
    if (!reported[test]++) {
      printf "test.sh: %s printed a sanitizer report in one of its runs: %s\n", test, $0
      found = 1
    }
  }
  END { exit found ? 1 : 0 }
' "$1" "$2"

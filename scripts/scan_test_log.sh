#!/usr/bin/env bash
# Reads what one ctest run left behind and names every test that ended by a
# signal or printed a sanitizer report in any of its runs, the retries that
# passed included: ctest retries a test for timing, and a retry that passes
# says nothing about a crash. With a report folder it also names every report
# file there: the programs the tests start write their AddressSanitizer and
# LeakSanitizer reports to files of their own (ASAN_OPTIONS's log_path, as
# scripts/test.sh sets it), since their standard error rarely reaches a log;
# the files of its subfolders are read too.
# Exits 1 when it named something, 2 when a log or the folder is missing.
# Usage: scripts/scan_test_log.sh <ctest --output-log file> <Testing/Temporary/LastTest.log> [<report folder>]
set -euo pipefail

if [[ $# -lt 2 || $# -gt 3 ]]; then
  echo "usage: $0 <ctest --output-log file> <Testing/Temporary/LastTest.log> [<report folder>]" >&2
  exit 2
fi
for log in "$1" "$2"; do
  if [[ ! -f "$log" || ! -r "$log" ]]; then
    echo "scan_test_log: cannot read $log" >&2
    exit 2
  fi
done
reports=()
if [[ $# -eq 3 ]]; then
  if [[ ! -d "$3" || ! -r "$3" ]]; then
    echo "scan_test_log: cannot read the folder $3" >&2
    exit 2
  fi
  # Every file below it; a folder is no report, and its files are read too.
  while IFS= read -r -d '' report; do reports+=("$report"); done < <(find "$3" -type f -print0 | sort -z)
fi

# The first file is ctest's console, one line per run of a test; a run ended
# by a signal names the kind of ending before "***Exception:" or after it:
#   "3/9 Test #3: Name ....***Exception: SegFault  0.02 sec"
#   "3/9 Test #3: Name ....Subprocess killed***Exception:   0.01 sec"
# The second holds every run's output, between "Output:" and "<end of output>",
# under a "N/M Test: Name" heading. Each file is told by its name, so that an
# empty one is no reason to skip the next. A report file is named
# "<prefix>.<program>.<pid>" (log_exe_name).
# A time-out is not a signal of the test's own and stays retried.
awk -v console="$1" -v details="$2" '
  function signal_of(kind) {
    if (kind == "SegFault") return "SIGSEGV"
    if (kind ~ /(Subprocess|Child) aborted/) return "SIGABRT"
    if (kind ~ /(Subprocess|Child) killed/) return "SIGKILL"
    if (kind ~ /(Subprocess|Child) terminated/) return "SIGTERM"
    if (kind == "Bus error") return "SIGBUS"
    if (kind == "Numerical") return "SIGFPE"
    if (kind == "Illegal") return "SIGILL"
    if (kind == "Interrupt") return "SIGINT"
    if (kind == "") return "of an unnamed kind"
    return kind
  }
  function is_report(line) {
    return line ~ /(ERROR|WARNING): [A-Za-z]*Sanitizer/ || line ~ /SUMMARY: [A-Za-z]*Sanitizer/ ||
           line ~ /: runtime error: /
  }
  FILENAME == console && /Test +#[0-9]+: / && /\*\*\*Exception:/ {
    line = $0
    sub(/.*Test +#[0-9]+: /, "", line)
    split(line, words, " ")
    name = words[1]
    at = index(line, "***Exception:")
    before = substr(line, 1, at - 1)
    sub(/^.*\.\.+ */, "", before)
    after = substr(line, at + length("***Exception:"))
    sub(/^ +/, "", after)
    sub(/ *[0-9.]+ sec.*$/, "", after)
    if (!signalled[name]++) {
      printf "test.sh: %s ended by a signal (%s) in one of its runs\n", name, signal_of(before != "" ? before : after)
      found = 1
    }
    next
  }
  FILENAME == console { next }
  FILENAME == details && /^[0-9]+\/[0-9]+ Test: / {
    test = $0
    sub(/^[0-9]+\/[0-9]+ Test: /, "", test)
    next
  }
  FILENAME == details && /^Output:$/ { output = 1; next }
  FILENAME == details && /^<end of output>$/ { output = 0; next }
  FILENAME == details {
    if (output && is_report($0) && !reported[test]++) {
      printf "test.sh: %s printed a sanitizer report in one of its runs: %s\n", test, $0
      found = 1
    }
    next
  }
  is_report($0) && !reported[FILENAME]++ {
    program = FILENAME
    sub(/^.*\//, "", program)
    sub(/^[^.]*\./, "", program)
    pid = program
    sub(/^.*\./, "", pid)
    sub(/\.[0-9]+$/, "", program)
    printf "test.sh: %s (pid %s) wrote a sanitizer report to %s: %s\n", program, pid, FILENAME, $0
    found = 1
  }
  END { exit found ? 1 : 0 }
' "$1" "$2" "${reports[@]}"

#!/usr/bin/env bash
# Follows a digitizer report log (one report a line, in hex) and prints every
# contact of its contact reports as "id <n> <state> x <x> y <y>" in the
# digitizer's 0..32767 space:
#   watch_touches.sh <digitizer log> [pid]
# With a pid it ends when that process ends; without one, on Ctrl-C. A log
# that is missing, a folder or unreadable, or a pid that runs no process, is
# said on standard error, with status 1.
set -uo pipefail
if [[ $# -lt 1 || $# -gt 2 || -z $1 ]]; then
  echo "usage: watch_touches.sh <digitizer log> [pid]" >&2
  exit 2
fi
log=$1
owner=${2:-}
# tail would wait for a missing log for ever, and end at once, silent, on a
# folder or with an owner already gone.
complain() {
  echo "watch_touches: $*" >&2
  exit 1
}
if [[ -d $log ]]; then
  complain "$log is a folder, not a digitizer log"
elif [[ ! -e $log ]]; then
  complain "$log: no such file"
elif [[ ! -r $log ]]; then
  complain "$log: permission denied"
fi
if [[ -n $owner ]]; then
  [[ $owner =~ ^[1-9][0-9]*$ ]] || complain "not a process id: $owner"
  # A process of another user answers kill -0 with a refusal, yet runs.
  [[ -e /proc/$owner ]] || kill -0 "$owner" 2>/dev/null || complain "process $owner is not running"
fi

# awk keeps up with a frame's report rate, where a shell loop falls behind.
# mawk (Debian's awk) fills its whole input buffer before it acts, so that the
# last reports of a frame gone quiet, its lift among them, would wait for
# reports that never come: -W interactive has it take each line as it comes.
# An awk that does not know the option is run without it.
line_by_line=()
if said=$(awk -W interactive 'BEGIN { exit }' </dev/null 2>&1) && [[ -z $said ]]; then
  line_by_line=(-W interactive)
fi
tail -n +1 -F --pid="${owner:-$$}" "$log" 2>/dev/null | awk "${line_by_line[@]}" '
  function hex(text,    i, value) {
    value = 0
    for (i = 1; i <= length(text); i++) value = value * 16 + index("0123456789abcdef", substr(text, i, 1)) - 1
    return value
  }
  function le16(text) { return hex(substr(text, 3, 2) substr(text, 1, 2)) }
  # Contact reports: id 0x11, mode 0x03, 64 bytes; the count is byte 62.
  length($0) == 128 && substr($0, 1, 4) == "1103" {
    count = hex(substr($0, 125, 2))
    if (count < 1 || count > 6) next
    out = ""
    for (i = 0; i < count; i++) {
      slot = substr($0, 5 + i * 20, 20)
      state = substr(slot, 1, 2)
      if (state == "07") state = "down"
      else if (state == "06") state = "up"
      else continue
      out = out "id " (hex(substr(slot, 3, 2)) - 1) " " state " x " le16(substr(slot, 5, 4)) " y " le16(substr(slot, 9, 4)) "   "
    }
    if (out != "" && out != last) { print out; fflush() }
    last = out
  }'

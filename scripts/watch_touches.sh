#!/usr/bin/env bash
# Follows a digitizer report log (one report a line, in hex) and prints every
# contact of its contact reports as "id <n> <state> x <x> y <y>" in the
# digitizer's 0..32767 space. Ends when the process given as $2 ends.
set -uo pipefail
log=$1
owner=${2:-}

le16() { echo $((16#${1:2:2}${1:0:2})); }

tail -n +1 -F --pid="${owner:-$$}" "$log" 2>/dev/null | while IFS= read -r line; do
  # Contact reports: id 0x11, mode 0x03, 64 bytes; the count is byte 62.
  [[ ${#line} -eq 128 && ${line:0:4} == "1103" ]] || continue
  count=$((16#${line:124:2}))
  (( count >= 1 && count <= 6 )) || continue
  out=""
  for ((i = 0; i < count; i++)); do
    slot=${line:$((4 + i * 20)):20}
    case ${slot:0:2} in
      07) state=down ;;
      06) state=up ;;
      *) continue ;;
    esac
    out+="id $((16#${slot:2:2} - 1)) $state x $(le16 "${slot:4:4}") y $(le16 "${slot:8:4}")   "
  done
  [[ -n $out && $out != "${last:-}" ]] && printf '%s\n' "$out"
  last=$out
done

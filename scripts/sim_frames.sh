# Sourced by run.sh and run_programs.sh. KORVEX_SIM_FRAMES as the programs
# need it: `demo` when unset; a scenario file named from the folder the run is
# started in becomes absolute (absolute_path), so that the programs find it
# from wherever they run. A file that cannot be read ends the run before anything starts, with
# one line and status 1: the programs would only log it and show no frame.
resolve_sim_frames() {
  export KORVEX_SIM_FRAMES=${KORVEX_SIM_FRAMES:-demo}
  [[ $KORVEX_SIM_FRAMES == demo ]] && return 0
  absolute_path KORVEX_SIM_FRAMES "$KORVEX_SIM_FRAMES"
  local why=
  if [[ ! -e $KORVEX_SIM_FRAMES ]]; then
    why="no such file"
  elif [[ -d $KORVEX_SIM_FRAMES ]]; then
    why="it is a folder"
  elif [[ ! -r $KORVEX_SIM_FRAMES ]]; then
    why="permission denied"
  fi
  [[ -z $why ]] && return 0
  echo "run: simulated frames: cannot open $(shown_text "$KORVEX_SIM_FRAMES"): $why" >&2
  exit 1
}

# Sets the variable named $1 to path $2 as the programs take a path
# variable: absolute against the working folder, then ".", ".." and repeated
# '/' taken away by the text alone, links not followed (so a ".." in it steps
# out of the folder named before it). A name may end in a line break.
absolute_path() {
  local normal
  normal=$(realpath -m -s -- "$2" && echo .)
  printf -v "$1" '%s' "${normal%$'\n'.}"
}

# After resolve_sim_frames: a scenario that does not parse ends the run the
# same way, with its bad line ("line 3: ...") as scenario reader $1
# (scenario_check) names it.
check_sim_frames() {
  [[ $KORVEX_SIM_FRAMES == demo ]] && return 0
  local why
  why=$("$1" "$KORVEX_SIM_FRAMES" 2>&1) && return 0
  echo "run: simulated frames: $(shown_text "$KORVEX_SIM_FRAMES"): $why" >&2
  exit 1
}

# Text $1 as the programs show a name from outside in one line: control bytes
# as \n, \r, \t or \xHH, bytes that are not UTF-8 as \xHH, the characters that
# end a line or turn the direction of text for some readers as \uHHHH; past
# 1024 bytes cut and marked with its whole length. So a file name cannot
# clear the terminal or forge a line.
shown_text() {
  perl -e '
    my $text = shift;
    my $whole = length $text;
    $text = substr($text, 0, 1024) if $whole > 1024;
    my $out = "";
    while (length $text) {
      if ($text =~ s/^([\x20-\x7e]+)//) {
        $out .= $1;
      } elsif ($text =~ s/^([\n\r\t])//) {
        $out .= {"\n" => "\\n", "\r" => "\\r", "\t" => "\\t"}->{$1};
      } elsif ($text =~ s/^([\xc2-\xdf][\x80-\xbf]|\xe0[\xa0-\xbf][\x80-\xbf]|[\xe1-\xec\xee\xef][\x80-\xbf]{2}|\xed[\x80-\x9f][\x80-\xbf]|\xf0[\x90-\xbf][\x80-\xbf]{2}|[\xf1-\xf3][\x80-\xbf]{3}|\xf4[\x80-\x8f][\x80-\xbf]{2})//) {
        my $bytes = $1;
        my $char = $bytes;
        utf8::decode($char);
        my $c = ord $char;
        my $control = ($c >= 0x80 && $c <= 0x9f) || $c == 0x61c || $c == 0x200e || $c == 0x200f ||
                      ($c >= 0x2028 && $c <= 0x202e) || ($c >= 0x2066 && $c <= 0x2069);
        $out .= $control ? sprintf("\\u%04X", $c) : $bytes;
      } else {
        $out .= sprintf("\\x%02X", ord substr($text, 0, 1, ""));
      }
    }
    $out .= "...($whole bytes)" if $whole > 1024;
    print $out;
  ' -- "$1"
}

# Prints how many virtual digitizers a config.xml names, at least one and at
# most 16: each composite frame has its virtual_digitizer_id (without one, its
# place: row * total_col + col), and a grid of respective displays one per
# cell. Comments name nothing. run_programs.sh gives the service as many.
#   awk -f virtual_digitizers.awk <config.xml>

function attribute(element, name,    text) {
  if (!match(element, "[[:space:]]" name "=\"[^\"]*\"")) return ""
  text = substr(element, RSTART, RLENGTH)
  sub(/^[^"]*"/, "", text)
  sub(/"$/, "", text)
  return text
}

{ text = text " " $0 }

END {
  while ((start = index(text, "<!--")) > 0) {
    rest = substr(text, start + 4)
    stop = index(rest, "-->")
    text = substr(text, 1, start - 1) (stop > 0 ? substr(rest, stop + 3) : "")
  }
  count = 1
  n = split(text, elements, "<")
  for (i = 2; i <= n; i++) {
    element = elements[i]
    if (element ~ /^composite_screen[[:space:]]/) {
      columns = attribute(element, "total_col") + 0
    } else if (element ~ /^physical_screen[[:space:]]/) {
      id = attribute(element, "virtual_digitizer_id")
      if (id == "" || id + 0 < 0) id = attribute(element, "row_in_matrix") * columns + attribute(element, "col_in_matrix")
      if (id + 1 > count) count = id + 1
    } else if (element ~ /^mds_configure[[:space:]]/ &&
               tolower(attribute(element, "display_monitor_mode")) == "respective") {
      cells = attribute(element, "total_row") * attribute(element, "total_col")
      if (cells > count) count = cells
    }
  }
  print (count > 16 ? 16 : count)
}

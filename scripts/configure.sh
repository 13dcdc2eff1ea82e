# Sourced by the scripts that build. configure_build <build folder> [-D<name>=<value>...]
# configures the source tree into the build folder with Ninja, CMake's output
# shown, when the build needs it: the folder has no build.ninja or no
# CMakeCache.txt yet, or its cache holds another value for one of the options.
# Otherwise it does nothing: `cmake --build` configures again by itself when a
# CMakeLists.txt has changed.
configure_build() {
  configured_as "$@" && return 0
  cmake -S "$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)" -B "$1" -G Ninja "${@:2}"
}

# Whether build folder $1 is configured with every option that follows.
configured_as() {
  local dir=$1 option setting name
  shift
  [[ -f $dir/build.ninja && -f $dir/CMakeCache.txt ]] || return 1
  for option; do
    setting=${option#-D}
    name=${setting%%=*}
    # A cache line is <name>:<type>=<value>.
    awk -v name="${name%%:*}" -v value="${setting#*=}" '
      { at = index($0, "="); key = substr($0, 1, at - 1); sub(/:.*/, "", key) }
      at && key == name { found = substr($0, at + 1) == value }
      END { exit !found }' "$dir/CMakeCache.txt" || return 1
  done
}

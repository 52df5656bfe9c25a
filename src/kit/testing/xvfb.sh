# Sourced by the GUI test scripts. start_xvfb <folder>: starts a private Xvfb on a display it
# picks itself (-displayfd), so tests running side by side never race for a display number.
# Sets xvfb (its pid) and display (":N"); returns 1 when it does not come up.
start_xvfb() {
  local dir=$1
  : >"$dir/xvfb.display"
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$dir/xvfb.display" \
    >"$dir/xvfb.log" 2>&1 &
  xvfb=$!
  for _ in $(seq 600); do
    [ -s "$dir/xvfb.display" ] && break
    kill -0 "$xvfb" 2>/dev/null || { xvfb=""; return 1; }
    sleep 0.025
  done
  if [ ! -s "$dir/xvfb.display" ]; then
    kill "$xvfb" 2>/dev/null
    wait "$xvfb" 2>/dev/null
    xvfb=""
    return 1
  fi
  display=":$(head -n1 "$dir/xvfb.display" | tr -dc 0-9)"
}

# wait_for_window <name pattern> [tries]: prints the first visible window whose name matches, as
# soon as one is there (checked every 50 ms, 1200 times unless told); prints nothing when none came.
wait_for_window() {
  local id="" tries=${2:-1200}
  for _ in $(seq "$tries"); do
    id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n1)
    [ -n "$id" ] && break
    sleep 0.05
  done
  echo "$id"
}

# wait_window_gone <name pattern> [tries]: returns 0 once no visible window matches, 1 when one
# still does after the tries (50 ms apart, 600 unless told).
wait_window_gone() {
  local tries=${2:-600}
  for _ in $(seq "$tries"); do
    xdotool search --onlyvisible --name "$1" >/dev/null 2>&1 || return 0
    sleep 0.05
  done
  return 1
}

# stop_child <pid>: ends a background child and reaps it; nothing when the pid is empty.
stop_child() {
  [ -n "$1" ] && kill "$1" 2>/dev/null && wait "$1" 2>/dev/null
}

# use_work_folder [pid variable]...: makes the private folder $work and empties xvfb and each
# variable named. On exit the children they hold are stopped in the order named, then Xvfb, and
# the folder is removed.
use_work_folder() {
  work=$(mktemp -d)
  xvfb=""
  stop_on_exit=("$@")
  local v
  for v in "$@"; do printf -v "$v" '%s' ""; done
  trap end_work_folder EXIT
}
end_work_folder() {
  local v
  for v in "${stop_on_exit[@]}"; do stop_child "${!v}"; done
  stop_child "$xvfb"
  rm -rf "$work"
}

# fail <text>: "$test_name: <text>" on standard error, then whatever the script's show_logs
# prints (when it defines one), and exit status 1.
fail() {
  echo "$test_name: $*" >&2
  if declare -F show_logs >/dev/null; then show_logs >&2; fi
  exit 1
}

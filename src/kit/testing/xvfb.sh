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

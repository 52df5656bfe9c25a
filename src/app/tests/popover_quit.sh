#!/usr/bin/env bash
# End to end: the application as shipped, under its own Xvfb with a private data folder. A click
# on the status item shows the main page of the start state; the footer's Quit ends the process
# with status 0 and the journal records its exit.
# Usage: popover_quit.sh <application> <screenshot path>
set -u
program=$1
shot=$2
. "$(dirname "$0")/../../kit/testing/xvfb.sh"
work=$(mktemp -d)
data="$work/data"
xvfb=""
app=""
finish() {
  [ -n "$app" ] && kill "$app" 2>/dev/null && wait "$app" 2>/dev/null
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
  rm -rf "$work"
}
trap finish EXIT
fail() {
  echo "popover quit: $*" >&2
  echo "--- journal" >&2; cat "$data"/Logs/*.log >&2 2>/dev/null
  exit 1
}
wait_for() {
  local id=""
  for _ in $(seq 600); do
    id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n1)
    [ -n "$id" ] && break
    sleep 0.05
  done
  echo "$id"
}
pixel() {  # pixel <x> <y>: r,g,b of the screenshot there
  convert "$shot" -crop "1x1+$1+$2" +repage -depth 8 txt:- |
    sed -n 's/^0,0: *(\([0-9]*\),\([0-9]*\),\([0-9]*\).*/\1,\2,\3/p'
}

start_xvfb "$work" || fail "Xvfb did not start"
export DISPLAY=$display
env -u DBUS_SESSION_BUS_ADDRESS XDG_RUNTIME_DIR= AMBERVANE_DATA_DIR="$data" "$program" \
  >/dev/null 2>"$work/err" &
app=$!
status=$(wait_for '^Ambervane status$')
[ -n "$status" ] || fail "no status item"
eval "$(xdotool getwindowgeometry --shell "$status")"
xdotool mousemove --sync $((X + 13)) $((Y + 11)) click 1
overlay=$(wait_for '^Ambervane$')
[ -n "$overlay" ] || fail "no popover after the click"
sleep 0.5
eval "$(xdotool getwindowgeometry --shell "$overlay")"
[ "$WIDTH" = 360 ] && [ "$HEIGHT" = 520 ] || fail "popover is ${WIDTH}x$HEIGHT, not 360x520"
import -window root "$shot" || fail "screenshot failed"
# The main page in the light look: the panel, the card and the week row's dot.
[ "$(pixel $((X + 10)) $((Y + 260)))" = 255,255,255 ] || fail "no panel"
[ "$(pixel $((X + 30)) $((Y + 285)))" = 245,245,247 ] || fail "no card"
[ "$(pixel $((X + 39)) $((Y + 307)))" = 229,103,62 ] || fail "no week dot"

xdotool mousemove --sync $((X + 330)) $((Y + 485)) click 1
for _ in $(seq 200); do
  kill -0 "$app" 2>/dev/null || break
  sleep 0.05
done
kill -0 "$app" 2>/dev/null && fail "still running after Quit"
wait "$app"
rc=$?
app=""
[ "$rc" = 0 ] || fail "exit status $rc after Quit, not 0"
grep -q '"exit"' "$data"/Logs/session-*.jsonl || fail "no exit event in the session file"
[ ! -e "$data/Logs/running" ] || fail "the running marker is still there"

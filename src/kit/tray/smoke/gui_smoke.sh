#!/usr/bin/env bash
# GUI smoke test: starts its own Xvfb, runs the smoke program, clicks the status item, checks
# that the overlay is shown, takes a screenshot, hides it with Escape, shows it again, hides it
# by moving the focus away, and checks the program ends cleanly.
# Usage: gui_smoke.sh <smoke program> <screenshot path>
set -u
program=$1
shot=$2
. "$(dirname "$0")/../../testing/xvfb.sh"
work=$(mktemp -d)
xvfb=""
app=""
finish() {
  [ -n "$app" ] && kill "$app" 2>/dev/null
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
  rm -rf "$work"
}
trap finish EXIT
fail() {
  echo "gui smoke: $*" >&2
  echo "--- program output" >&2; cat "$work/out" >&2 2>/dev/null
  echo "--- program errors" >&2; cat "$work/err" >&2 2>/dev/null
  exit 1
}
start_xvfb "$work" || fail "Xvfb did not start"
export DISPLAY=$display
# No session bus: the look is light without trying one.
env -u DBUS_SESSION_BUS_ADDRESS XDG_RUNTIME_DIR= "$program" >"$work/out" 2>"$work/err" &
app=$!

status=$(wait_for_window '^Ambervane status$')
[ -n "$status" ] || fail "status item window did not appear"
if xdotool search --onlyvisible --name '^Ambervane$' >/dev/null 2>&1; then
  fail "overlay visible before the first click"
fi
grep -q 'refused' "$work/out" && fail "status image refused"

eval "$(xdotool getwindowgeometry --shell "$status")"
[ "$WIDTH" = 26 ] && [ "$HEIGHT" = 22 ] || fail "status item is ${WIDTH}x${HEIGHT}, not 26x22"
[ $(( X + WIDTH )) = 1280 ] && [ "$Y" = 0 ] || fail "status item at $X,$Y, not top right"
xdotool mousemove --sync $(( X + 13 )) $(( Y + 11 )) click 1

overlay=$(wait_for_window '^Ambervane$')
[ -n "$overlay" ] || fail "overlay not shown after the click"
grep -q '^shown$' "$work/out" || fail "show callback did not run"
eval "$(xdotool getwindowgeometry --shell "$overlay")"
# Centred under the status item, kept 8 points inside the right edge, 4 points below it.
[ $(( X + WIDTH )) = 1272 ] || fail "overlay right edge at $(( X + WIDTH )), not 1272"
[ "$Y" = 26 ] || fail "overlay top at $Y, not 26"
[ "$HEIGHT" = 420 ] || fail "overlay height $HEIGHT, not 420"
sleep 0.3
import -window root "$shot" || fail "screenshot failed"

wait_hidden() { wait_window_gone '^Ambervane$'; }

# A real key press to the focused window (XTEST), not a synthetic event sent to it.
xdotool key Escape
wait_hidden || fail "Escape did not hide the overlay"
# A click right after a hide is ignored; a later one shows the overlay again.
sleep 0.4
eval "$(xdotool getwindowgeometry --shell "$status")"
# (--sync would wait for a move that never comes: the pointer is still there.)
xdotool mousemove $(( X + 13 )) $(( Y + 11 )) click 1
[ -n "$(wait_for_window '^Ambervane$')" ] || fail "second click did not show the overlay"
# Focus elsewhere (a click on another application) hides it.
xdotool windowfocus "$status"
wait_hidden || fail "losing the focus did not hide the overlay"

for _ in $(seq 300); do
  kill -0 "$app" 2>/dev/null || break
  sleep 0.05
done
if kill -0 "$app" 2>/dev/null; then fail "program still running after two hides"; fi
wait "$app"
rc=$?
app=""
[ "$rc" = 0 ] || fail "program exit status $rc"
[ "$(grep -c '^shown$' "$work/out")" = 2 ] || fail "show callback did not run twice"
[ "$(grep -c '^hidden$' "$work/out")" = 2 ] || fail "overlay was not hidden twice"
echo "gui smoke: ok"

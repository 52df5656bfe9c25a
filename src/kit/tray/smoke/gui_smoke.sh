#!/usr/bin/env bash
# GUI smoke test: starts its own Xvfb, runs the smoke program, clicks the status item, checks
# that the overlay is shown, takes a screenshot, presses Escape and checks the program ends.
# Usage: gui_smoke.sh <smoke program> <screenshot path>
set -u
program=$1
shot=$2
display=":$(( 100 + $$ % 800 ))"
while [ -e "/tmp/.X11-unix/X${display#:}" ] || [ -e "/tmp/.X${display#:}-lock" ]; do
  display=":$(( ${display#:} + 1 ))"
done
work=$(mktemp -d)
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb=$!
app=""
finish() {
  [ -n "$app" ] && kill "$app" 2>/dev/null
  kill "$xvfb" 2>/dev/null
  wait "$xvfb" 2>/dev/null
  rm -rf "$work"
}
trap finish EXIT
fail() {
  echo "gui smoke: $*" >&2
  echo "--- program output" >&2; cat "$work/out" >&2 2>/dev/null
  echo "--- program errors" >&2; cat "$work/err" >&2 2>/dev/null
  exit 1
}
export DISPLAY=$display
for _ in $(seq 100); do
  xdpyinfo >/dev/null 2>&1 && break
  [ -e "/tmp/.X11-unix/X${display#:}" ] && break
  sleep 0.05
done
sleep 0.2
# No session bus: the look is light without trying one.
env -u DBUS_SESSION_BUS_ADDRESS XDG_RUNTIME_DIR= "$program" >"$work/out" 2>"$work/err" &
app=$!

status=""
for _ in $(seq 100); do
  status=$(xdotool search --onlyvisible --name '^Ambervane status$' 2>/dev/null | head -n1)
  [ -n "$status" ] && break
  sleep 0.05
done
[ -n "$status" ] || fail "status item window did not appear"
if xdotool search --onlyvisible --name '^Ambervane$' >/dev/null 2>&1; then
  fail "overlay visible before the first click"
fi
grep -q 'refused' "$work/out" && fail "status image refused"

eval "$(xdotool getwindowgeometry --shell "$status")"
[ "$WIDTH" = 26 ] && [ "$HEIGHT" = 22 ] || fail "status item is ${WIDTH}x${HEIGHT}, not 26x22"
[ $(( X + WIDTH )) = 1280 ] && [ "$Y" = 0 ] || fail "status item at $X,$Y, not top right"
xdotool mousemove --sync $(( X + 13 )) $(( Y + 11 )) click 1

overlay=""
for _ in $(seq 100); do
  overlay=$(xdotool search --onlyvisible --name '^Ambervane$' 2>/dev/null | head -n1)
  [ -n "$overlay" ] && break
  sleep 0.05
done
[ -n "$overlay" ] || fail "overlay not shown after the click"
grep -q '^shown$' "$work/out" || fail "show callback did not run"
eval "$(xdotool getwindowgeometry --shell "$overlay")"
# Centred under the status item, kept 8 points inside the right edge, 4 points below it.
[ $(( X + WIDTH )) = 1272 ] || fail "overlay right edge at $(( X + WIDTH )), not 1272"
[ "$Y" = 26 ] || fail "overlay top at $Y, not 26"
[ "$HEIGHT" = 420 ] || fail "overlay height $HEIGHT, not 420"
sleep 0.3
import -window root "$shot" || fail "screenshot failed"

xdotool key --window "$overlay" Escape
for _ in $(seq 100); do
  kill -0 "$app" 2>/dev/null || break
  sleep 0.05
done
if kill -0 "$app" 2>/dev/null; then fail "program still running after Escape"; fi
wait "$app"
rc=$?
app=""
[ "$rc" = 0 ] || fail "program exit status $rc"
grep -q '^hidden$' "$work/out" || fail "overlay was not hidden"
echo "gui smoke: ok"

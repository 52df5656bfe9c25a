#!/usr/bin/env bash
# End to end: starts its own Xvfb, runs the application with a private data folder, waits for the
# status item, clicks it, checks that the overlay appears, takes a screenshot, then stops both and
# checks what the application left in its data folder.
# Usage: smoke.sh <application> <screenshot path>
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
  echo "app smoke: $*" >&2
  echo "--- application errors" >&2; cat "$work/err" >&2 2>/dev/null
  echo "--- journal" >&2; cat "$data"/Logs/*.log >&2 2>/dev/null
  exit 1
}
# The update window without an offer to show: status 1, nothing created.
AMBERVANE_DATA_DIR="$data" "$program" --update >/dev/null 2>&1
rc=$?
[ "$rc" = 1 ] || fail "--update without an offer: exit status $rc, not 1"
[ ! -e "$data" ] || fail "--update created the data folder"

# Without a display the toolkit cannot run: "window: " is logged and the status is 0.
env -u DISPLAY -u WAYLAND_DISPLAY AMBERVANE_DATA_DIR="$work/headless" "$program" >/dev/null 2>&1
rc=$?
[ "$rc" = 0 ] || fail "without a display: exit status $rc, not 0"
grep -q 'window: ' "$work"/headless/Logs/ambervane-*.log || fail "without a display: no window line"

# A data folder that cannot be made (its parent is a file) is logged once and start-up goes on;
# the log folder lies elsewhere in the home folder.
mkdir -p "$work/home/.local"
: >"$work/home/.local/share"
env -u DISPLAY -u WAYLAND_DISPLAY -u AMBERVANE_DATA_DIR HOME="$work/home" "$program" \
  >/dev/null 2>"$work/nofolder"
rc=$?
[ "$rc" = 0 ] || { cat "$work/nofolder" >&2; fail "without a data folder: exit status $rc, not 0"; }
lines=$(cat "$work"/home/.local/state/ambervane/logs/ambervane-*.log 2>/dev/null |
  grep -c 'no data folder: ')
[ "$lines" = 1 ] || fail "without a data folder: $lines lines \"no data folder: \", not 1"
grep -q 'window: ' "$work"/home/.local/state/ambervane/logs/ambervane-*.log ||
  fail "without a data folder: start-up stopped before the window"

start_xvfb "$work" || fail "Xvfb did not start"
export DISPLAY=$display
# A broken settings file: start-up reads it twice (for the state, then for the popover's look),
# so it warns twice, copies it aside once and leaves it in place.
mkdir -p "$data"
broken='{"daily_budget": "20"}'
printf '%s' "$broken" >"$data/settings.json"
# No session bus: the look is light without trying one.
env -u DBUS_SESSION_BUS_ADDRESS XDG_RUNTIME_DIR= AMBERVANE_DATA_DIR="$data" AMBERVANE_LOG=debug \
  "$program" >"$work/out" 2>"$work/err" &
app=$!

status=$(wait_for_window '^Ambervane status$')
[ -n "$status" ] || fail "status item did not appear"
if xdotool search --onlyvisible --name '^Ambervane$' >/dev/null 2>&1; then
  fail "overlay visible before the first click"
fi
eval "$(xdotool getwindowgeometry --shell "$status")"
xdotool mousemove --sync $(( X + 13 )) $(( Y + 11 )) click 1

overlay=$(wait_for_window '^Ambervane$')
[ -n "$overlay" ] || fail "overlay not shown after the click"
sleep 0.5
import -window root "$shot" || fail "screenshot failed"
# The status item holds the first icon (grey tracks and a dash), not a blank square.
colours=$(convert "$shot" -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage -format %k info:)
[ "${colours:-0}" -ge 8 ] || fail "status item shows no icon ($colours colours)"
kill -0 "$app" 2>/dev/null || fail "application ended early"

# Escape hides the overlay; the application goes on and the next click shows it again.
xdotool key Escape  # to the focused overlay, as a keyboard would
wait_window_gone '^Ambervane$' || fail "overlay still shown after Escape"
sleep 0.4
kill -0 "$app" 2>/dev/null || fail "application ended after Escape"
xdotool mousemove --sync $(( X + 12 )) $(( Y + 10 )) click 1
[ -n "$(wait_for_window '^Ambervane$')" ] || fail "overlay not shown again after a second click"

kill "$app"
wait "$app" 2>/dev/null
app=""
logs="$data/Logs"
ls "$logs"/ambervane-*.log >/dev/null 2>&1 || fail "no daily log in $logs"
ls "$logs"/session-*.jsonl >/dev/null 2>&1 || fail "no session event file in $logs"
grep -q 'notifications: no session bus' "$logs"/ambervane-*.log ||
  fail "notification line missing from the daily log"
if grep -q 'no data folder\|window: ' "$logs"/ambervane-*.log; then fail "start-up problem logged"; fi
warnings=$(cat "$logs"/ambervane-*.log | grep -c 'settings file: Broken')
[ "$warnings" = 2 ] || fail "$warnings settings warnings, not 2"
copies=$(find "$data" -maxdepth 1 -name 'settings.broken-*.json' | wc -l)
[ "$copies" = 1 ] || fail "$copies copies of the broken settings file, not 1"
[ "$(cat "$data/settings.json")" = "$broken" ] || fail "the broken settings file was changed"
echo "app smoke: ok"

#!/usr/bin/env bash
# End to end, the settings page of the running application under its own Xvfb: the gear opens
# it, "+" writes the daily budget 16.0 and back returns to the main group; Theme Dark writes
# "dark"; Open at login writes the autostart entry under a private HOME; About opens the window
# "About Ambervane", and About again leaves one such window, which ends with the application. A
# screenshot of the settings page stays at the given path.
# Usage: settings_e2e.sh <application> <screenshot path>
set -u
program=$1
shot=$2
. "$(dirname "$0")/../../kit/testing/xvfb.sh"
work=$(mktemp -d)
data="$work/data"
home="$work/home"
xvfb=""
app=""
finish() {
  [ -n "$app" ] && kill "$app" 2>/dev/null && wait "$app" 2>/dev/null
  # The About window the application started is its child; it goes when its window is closed.
  for id in $(xdo search --name '^About Ambervane$' 2>/dev/null); do
    key_into "$id" Escape 2>/dev/null
  done
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
  rm -rf "$work"
}
trap finish EXIT
test_name="settings e2e"
show_logs() {
  echo "--- application errors"; cat "$work/err" 2>/dev/null
  echo "--- journal"; cat "$data"/Logs/*.log 2>/dev/null
}
eventually() {  # eventually <command...>: true once the command succeeds, within 10 s (stretched)
  wait_until "$*" 10 "$@"
}
click() {  # click <x> <y>: at a point of the popover window
  click_at $((ox + $1)) $((oy + $2))
  pause 0.4
}
open_popover() {
  eval "$(xdo getwindowgeometry --shell "$status")"
  click_at $((X + 13)) $((Y + 11))
  overlay=$(wait_for_window '^Ambervane$')
  [ -n "$overlay" ] || fail "no popover after the click"
  pause 0.5
  eval "$(xdo getwindowgeometry --shell "$overlay")"
  ox=$X
  oy=$Y
}

start_xvfb "$work" || fail "Xvfb did not start"
export DISPLAY=$display
mkdir -p "$home"
env -u DBUS_SESSION_BUS_ADDRESS -u XDG_CONFIG_HOME XDG_RUNTIME_DIR= HOME="$home" \
  AMBERVANE_DATA_DIR="$data" "$program" >/dev/null 2>"$work/err" &
app=$!
status=$(wait_for_window '^Ambervane status$')
[ -n "$status" ] || fail "no status item"
open_popover

click 325 38  # the gear
overlay_is() { [ "$(xdo getwindowgeometry "$overlay" | sed -n 's/.*Geometry: //p')" = "$1" ]; }
eventually overlay_is 360x652 ||
  fail "the settings page is not 652 high"
click 313 96  # "+"
eventually grep -q '"daily_budget": 16.0' "$data/settings.json" ||
  fail "no budget 16.0 in settings.json: $(cat "$data/settings.json" 2>/dev/null)"
import -window root "$shot" || fail "screenshot failed"

click 310 202  # Theme: Dark
eventually grep -q '"appearance": "dark"' "$data/settings.json" || fail "no dark theme written"

entry="$home/.config/autostart/com.tarvold.ambervane.login.desktop"
click 307 148  # Open at login
eventually test -f "$entry" || fail "no autostart entry after the switch"
grep -q "^Exec=" "$entry" || fail "the autostart entry starts nothing"

click 252 617  # About
about=$(wait_for_window '^About Ambervane$')
[ -n "$about" ] || fail "no About window"
first_pid=$(xdo getwindowpid "$about")
# The About window took the focus, so the popover hid itself; it opens on the settings page again.
pause 0.5
first_window '^Ambervane$' >/dev/null || open_popover
click 252 617  # About again: the first window is replaced
pause 1
one_about() { [ "$(xdo search --onlyvisible --name '^About Ambervane$' 2>/dev/null | wc -l)" = 1 ]; }
eventually one_about ||
  fail "$(xdo search --onlyvisible --name '^About Ambervane$' | wc -l) About windows, not 1"
second=$(wait_for_window '^About Ambervane$')
second_pid=$(xdo getwindowpid "$second")
[ "$second_pid" != "$first_pid" ] || fail "the first About window was not replaced"
wait_ended "$first_pid" || fail "the first About process $first_pid still runs"

first_window '^Ambervane$' >/dev/null || open_popover
click 35 35  # back
eventually overlay_is 360x520 ||
  fail "back did not return to the 520-high main group"
grep -q '"daily_budget": 16.0' "$data/settings.json" || fail "the budget did not stay 16.0"

# The application's end (here by the session's signal) ends its About window too.
kill -TERM "$app"
wait_ended "$app" 10 || fail "still running after SIGTERM"
wait "$app"
app=""
kill -0 "$second_pid" 2>/dev/null && fail "the About process $second_pid outlived the application"
echo "settings e2e: ok"

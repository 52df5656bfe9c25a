#!/usr/bin/env bash
# End to end: the application as shipped, under its own Xvfb with a private data folder. A click
# on the status item shows the main page of the start state; the footer's Quit ends the process
# with status 0 and the journal records its exit as the run's last line.
# Usage: popover_quit.sh <application> <screenshot path>
set -u
program=$1
shot=$2
. "$(dirname "$0")/../../kit/testing/xvfb.sh"
use_work_folder app
data="$work/data"
test_name="popover quit"
show_logs() { echo "--- journal"; cat "$data"/Logs/*.log 2>/dev/null; }
pixel() {  # pixel <x> <y>: r,g,b of the screenshot there
  convert "$shot" -crop "1x1+$1+$2" +repage -depth 8 txt:- |
    sed -n 's/^0,0: *(\([0-9]*\),\([0-9]*\),\([0-9]*\).*/\1,\2,\3/p'
}

start_xvfb "$work" || fail "Xvfb did not start"
export DISPLAY=$display
env -u DBUS_SESSION_BUS_ADDRESS XDG_RUNTIME_DIR= AMBERVANE_DATA_DIR="$data" "$program" \
  >/dev/null 2>"$work/err" &
app=$!
status=$(wait_for_window '^Ambervane status$')
[ -n "$status" ] || fail "no status item"
eval "$(xdo getwindowgeometry --shell "$status")"
click_at $((X + 13)) $((Y + 11))
overlay=$(wait_for_window '^Ambervane$')
[ -n "$overlay" ] || fail "no popover after the click"
pause 0.5
eval "$(xdo getwindowgeometry --shell "$overlay")"
[ "$WIDTH" = 360 ] && [ "$HEIGHT" = 520 ] || fail "popover is ${WIDTH}x$HEIGHT, not 360x520"
import -window root "$shot" || fail "screenshot failed"
# The main page in the light look: the panel, the card and the week row's dot.
[ "$(pixel $((X + 10)) $((Y + 260)))" = 255,255,255 ] || fail "no panel"
[ "$(pixel $((X + 30)) $((Y + 285)))" = 245,245,247 ] || fail "no card"
[ "$(pixel $((X + 39)) $((Y + 307)))" = 229,103,62 ] || fail "no week dot"

click_at $((X + 330)) $((Y + 485))
wait_ended "$app" || fail "still running after Quit"
wait "$app"
rc=$?
app=""
[ "$rc" = 0 ] || fail "exit status $rc after Quit, not 0"
# One exit event, the last line of the run's event file and of its daily log.
file=$(ls "$data"/Logs/session-*.jsonl 2>/dev/null | head -n1)
[ -n "$file" ] || fail "no session event file"
tail -n1 "$file" | grep -q '"k":"exit"' || fail "the session file does not end with its exit event"
[ "$(grep -c '"k":"exit"' "$file")" = 1 ] || fail "not one exit event in the session file"
tail -n1 "$data"/Logs/ambervane-*.log | grep -q $'\texit\t' ||
  fail "the daily log does not end with the exit line"
[ ! -e "$data/Logs/running" ] || fail "the running marker is still there"

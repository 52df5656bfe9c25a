#!/usr/bin/env bash
# End to end: the update window of the shipped program under its own Xvfb, reaching a fake
# release site through HTTPS_PROXY and SSL_CERT_FILE. Without an offer it exits with 1; with one,
# "Update and restart" downloads and verifies the release and, since this copy does not run from
# an application bundle, ends in the step that offers the download (screenshot), and "Close"
# exits with 0. Each step's window height comes without input. The menu-bar role opens the window by itself when the site offers a newer
# version.
# Usage: update_window_gui.sh <application> <fake release site> <update site's host> <screenshot>
set -u
program=$1
site_program=$2
host=$3
shot=$4
. "$(dirname "$0")/../../kit/testing/xvfb.sh"
use_work_folder child app site
test_name="update window"
show_logs() { cat "$work/err" 2>/dev/null; }
wait_for() {  # wait_for <window name pattern>: prints the first visible window's id (15 s)
  wait_for_window "$1" 300
}
height_becomes() {  # height_becomes <window id> <points>: waits up to 10 s (stretched) for that
  # inner height; prints the last height seen when it did not come.
  local h=""
  height_is() {
    h=$(xdo getwindowgeometry --shell "$1" 2>/dev/null | sed -n 's/^HEIGHT=//p')
    [ "$h" = "$2" ]
  }
  wait_until "window $1 to be $2 high" 10 height_is "$1" "$2" && return 0
  echo "$h"
  return 1
}
ended() {  # ended <pid> <tenths of a second>: waits for the process to end
  wait_ended "$1" "$(($2 / 10)).$(($2 % 10))"
}

mkdir -p "$work/site" "$work/data" "$work/home"
"$site_program" "$work/site" "$host" &
site=$!
wait_until "the fake site's proxy address" 10 test -s "$work/site/proxy"
[ -s "$work/site/proxy" ] || fail "the fake site did not start"
run_env=(HOME="$work/home" HTTPS_PROXY="$(cat "$work/site/proxy")"
         SSL_CERT_FILE="$work/site/ca.pem")

start_xvfb "$work" || fail "no Xvfb"
export DISPLAY=$display

# No offer: status 1, no window.
bounded 60 env "${run_env[@]}" AMBERVANE_DATA_DIR="$work/data" "$program" --update >/dev/null 2>&1
rc=$?
[ "$rc" = 1 ] || fail "without an offer: exit status $rc, not 1"

# An offer file that does not read: status 1 as well.
printf '{"changes":[],"manifest":{"schema":2}}' >"$work/data/update-offer.json"
bounded 60 env "${run_env[@]}" AMBERVANE_DATA_DIR="$work/data" "$program" --update >/dev/null 2>&1
rc=$?
[ "$rc" = 1 ] || fail "with an unreadable offer: exit status $rc, not 1"

# An offer: download, verify, and the manual step.
cp "$work/site/offer.json" "$work/data/update-offer.json"
env "${run_env[@]}" AMBERVANE_DATA_DIR="$work/data" "$program" --update >/dev/null 2>"$work/err" &
app=$!
id=$(wait_for "Ambervane 0.2.0 is available")
[ -n "$id" ] || fail "no update window"
# Each step's height is taken without input: the pointer rests where it clicked.
got=$(height_becomes "$id" 199) || fail "the offer's height is $got, not 199"
pause 0.3
xdo mousemove --window "$id" 326 160 click 1  # "Update and restart"
release="$work/data/Cache/update/Ambervane-0.2.0.dmg"
wait_until "the downloaded release" 10 test -f "$release"
[ -f "$release" ] || fail "the release was not downloaded"
got=$(height_becomes "$id" 226) || fail "the manual step's height is $got, not 226, without input"
import -window root "$shot" 2>/dev/null || true
[ "$(stat -c %a "$work/data/Cache/update")" = 700 ] || fail "the update folder is not the user's alone"
xdo mousemove --window "$id" 205 187 click 1  # "Close"
ended "$app" 50 || fail "Close did not end the window"
wait "$app"
rc=$?
app=""
[ "$rc" = 0 ] || fail "Close: exit status $rc, not 0"
[ -f "$release" ] || fail "the download was removed"

# The menu-bar role checks about a second after its start and opens the window itself.
mkdir -p "$work/data2"
env "${run_env[@]}" AMBERVANE_DATA_DIR="$work/data2" "$program" >/dev/null 2>"$work/err" &
app=$!
id=$(wait_for "Ambervane 0.2.0 is available")
[ -n "$id" ] || fail "the menu-bar role opened no update window"
[ -s "$work/data2/update-offer.json" ] || fail "no offer written"
child=$(xdo getwindowpid "$id")
key_into "$id" Escape
ended "$child" 50 || fail "Escape did not close the window"
child=""
kill -0 "$app" 2>/dev/null || fail "the application ended with its window"
echo "update window: ok"

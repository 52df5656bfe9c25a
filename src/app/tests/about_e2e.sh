#!/usr/bin/env bash
# End to end, the About role: without a display it fails with status 1 and writes nothing; under
# its own Xvfb the window "About Ambervane" appears at its content's height and keeps it, offers
# no minimise or maximise, and Escape ends it with status 0, whatever settings.json holds.
# Screenshots of the light and the dark look are left beside the given path.
# Usage: about_e2e.sh <application> <screenshot path prefix>
set -u
program=$1
shots=$2
. "$(dirname "$0")/../../kit/testing/xvfb.sh"
use_work_folder app
test_name="about e2e"
show_logs() { cat "$work/err" 2>/dev/null; }

# No display: status 1, no folder or file made.
bounded 60 env -u DISPLAY -u WAYLAND_DISPLAY AMBERVANE_DATA_DIR="$work/none" "$program" --about \
  >/dev/null 2>"$work/err"
rc=$?
[ "$rc" = 1 ] || fail "without a display: exit status $rc, not 1"
[ ! -e "$work/none" ] || fail "without a display: the data folder was made"

start_xvfb "$work" || fail "Xvfb did not start"
export DISPLAY=$display

# One run: settings.json holding $2 (none when empty), screenshot $3 (none when empty).
about_once() {
  local name=$1 settings=$2 shot=$3 data="$work/$1"
  mkdir -p "$data"
  [ -n "$settings" ] && printf '%s' "$settings" >"$data/settings.json"
  local before
  before=$(ls -A "$data" | sort | tr '\n' ' ')
  env -u DBUS_SESSION_BUS_ADDRESS AMBERVANE_DATA_DIR="$data" "$program" --about \
    >/dev/null 2>"$work/err" &
  app=$!
  local id
  id=$(wait_for_window '^About Ambervane$' 400)
  [ -n "$id" ] || fail "$name: no window \"About Ambervane\""
  # Shown at its content's height: the first geometry seen is kept; the width is 420.
  local geometry="" first=""
  for _ in $(seq 40); do
    geometry=$(xdo getwindowgeometry "$id" | sed -n 's/.*Geometry: //p')
    [ -n "$first" ] || first=$geometry
    [ "$geometry" = "$first" ] || fail "$name: the window went from $first to $geometry once shown"
    sleep 0.025
  done
  case "$geometry" in
    420x1[5-9][0-9] | 420x2[0-4][0-9]) ;;
    *) fail "$name: window geometry $geometry" ;;
  esac
  xprop -id "$id" _MOTIF_WM_HINTS | grep -q '= 0x1, 0x24,' ||
    fail "$name: minimise or maximise offered: $(xprop -id "$id" _MOTIF_WM_HINTS)"
  [ -n "$shot" ] && import -window "$id" "$shot"
  key_into "$id" Escape
  local rc=""
  wait_ended "$app" 5 || fail "$name: Escape did not end it"
  wait "$app"
  rc=$?
  app=""
  [ "$rc" = 0 ] || fail "$name: Escape ended it with status $rc, not 0"
  local after
  after=$(ls -A "$data" | sort | tr '\n' ' ')
  # A broken file is copied aside by the settings reader, as in every role; nothing else appears.
  case "$name" in
    broken) ;;
    *) [ "$before" = "$after" ] || fail "$name: files changed: [$before] -> [$after]" ;;
  esac
}

about_once light '{"appearance": "light"}' "${shots}-light.png"
about_once dark '{"appearance": " DARK "}' "${shots}-dark.png"
about_once missing '' ''
about_once broken '{"appearance": 7' ''
echo "about e2e: ok"

#!/usr/bin/env bash
# End to end: starts its own Xvfb, runs the application with a private data folder, waits for the
# status item, clicks it, checks that the overlay appears, takes a screenshot, then stops both and
# checks what the application left in its data folder.
# Usage: smoke.sh <application> <screenshot path>
set -u
program=$1
shot=$2
. "$(dirname "$0")/../../kit/testing/xvfb.sh"
use_work_folder app
data="$work/data"
test_name="app smoke"
show_logs() {
  echo "--- application errors"; cat "$work/err" 2>/dev/null
  echo "--- journal"; cat "$data"/Logs/*.log 2>/dev/null
}
# The update window without an offer to show: status 1, nothing created.
bounded 60 env AMBERVANE_DATA_DIR="$data" "$program" --update >/dev/null 2>&1
rc=$?
[ "$rc" = 1 ] || fail "--update without an offer: exit status $rc, not 1"
[ ! -e "$data" ] || fail "--update created the data folder"

# Without a display the toolkit cannot run: "window: " is logged and the status is 0.
bounded 60 env -u DISPLAY -u WAYLAND_DISPLAY AMBERVANE_DATA_DIR="$work/headless" "$program" \
  >/dev/null 2>&1
rc=$?
[ "$rc" = 0 ] || fail "without a display: exit status $rc, not 0"
grep -q 'window: ' "$work"/headless/Logs/ambervane-*.log || fail "without a display: no window line"

# A data folder that cannot be made (its parent is a file) is logged once and start-up goes on;
# the log folder lies elsewhere in the home folder.
mkdir -p "$work/home/.local"
: >"$work/home/.local/share"
bounded 60 env -u DISPLAY -u WAYLAND_DISPLAY -u AMBERVANE_DATA_DIR HOME="$work/home" \
  "$program" >/dev/null 2>"$work/nofolder"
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
if first_window '^Ambervane$' >/dev/null; then
  fail "overlay visible before the first click"
fi
eval "$(xdo getwindowgeometry --shell "$status")"
click_at $(( X + 13 )) $(( Y + 11 ))

# The status item: 26 x 22 points at the top right of the screen.
[ "$WIDTH" = 26 ] && [ "$HEIGHT" = 22 ] || fail "status item is ${WIDTH}x${HEIGHT}, not 26x22"
[ $(( X + WIDTH )) = 1280 ] && [ "$Y" = 0 ] || fail "status item at $X,$Y, not top right"
sx=$X
sy=$Y

overlay=$(wait_for_window '^Ambervane$')
[ -n "$overlay" ] || fail "overlay not shown after the click"
pause 0.5
import -window root "$shot" || fail "screenshot failed"
# The status item holds the first icon (grey tracks and a dash), not a blank square.
colours=$(convert "$shot" -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage -format %k info:)
[ "${colours:-0}" -ge 8 ] || fail "status item shows no icon ($colours colours)"
kill -0 "$app" 2>/dev/null || fail "application ended early"

# pixel <x> <y>: the screenshot's "red green blue" there.
pixel() { convert "$shot" -crop "1x1+$1+$2" +repage -depth 8 rgb:- | od -An -tu1 | xargs; }
# darker <x> <y> <than x> <than y> <by>: the first pixel is grey and darker by at least <by>.
darker() {
  local a b
  read -r -a a <<<"$(pixel "$1" "$2")"
  read -r -a b <<<"$(pixel "$3" "$4")"
  local spread=$(( (a[0] > a[2] ? a[0] - a[2] : a[2] - a[0]) + (a[1] > a[2] ? a[1] - a[2] : a[2] - a[1]) ))
  [ "$spread" -le 8 ] && [ $(( b[0] - a[0] )) -ge "$5" ]
}
# alike <x> <y> <x> <y>: the two pixels differ by at most 8 in every channel.
alike() {
  local a b i
  read -r -a a <<<"$(pixel "$1" "$2")"
  read -r -a b <<<"$(pixel "$3" "$4")"
  for i in 0 1 2; do
    [ $(( a[i] > b[i] ? a[i] - b[i] : b[i] - a[i] )) -le 8 ] || return 1
  done
}
# The icon's 22 x 22 points stand centred in the item: the grey outer track touches its top and
# bottom rows and the columns 2 in from each side, the columns outside stay the item's own.
for probe in "13 0" "13 21" "2 10" "23 10"; do
  set -- $probe
  darker $(( sx + $1 )) $(( sy + $2 )) "$sx" "$sy" 10 || fail "no outer track at $probe of the status item"
done
for probe in "0 10" "25 10"; do
  set -- $probe
  alike $(( sx + $1 )) $(( sy + $2 )) "$sx" "$sy" || fail "icon drawn outside its place at $probe"
done
# The centre mark stands on the text's baseline below the centre: the grey dash of a stale
# reading (rows 11 and 12, nothing in its mirror place above), or the orange "!" of a provider
# that cannot be read (its stem above, then a gap in row 12 and its dot in row 13). Drawn upside
# down, the dash would stand above the centre and the "!" would have its dot on top.
orange() {
  local p
  read -r -a p <<<"$(pixel $(( sx + 12 )) $(( sy + $1 )))"
  echo $(( p[0] - p[2] ))
}
if [ "$(orange 13)" -ge 60 ]; then
  stem=$(orange 9)
  gap=$(orange 12)
  dot=$(orange 13)
  [ "$stem" -ge 60 ] && [ $(( gap * 2 )) -lt "$dot" ] ||
    fail "the \"!\" is not the right way up (stem $stem, gap $gap, dot $dot)"
else
  darker $(( sx + 12 )) $(( sy + 11 )) "$sx" "$sy" 30 || fail "no mark on the baseline below the centre"
  darker $(( sx + 13 )) $(( sy + 11 )) "$sx" "$sy" 30 || fail "no mark on the baseline below the centre"
  alike $(( sx + 13 )) $(( sy + 9 )) "$sx" "$sy" || fail "a mark above the icon's centre: drawn upside down?"
fi

# The overlay: 360 points wide, centred under the item but kept 8 points inside the right edge,
# 4 points below the item. Its panel is the light look's fill, white and opaque (the screen
# behind is black), in the margin left of the cards and near its corners, and its corners are
# rounded, so that the screen shows through them.
eval "$(xdo getwindowgeometry --shell "$overlay")"
[ "$WIDTH" = 360 ] || fail "overlay is $WIDTH wide, not 360"
[ $(( X + WIDTH )) = 1272 ] || fail "overlay right edge at $(( X + WIDTH )), not 1272"
[ "$Y" = 26 ] || fail "overlay top at $Y, not 26"
for probe in "10 $(( HEIGHT / 2 ))" "8 8" "$(( WIDTH - 9 )) 8"; do
  set -- $probe
  read -r -a fill <<<"$(pixel $(( X + $1 )) $(( Y + $2 )))"
  for c in 0 1 2; do
    [ "${fill[c]}" -ge 250 ] || fail "panel at $probe is ${fill[*]}, not the light look's fill"
  done
done
for probe in "1 1" "$(( WIDTH - 2 )) 1"; do
  set -- $probe
  alike $(( X + $1 )) $(( Y + $2 )) 0 $(( sy + 100 )) || fail "panel corner at $probe not rounded"
done

# The keyboard: no focus mark after the click that showed the overlay; Tab brings it, a blue
# ring round the first pill (its left edge 23 points in, the ring 0.5 to 2.5 points outside).
blue() {
  local p
  read -r -a p <<<"$(pixel "$1" "$2")"
  [ $(( p[2] - p[0] )) -ge 150 ]
}
! blue $(( X + 21 )) $(( Y + 38 )) || fail "a focus mark before any key"
xdo key Tab || fail "xdotool key Tab failed"
sleep 0.5
keys_shot=$shot
shot="$work/keys.png"
import -window root "$shot" || fail "screenshot after Tab failed"
blue $(( X + 21 )) $(( Y + 38 )) || fail "no focus mark round the first pill after Tab ($(pixel $(( X + 21 )) $(( Y + 38 ))))"
shot=$keys_shot

# Escape hides the overlay; the application goes on and the next click shows it again.
xdo key Escape  # to the focused overlay, as a keyboard would
wait_window_gone '^Ambervane$' || fail "overlay still shown after Escape"
pause 0.4
kill -0 "$app" 2>/dev/null || fail "application ended after Escape"
click_at $(( sx + 12 )) $(( sy + 10 ))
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

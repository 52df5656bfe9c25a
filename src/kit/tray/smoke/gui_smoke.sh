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
if first_window '^Ambervane$' >/dev/null; then
  fail "overlay visible before the first click"
fi
grep -q 'refused' "$work/out" && fail "status image refused"

eval "$(xdo getwindowgeometry --shell "$status")"
[ "$WIDTH" = 26 ] && [ "$HEIGHT" = 22 ] || fail "status item is ${WIDTH}x${HEIGHT}, not 26x22"
[ $(( X + WIDTH )) = 1280 ] && [ "$Y" = 0 ] || fail "status item at $X,$Y, not top right"
click_at $(( X + 13 )) $(( Y + 11 ))

overlay=$(wait_for_window '^Ambervane$')
[ -n "$overlay" ] || fail "overlay not shown after the click"
grep -q '^shown$' "$work/out" || fail "show callback did not run"
eval "$(xdo getwindowgeometry --shell "$overlay")"
# Centred under the status item, kept 8 points inside the right edge, 4 points below it.
[ $(( X + WIDTH )) = 1272 ] || fail "overlay right edge at $(( X + WIDTH )), not 1272"
[ "$Y" = 26 ] || fail "overlay top at $Y, not 26"
[ "$HEIGHT" = 420 ] || fail "overlay height $HEIGHT, not 420"
pause 0.3
import -window root "$shot" || fail "screenshot failed"
ox=$X
oy=$Y
eval "$(xdo getwindowgeometry --shell "$status")"

# pixel <x> <y>: the screenshot's "red green blue" there.
pixel() { convert "$shot" -crop "1x1+$1+$2" +repage -depth 8 rgb:- | od -An -tu1 | xargs; }
# near <x> <y> <red> <green> <blue>: the pixel is that colour, give or take 8 in each channel.
near() {
  local p want i
  read -r -a p <<<"$(pixel "$1" "$2")"
  want=("$3" "$4" "$5")
  for i in 0 1 2; do
    [ $(( p[i] > want[i] ? p[i] - want[i] : want[i] - p[i] )) -le 8 ] || return 1
  done
}
# What the program shows: its ring picture fills 22 x 22 points centred in the status item, the
# right way up (its blue mark above the centre); the panel of the overlay in its fill, with
# rounded corners and its title at the top.
read -r -a bg <<<"$(pixel "$X" "$Y")"
for probe in "13 1" "13 20" "3 10" "22 10"; do
  set -- $probe
  near $(( X + $1 )) $(( Y + $2 )) 229 103 62 || fail "status item: no outer ring at $probe"
done
for probe in "8 10" "17 10"; do
  set -- $probe
  near $(( X + $1 )) $(( Y + $2 )) 245 166 35 || fail "status item: no inner ring at $probe"
done
for probe in "0 10" "25 10"; do
  set -- $probe
  near $(( X + $1 )) $(( Y + $2 )) "${bg[@]}" || fail "status item: picture outside its place"
done
near $(( X + 12 )) $(( Y + 8 )) 47 124 246 || fail "status item: no mark above the centre"
near $(( X + 12 )) $(( Y + 13 )) "${bg[@]}" || fail "status item: a mark below the centre"
near $(( ox + 180 )) $(( oy + 300 )) 30 30 32 || fail "overlay: panel not in its fill"
near $(( ox + 8 )) $(( oy + 8 )) 30 30 32 || fail "overlay: panel not filled near its corner"
near $(( ox + 1 )) $(( oy + 1 )) 0 0 0 || fail "overlay: top-left corner not rounded"
near $(( ox + 358 )) $(( oy + 1 )) 0 0 0 || fail "overlay: top-right corner not rounded"
band() { convert "$shot" -crop "160x20+$(( ox + 100 ))+$(( oy + $1 ))" +repage -format %k info:; }
[ "$(band 30)" -gt 2 ] || fail "overlay: no title at the top"
[ "$(band 370)" = 1 ] || fail "overlay: something drawn where the title would be upside down"

wait_hidden() { wait_window_gone '^Ambervane$'; }

# A real key press to the focused window (XTEST), not a synthetic event sent to it.
xdo key Escape
wait_hidden || fail "Escape did not hide the overlay"
# A click right after a hide is ignored; a later one shows the overlay again.
pause 0.4
eval "$(xdo getwindowgeometry --shell "$status")"
click_at $(( X + 13 )) $(( Y + 11 ))
[ -n "$(wait_for_window '^Ambervane$')" ] || fail "second click did not show the overlay"
# Focus elsewhere (a click on another application) hides it.
xdo windowfocus "$status"
wait_hidden || fail "losing the focus did not hide the overlay"

wait_ended "$app" 15 || fail "program still running after two hides"
wait "$app"
rc=$?
app=""
[ "$rc" = 0 ] || fail "program exit status $rc"
[ "$(grep -c '^shown$' "$work/out")" = 2 ] || fail "show callback did not run twice"
[ "$(grep -c '^hidden$' "$work/out")" = 2 ] || fail "overlay was not hidden twice"
echo "gui smoke: ok"

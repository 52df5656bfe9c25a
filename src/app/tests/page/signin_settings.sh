#!/usr/bin/env bash
# Screenshots of the sign-in page (Idle, Waiting, Failed), the Codex empty page and the settings
# page, light and dark, under a private Xvfb, with a few colours probed: the sign-in button in
# Claude's colour (grey while waiting) and the settings page's cards. The screenshots stay in the
# output folder for a person to look at.
# Usage: signin_settings.sh <page program> <output folder>
set -u
program=$1
out=$2
here=$(dirname "$0")
. "$here/../../../kit/testing/xvfb.sh"
mkdir -p "$out"
use_work_folder app
failures=0
fail() {
  echo "sign-in and settings pages: $*" >&2
  failures=$((failures + 1))
}

start_xvfb "$work" || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=$display

# show <name> <fixture> <look> [settings]: opens the popover (and the settings page) and leaves
# the screenshot in $out/<name>.png with the window at $ox, $oy.
show() {
  local name=$1 fixture=$2 look=$3 settings=${4:-}
  mkdir -p "$work/$name"
  printf '{"appearance": "%s"}' "$look" >"$work/$name/settings.json"
  env -u DBUS_SESSION_BUS_ADDRESS XDG_RUNTIME_DIR= TZ=UTC "$program" "$fixture" \
    "$work/$name/settings.json" >"$work/$name/out" 2>"$work/$name/err" &
  app=$!
  local status overlay
  status=$(wait_for_window '^Ambervane status$')
  if [ -z "$status" ]; then
    # What became of the program, for whoever reads the failure.
    if kill -0 "$app" 2>/dev/null; then fail "$name: no status item (the program still runs)"
    else fail "$name: no status item (the program ended)"; fi
    tail -n 20 "$work/$name/err" >&2
    return 1
  fi
  eval "$(xdo getwindowgeometry --shell "$status")"
  click_at $((X + WIDTH / 2)) $((Y + HEIGHT / 2))
  overlay=$(wait_for_window '^Ambervane$')
  [ -n "$overlay" ] || { fail "$name: no popover after the click"; return 1; }
  pause 0.4
  eval "$(xdo getwindowgeometry --shell "$overlay")"
  ox=$X
  oy=$Y
  if [ -n "$settings" ]; then
    click_at $((ox + 325)) $((oy + 38))
    pause 0.6
  fi
  point_at 0 700
  pause 0.3
  import -window root "$out/$name.png" || fail "$name: screenshot failed"
  stop_child "$app"
  app=""
}

# probe <name> <x> <y> <r,g,b>: the colour at window point (x, y), ±3 per channel.
probe() {
  local name=$1 x=$2 y=$3 want=$4 got
  got=$(convert "$out/$name.png" -crop "1x1+$((ox + x))+$((oy + y))" +repage -depth 8 txt:- |
    sed -n 's/^0,0: *(\([0-9]*\),\([0-9]*\),\([0-9]*\).*/\1,\2,\3/p')
  if ! awk -v a="$got" -v b="$want" 'BEGIN {
      split(a, p, ","); split(b, q, ",");
      for (i = 1; i <= 3; i++) { d = p[i] - q[i]; if (d < 0) d = -d; if (d > 3 || p[i] == "") exit 1 }
    }'; then
    fail "$name at ($x, $y): ($got), not ($want)"
  fi
}

for look in light dark; do
  if [ "$look" = light ]; then button=240,240,242 card=245,245,247; else button=58,58,61 card=51,51,54; fi
  show "sign-in-$look" sign-in "$look" && probe "sign-in-$look" 30 325 229,103,62
  show "sign-in-waiting-$look" sign-in-waiting "$look" && probe "sign-in-waiting-$look" 30 325 "$button"
  show "sign-in-failed-$look" sign-in-failed "$look" && probe "sign-in-failed-$look" 30 325 229,103,62
  show "codex-empty-$look" codex-empty "$look"
  show "settings-$look" reading "$look" settings && probe "settings-$look" 24 300 "$card"
done
[ "$failures" = 0 ] || exit 1
echo "sign-in and settings pages: ok"

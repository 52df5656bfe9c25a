#!/usr/bin/env bash
# Screenshots of the popover's pages under a private Xvfb, probed at points of the window: the
# page program shows a fixture's state, the status item is clicked as a user would, and the
# colours at chosen points are compared with what the page should paint there (±3 per channel
# on flat fills). Screenshots stay in the output folder for a person to look at.
# Usage: pages.sh <page program> <output folder>
set -u
program=$1
out=$2
here=$(dirname "$0")
. "$here/../../../kit/testing/xvfb.sh"
mkdir -p "$out"
use_work_folder holder app
failures=0
fail() {
  echo "pages: $*" >&2
  failures=$((failures + 1))
}

start_xvfb "$work" || { echo "pages: Xvfb did not start" >&2; exit 1; }
export DISPLAY=$display
# The server resets its root window's properties whenever its last client leaves: one client
# stays connected so that the resource string set for each run survives until it starts.
xprop -root -spy >/dev/null 2>&1 &
holder=$!

# show <name> <fixture> <look> <scale> [week]: runs the program, opens the popover (and the week
# page) and leaves the screenshot in $out/<name>.png with the window at $ox, $oy.
show() {
  local name=$1 fixture=$2 look=$3 scale=$4 week=${5:-}
  local dpi=$((96 * scale))
  xprop -root -format RESOURCE_MANAGER 8s -set RESOURCE_MANAGER "Xft.dpi:	$dpi
"
  mkdir -p "$work/$name"
  printf '{"appearance": "%s"}' "$look" >"$work/$name/settings.json"
  env -u DBUS_SESSION_BUS_ADDRESS XDG_RUNTIME_DIR= TZ=UTC "$program" "$fixture" \
    "$work/$name/settings.json" >"$work/$name/out" 2>"$work/$name/err" &
  app=$!
  local status
  status=$(wait_for_window '^Ambervane status$')
  [ -n "$status" ] || { fail "$name: no status item"; return 1; }
  eval "$(xdo getwindowgeometry --shell "$status")"
  click_at $((X + WIDTH / 2)) $((Y + HEIGHT / 2))
  local overlay
  overlay=$(wait_for_window '^Ambervane$')
  [ -n "$overlay" ] || { fail "$name: no popover after the click"; return 1; }
  pause 0.4
  eval "$(xdo getwindowgeometry --shell "$overlay")"
  ox=$X
  oy=$Y
  if [ -n "$week" ]; then
    # The today row of the main page's card.
    click_at $((ox + 100 * scale)) $((oy + 421 * scale))
    pause 0.4
  fi
  point_at 0 700
  pause 0.3
  import -window root "$out/$name.png" || fail "$name: screenshot failed"
  stop_child "$app"
  app=""
}

# probe <name> <scale> <x> <y> <r,g,b> [tolerance]: the colour at window point (x, y).
probe() {
  local name=$1 scale=$2 x=$3 y=$4 want=$5 tol=${6:-3}
  local px py got
  px=$(awk -v o="$ox" -v s="$scale" -v v="$x" 'BEGIN { printf "%d", o + v * s }')
  py=$(awk -v o="$oy" -v s="$scale" -v v="$y" 'BEGIN { printf "%d", o + v * s }')
  got=$(convert "$out/$name.png" -crop "1x1+$px+$py" +repage -depth 8 txt:- |
    sed -n 's/^0,0: *(\([0-9]*\),\([0-9]*\),\([0-9]*\).*/\1,\2,\3/p')
  if ! awk -v a="$got" -v b="$want" -v t="$tol" 'BEGIN {
      split(a, p, ","); split(b, q, ",");
      for (i = 1; i <= 3; i++) { d = p[i] - q[i]; if (d < 0) d = -d; if (d > t || p[i] == "") exit 1 }
    }'; then
    fail "$name at ($x, $y): ($got), not ($want)"
  fi
}

# ring <name> <fixture> <look> <scale> <x> <y>: the rings picture at picture pixel (x, y), as the
# icon renderer draws it over the panel with straight alpha.
ring() {
  local name=$1 fixture=$2 look=$3 scale=$4 x=$5 y=$6 want
  want=$(TZ=UTC "$program" --ring "$fixture" "$look" $((168 * scale)) "$x" "$y")
  local wx wy
  wx=$(awk -v s="$scale" -v v="$x" 'BEGIN { printf "%.3f", 96 + (v + 0.5) / s }')
  wy=$(awk -v s="$scale" -v v="$y" 'BEGIN { printf "%.3f", 74 + (v + 0.5) / s }')
  probe "$name" "$scale" "$wx" "$wy" "$want" 3
}

light_panel=255,255,255
light_card=245,245,247
light_track=227,227,230
dark_panel=42,42,45
dark_card=51,51,54
dark_track=70,70,74
claude_week=229,103,62
claude_session=245,166,35
light_button=240,240,242
dark_button=58,58,61
# The text colour at 40 % opacity over the card: the budget marks and the legend.
light_budget=159,159,160
dark_budget=129,129,131

for look in light dark; do
  eval "panel=\$${look}_panel card=\$${look}_card track=\$${look}_track"
  eval "button=\$${look}_button budget=\$${look}_budget"
  name="start-$look"
  if show "$name" start "$look" 1; then
    probe "$name" 1 10 260 "$panel"
    probe "$name" 1 30 285 "$card"
    probe "$name" 1 39 307.7 "$claude_week"
    probe "$name" 1 39 364.6 "$claude_session"
    # The gear's hole shows the button under it.
    probe "$name" 1 325 38 "$button"
    # The dotted card's separators start 36 in and reach its right edge.
    probe "$name" 1 200 336.2 "$track"
    probe "$name" 1 339.5 336.2 "$track"
    probe "$name" 1 50 336.2 "$card"
    # The rings' outer track (stale: grey at a quarter) is blended with straight alpha.
    ring "$name" start "$look" 1 152 84
    ring "$name" start "$look" 1 84 16
  fi
  name="reading-$look"
  if show "$name" reading "$look" 1; then
    probe "$name" 1 10 260 "$panel"
    ring "$name" reading "$look" 1 152 84
    ring "$name" reading "$look" 1 84 152
  fi
  name="week-$look"
  if show "$name" reading "$look" 1 week; then
    probe "$name" 1 10 60 "$panel"
    probe "$name" 1 30 75 "$card"
    # Today is the fourth column: yesterday's bar (4 % of a 15 % budget, the week colour, 24
    # high) in the third, two days back (14 %, amber) in the second.
    probe "$name" 1 "$(awk 'BEGIN { print 34 + 2.5 * 292 / 7 }')" 220 "$claude_week"
    if [ "$look" = light ]; then amber=212,161,0; else amber=255,214,10; fi
    probe "$name" 1 "$(awk 'BEGIN { print 34 + 1.5 * 292 / 7 }')" 220 "$amber"
    # The legend and yesterday's budget mark (60 above the base line: 15 % on this fixture's
    # scale of 30), one layer of the budget colour along their whole length.
    for x in 36 41 46; do
      probe "$name" 1 "$x" 89 "$budget"
      probe "$name" 1 "$x" 90 "$budget"
    done
    for dx in -10 -5 0 5 10; do
      x=$(awk -v d="$dx" 'BEGIN { print 34 + 2.5 * 292 / 7 + d }')
      probe "$name" 1 "$x" 167 "$budget"
      probe "$name" 1 "$x" 168 "$budget"
    done
  fi
  name="empty-$look"
  if show "$name" codex-empty "$look" 1; then
    # The empty rings' outline: grey at a quarter opacity over the panel.
    if [ "$look" = light ]; then want=226,226,228; else want=67,67,70; fi
    probe "$name" 1 "$(awk 'BEGIN { print 180 + 68.727 }')" 158 "$want"
  fi
done

# Two pixels per point: the same points land on doubled pixels, and the rings are 336 pixels.
name="start-light-2x"
if show "$name" start light 2; then
  probe "$name" 2 10 260 "$light_panel"
  probe "$name" 2 30 285 "$light_card"
  probe "$name" 2 39 307.7 "$claude_week"
  probe "$name" 2 200 336.2 "$light_track"
  probe "$name" 2 50 336.2 "$light_card"
  probe "$name" 2 325 38 "$light_button"
  ring "$name" start light 2 304 168
fi

# Values from outside that are out of every range still draw a page.
name="bad-light"
if show "$name" bad light 1 week; then
  probe "$name" 1 10 60 "$light_panel"
fi

[ "$failures" = 0 ] || { echo "pages: $failures failed probes; screenshots in $out" >&2; exit 1; }
echo "pages: all probes passed; screenshots in $out"

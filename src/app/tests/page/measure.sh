#!/usr/bin/env bash
# Speed and footprint of the popover on the real host under a private Xvfb (llvmpipe): CPU time
# of the per-frame function and of whole frames on the main and the week page over 200 mouse
# moves each, frames and CPU while shown and idle and while hidden, and the resident size after
# start-up, after each page and after many show/hide cycles and page switches. Figures, not a
# test: it prints them.
# Usage: measure.sh <page program>
set -u
program=$1
here=$(dirname "$0")
# Not a CTest test: its own limit for the helpers' waits.
export AMBERVANE_TEST_TIMEOUT=${AMBERVANE_TEST_TIMEOUT:-1800}
. "$here/../../../kit/testing/xvfb.sh"
use_work_folder app holder
rss() { awk '/^VmRSS/ { print $2 }' "/proc/$app/status"; }
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$app/stat"; }
frames() { wc -l <"$log"; }
# stats <column> <page>: median and 99th percentile in ms of contiguous frames on a page
stats() {
  awk -v c="$1" -v p="$2" '$4 == p && $3 < 100 { print $c / 1e6 }' "$log" | sort -g |
    awk '{ v[NR] = $1 } END { if (NR == 0) { print "none"; exit }
      m = v[int((NR + 1) / 2)]; q = v[int(NR * 0.99 + 0.999)]; if (q == "") q = v[NR];
      printf "median %.3f ms, p99 %.3f ms (%d frames)\n", m, q, NR }'
}
moves() {  # 200 pointer moves over the popover, each waiting for its frame
  for i in $(seq 200); do
    xdo mousemove $((ox + 40 + (i % 2) * 200)) $((oy + 150 + (i % 7) * 20))
    sleep 0.02
  done
}

start_xvfb "$work" || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=$display
xprop -root -spy >/dev/null 2>&1 &
holder=$!
log="$work/frames.log"
printf '{"appearance": "light"}' >"$work/settings.json"
env -u DBUS_SESSION_BUS_ADDRESS XDG_RUNTIME_DIR= "$program" reading "$work/settings.json" "$log" \
  >/dev/null 2>"$work/err" &
app=$!
status=$(wait_for_window '^Ambervane status$')
[ -n "$status" ] || { echo "no status item" >&2; exit 1; }
sleep 1
echo "RSS after start-up: $(rss) KiB"
eval "$(xdo getwindowgeometry --shell "$status")"
sx=$((X + 13)); sy=$((Y + 11))
click_at $sx $sy
overlay=$(wait_for_window '^Ambervane$')
sleep 0.5
eval "$(xdo getwindowgeometry --shell "$overlay")"
ox=$X; oy=$Y
moves
echo "RSS after the main page: $(rss) KiB"
click_at $((ox + 100)) $((oy + 421))
sleep 0.3
moves
echo "RSS after the week page: $(rss) KiB"
echo "main page, ui:          $(stats 1 0)"
echo "main page, whole frame: $(stats 2 0)"
echo "week page, ui:          $(stats 1 1)"
echo "week page, whole frame: $(stats 2 1)"
echo "ring drawings so far: $(tail -n1 "$log" | awk '{ print $5 }')"

point_at 5 700
sleep 1
f0=$(frames); c0=$(cpu_ticks)
sleep 30
f1=$(frames); c1=$(cpu_ticks)
echo "30 s shown and idle: $((f1 - f0)) frames, CPU $(awk -v d=$((c1 - c0)) 'BEGIN { printf "%.2f", d / 100 / 30 * 100 }') % of a core"
xdo key Escape
sleep 1
f0=$(frames); c0=$(cpu_ticks)
sleep 30
f1=$(frames); c1=$(cpu_ticks)
echo "30 s hidden: $((f1 - f0)) frames, CPU $(awk -v d=$((c1 - c0)) 'BEGIN { printf "%.2f", d / 100 / 30 * 100 }') % of a core"

before=$(rss)
point_at $sx $sy
for _ in $(seq 200); do
  xdo click 1
  sleep 0.06
  xdo click 1
  sleep 0.31
done
echo "RSS after 200 show/hide cycles: $(rss) KiB (before: $before KiB)"
xdo click 1
sleep 0.4
before=$(rss)
for _ in $(seq 200); do
  click_at $((ox + 100)) $((oy + 421))
  sleep 0.06
  click_at $((ox + 35)) $((oy + 35))
  sleep 0.06
done
echo "RSS after 200 page switches: $(rss) KiB (before: $before KiB)"
echo "ring drawings in all: $(tail -n1 "$log" | awk '{ print $5 }')"

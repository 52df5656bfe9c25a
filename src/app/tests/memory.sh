#!/usr/bin/env bash
# Memory of the running application: resident, proportional, private and anonymous (kB) after
# start-up and after show/hide cycles of the overlay, under its own Xvfb with the software
# renderer. Usage: memory.sh <application> [cycles]
set -u
program=$1
cycles=${2:-100}
# Not a CTest test: its own limit for the helpers' waits.
export AMBERVANE_TEST_TIMEOUT=${AMBERVANE_TEST_TIMEOUT:-1800}
. "$(dirname "$0")/../../kit/testing/xvfb.sh"
use_work_folder app
figures() {
  awk -v what="$1" '
    /^Rss:/ {rss=$2} /^Pss:/ {pss=$2} /^Private_Clean:/ {pc=$2} /^Private_Dirty:/ {pd=$2}
    /^Anonymous:/ {anon=$2}
    END {printf "%-22s resident %6.1f MB  proportional %6.1f MB  private %6.1f MB  anonymous %6.1f MB\n",
         what, rss/1024, pss/1024, (pc+pd)/1024, anon/1024}' "/proc/$app/smaps_rollup"
}
start_xvfb "$work" || { echo "memory: Xvfb did not start" >&2; exit 1; }
export DISPLAY=$display LIBGL_ALWAYS_SOFTWARE=1
env -u DBUS_SESSION_BUS_ADDRESS XDG_RUNTIME_DIR= AMBERVANE_DATA_DIR="$work/data" \
  "$program" >/dev/null 2>"$work/err" &
app=$!
status=$(wait_for_window '^Ambervane status$')
[ -n "$status" ] || { echo "memory: no status item" >&2; cat "$work/err" >&2; exit 1; }
sleep 2
figures "after start-up"
eval "$(xdo getwindowgeometry --shell "$status")"
for _ in $(seq "$cycles"); do
  click_at $(( X + 13 )) $(( Y + 11 ))
  [ -n "$(wait_for_window '^Ambervane$' 200)" ] || { echo "memory: overlay not shown" >&2; exit 1; }
  click_at $(( X + 13 )) $(( Y + 11 ))
  wait_window_gone '^Ambervane$' 200 || { echo "memory: overlay not hidden" >&2; exit 1; }
  sleep 0.32
done
sleep 1
figures "after $cycles show/hide"
awk '/(r-xp|rw-p|r--p).*\// {print $6}' "/proc/$app/maps" | sort -u >"$work/libs"
echo "largest mappings by resident size:"
awk '/^[0-9a-f]+-[0-9a-f]+ / {name=$6; if (name=="") name="[anon]"} /^Rss:/ {rss[name]+=$2}
     END {for (n in rss) printf "%8.1f MB  %s\n", rss[n]/1024, n}' "/proc/$app/smaps" |
  sort -rn | head -12

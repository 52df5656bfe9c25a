#!/usr/bin/env bash
# End to end, as a desktop session meets the application, under its own Xvfb: the session's
# signals end a run as Quit does, a second start leaves the first alone and writes nothing, a
# lock file left by a killed run blocks nothing, the hidden overlay draws no frame while idle,
# and start-up problems reach standard error when nobody else can see them.
# Usage: desktop.sh <application>
set -u
program=$1
. "$(dirname "$0")/../../kit/testing/xvfb.sh"
work=$(mktemp -d)
data="$work/data"
logs="$data/Logs"
xvfb=""
app=""
finish() {
  [ -n "$app" ] && kill -9 "$app" 2>/dev/null && wait "$app" 2>/dev/null
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
  rm -rf "$work"
}
trap finish EXIT
test_name="desktop"
show_logs() {
  echo "--- application errors"; cat "$work/err" 2>/dev/null
  echo "--- journal"; grep -hv $'\ttrace\t' "$logs"/*.log 2>/dev/null
}

# Without a display the toolkit's failure reaches standard error as well as the journal, and
# the status is 0.
bounded 60 env -u DISPLAY -u WAYLAND_DISPLAY AMBERVANE_DATA_DIR="$work/headless" "$program" \
  >/dev/null 2>"$work/headless.err"
rc=$?
[ "$rc" = 0 ] || fail "without a display: exit status $rc, not 0"
grep -q '^ambervane: window: ' "$work/headless.err" || fail "without a display: nothing on stderr"
grep -q 'window: ' "$work"/headless/Logs/ambervane-*.log || fail "without a display: no journal line"

start_xvfb "$work" || fail "Xvfb did not start"
export DISPLAY=$display
unset DBUS_SESSION_BUS_ADDRESS
export XDG_RUNTIME_DIR=

# start [env assignments...]: starts the application in the background (pid in $app) and waits
# for its status item.
start() {
  # A background job of a script starts with SIGINT ignored, which the application keeps.
  env --default-signal "$@" "$program" >/dev/null 2>"$work/err" &
  app=$!
  status=$(wait_for_window '^Ambervane status$')
  [ -n "$status" ] || fail "status item did not appear"
}
# The newest session event file.
session() { ls -t "$logs"/session-*.jsonl 2>/dev/null | head -n1; }

# A data folder that cannot be made (under a regular file): the application still starts, and
# with nowhere to keep its journal the one "no data folder" line goes to standard error.
: >"$work/plain"
start AMBERVANE_DATA_DIR="$work/plain/data"
pause 0.5
kill -0 "$app" 2>/dev/null || fail "unusable data folder: the application ended"
kill -TERM "$app"
wait_ended "$app" || fail "unusable data folder: SIGTERM did not end the application"
wait "$app"
rc=$?
app=""
[ "$rc" = 0 ] || fail "unusable data folder: exit status $rc after SIGTERM"
lines=$(grep -c 'no data folder: ' "$work/err")
[ "$lines" = 1 ] || fail "unusable data folder: $lines \"no data folder\" lines on stderr, not 1"

# Each of the session's signals ends the run as Quit does: status 0, the exit event last in the
# run's event file and its daily log, the running marker gone, and the journal says which signal.
for sig in TERM INT HUP; do
  start AMBERVANE_DATA_DIR="$data"
  pause 0.3
  kill -s "$sig" "$app"
  wait_ended "$app" || fail "SIG$sig did not end the application"
  wait "$app"
  rc=$?
  app=""
  [ "$rc" = 0 ] || fail "SIG$sig: exit status $rc, not 0"
  file=$(session)
  [ -n "$file" ] || fail "SIG$sig: no session event file"
  tail -n1 "$file" | grep -q '"k":"exit"' || fail "SIG$sig: no exit event at the end of $file"
  [ "$(grep -c '"k":"exit"' "$file")" = 1 ] || fail "SIG$sig: more than one exit event"
  tail -n1 "$logs"/ambervane-*.log | grep -q $'\texit\t' ||
    fail "SIG$sig: the daily log does not end with the exit line"
  [ ! -e "$logs/running" ] || fail "SIG$sig: the running marker stayed"
  grep -q "quit on signal SIG$sig" "$logs"/ambervane-*.log || fail "SIG$sig: not in the journal"
  rm -f "$logs"/session-*.jsonl
done

# A second start while one runs: one line on stderr, status 0 at once, not a byte written, and
# the first keeps its status item.
start AMBERVANE_DATA_DIR="$data" AMBERVANE_LOG=trace
first=$app
# The first one's own writes come first: its first update check records itself in update.json
# about a second after start.
checked() { grep -q 'update check' "$logs"/ambervane-*.log 2>/dev/null; }
wait_until "the first update check in the journal" 10 checked
pause 0.5
# The first one's journal may grow meanwhile: of the logs folder only the names count, and the
# daily log must hold no second start.
listing() {
  find "$data" -not -path "$logs/*" -printf '%p %s %T@\n' | sort
  find "$logs" -printf '%p\n' | sort
}
starts() { cat "$logs"/ambervane-*.log | grep -c $'\tstart\t'; }
# The first one settles: two looks a second apart find the same folder.
before=$(listing)
settled() {
  pause 1
  now=$(listing)
  [ "$now" = "$before" ] && return 0
  before=$now
  return 1
}
wait_until "the data folder to settle" 30 settled
started_before=$(starts)
started=$(date +%s%N)
bounded 60 env AMBERVANE_DATA_DIR="$data" "$program" >/dev/null 2>"$work/second"
rc=$?
took=$(( ($(date +%s%N) - started) / 1000000 ))
[ "$rc" = 0 ] || fail "second start: exit status $rc, not 0"
# It ends at once (about 0.2 s on a quiet machine), never waiting for the first: 10 s is the
# bound, stretched for slow builds.
[ "$took" -lt $((10000 * test_slowdown)) ] || fail "second start took $took ms"
[ "$(wc -l <"$work/second")" = 1 ] || fail "second start: not one line on stderr: $(cat "$work/second")"
grep -q "already running.*process $first" "$work/second" || fail "second start: $(cat "$work/second")"
after=$(listing)
[ "$after" = "$before" ] ||
  fail "second start wrote into the data folder: $(diff <(echo "$before") <(echo "$after"))"
[ "$(starts)" = "$started_before" ] || fail "second start opened the journal"
kill -0 "$first" 2>/dev/null || fail "the first process ended"
[ -n "$(wait_for_window '^Ambervane status$' 20)" ] || fail "the first lost its status item"

# Idle, the hidden overlay draws no frame: the host's frame lines stay as they are for 4 s, and
# again after a show and a hide.
frames() { cat "$logs"/ambervane-*.log | grep -c $'\ttrace\tframe '; }
# A late event of a slow start (a reading, a check) may still draw a frame: one of up to three
# windows of 4 s must pass without one. A redraw that never stops fails all three.
idle_check() {
  pause 0.6
  local n drawn=""
  for _ in 1 2 3; do
    n=$(frames)
    sleep 4
    [ "$(frames)" = "$n" ] && return 0
    drawn="$drawn $(( $(frames) - n ))"
  done
  fail "$1: frames drawn while hidden and idle, in each of three 4 s windows:$drawn"
}
[ "$(frames)" -ge 1 ] || fail "no frame line at the trace level"
idle_check "after start-up"
eval "$(xdo getwindowgeometry --shell "$status")"
shown=$(frames)
click_at $(( X + 13 )) $(( Y + 11 ))
[ -n "$(wait_for_window '^Ambervane$')" ] || fail "overlay not shown after a click"
pause 0.3
[ "$(frames)" -gt "$shown" ] || fail "showing the overlay drew no frame"
click_at $(( X + 13 )) $(( Y + 11 ))
wait_window_gone '^Ambervane$' || fail "a second click did not hide the overlay"
idle_check "after a show and a hide"
grep -q $'\ttrace\tstatus item frame ' "$logs"/ambervane-*.log || fail "no status item frame line"

# Killed outright, the run leaves its lock file and marker behind; neither blocks the next start.
kill -9 "$first"
wait "$first" 2>/dev/null
app=""
[ -e "$data/ambervane.lock" ] || fail "no lock file in the data folder"
[ -e "$logs/running" ] || fail "a killed run left no running marker"
start AMBERVANE_DATA_DIR="$data"
kill -TERM "$app"
wait_ended "$app" || fail "after a killed run: SIGTERM did not end the application"
wait "$app"
rc=$?
app=""
[ "$rc" = 0 ] || fail "after a killed run: exit status $rc, not 0"
echo "desktop: ok"

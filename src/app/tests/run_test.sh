#!/usr/bin/env bash
# End to end of ./run as a user meets it, without a display: it starts a virtual display of its
# own on a number nobody uses (also when another Xvfb runs), says so and where the settings and
# logs are, and a Ctrl-C quits the application and stops that display.
# Usage: run_test.sh <path of ./run>
set -u
run=$1
. "$(dirname "$0")/../../kit/testing/xvfb.sh"
use_work_folder runner
test_name="run test"
show_logs() { echo "--- ./run's standard error"; cat "$work/err" 2>/dev/null; }

# Another Xvfb already holds a display; ./run must leave it alone.
start_xvfb "$work" || fail "Xvfb did not start"
taken=$display

# As in a terminal: ./run leads a process group of its own, with SIGINT not ignored (a
# background job of a script ignores it).
setsid env --default-signal=INT -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS \
  -u AMBERVANE_DATA_DIR HOME="$work/home" "$run" >"$work/out" 2>"$work/err" &
runner=$!
# The build is normally done already; allow for one.
running() {
  grep -q '^run: Ambervane runs' "$work/err" && return 0
  kill -0 "$runner" 2>/dev/null || fail "./run ended before the application ran"
  return 1
}
wait_until "./run to say that the application runs" 600 running
grep -q '^run: Ambervane runs' "$work/err" || fail "no line saying that the application runs"
line=$(grep '^run: no display here' "$work/err") || fail "no line about the virtual display"
case $line in *"nothing of it is visible"*) ;; *) fail "the display line does not say that nothing is visible" ;; esac
used=$(echo "$line" | sed -n 's/.*(Xvfb \(:[0-9]*\)).*/\1/p')
[ -n "$used" ] || fail "the display line names no display"
[ "$used" != "$taken" ] || fail "./run took the display $taken another Xvfb holds"
if DISPLAY=$taken xdo search --name 'Ambervane' >/dev/null 2>&1; then
  fail "the application opened a window on the other Xvfb"
fi
DISPLAY=$used xdo search --onlyvisible --name '^Ambervane status$' >/dev/null 2>&1 ||
  fail "no status item on $used"
runs=$(grep '^run: Ambervane runs' "$work/err")
case $runs in
  *"settings in $work/home/.local/share/ambervane"*"logs in $work/home/.local/state/ambervane/logs"*"Ctrl-C"*) ;;
  *) fail "the running line does not say where settings and logs are and how to stop: $runs" ;;
esac

# Ctrl-C reaches the whole foreground group: the application quits (its exit event written),
# ./run ends with 0 and its display goes.
kill -INT -- "-$runner"
wait_ended "$runner" || fail "./run still runs after Ctrl-C"
wait "$runner"
rc=$?
runner=""
[ "$rc" = 0 ] || fail "./run ended with $rc, not 0"
session=$(ls -t "$work"/home/.local/state/ambervane/logs/session-*.jsonl | head -n1)
tail -n1 "$session" | grep -q '"k":"exit"' || fail "no exit event: the application did not quit"
if DISPLAY=$used xdo getdisplaygeometry >/dev/null 2>&1; then
  fail "the virtual display $used still runs"
fi
kill -0 "$xvfb" 2>/dev/null || fail "the other Xvfb was stopped"
echo "run test: ok"

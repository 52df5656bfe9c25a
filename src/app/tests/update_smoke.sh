#!/usr/bin/env bash
# End to end: the shipped program's update thread reaches a fake release site (through
# HTTPS_PROXY and SSL_CERT_FILE, as it would reach the real one through a proxy). Its first check
# writes update.json; a newer release writes update-offer.json and starts a "--update" child.
# Usage: update_smoke.sh <application> <fake release site> <update site host>
set -u
program=$1
site=$2
host=$3
. "$(dirname "$0")/../../kit/testing/xvfb.sh"
work=$(mktemp -d)
xvfb=""
app=""
fake=""
finish() {
  if [ -n "$app" ]; then
    for child in $(pgrep -P "$app" 2>/dev/null); do kill "$child" 2>/dev/null; done
    kill "$app" 2>/dev/null && wait "$app" 2>/dev/null
  fi
  [ -n "$fake" ] && kill "$fake" 2>/dev/null && wait "$fake" 2>/dev/null
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
  rm -rf "$work"
}
trap finish EXIT
test_name="update smoke"
show_logs() {
  echo "--- application errors"; cat "$work/err" 2>/dev/null
  echo "--- journal"; cat "$work"/data*/Logs/*.log 2>/dev/null
  echo "--- requests"; cat "$work"/site*/requests 2>/dev/null
}
wait_file() {  # wait_file <path>: up to 15 s (stretched)
  wait_until "a file $1" 15 test -s "$1"
}
start_site() {  # start_site <folder> <version | none>
  mkdir -p "$1"
  "$site" "$1" "$host" "$2" &
  fake=$!
  wait_file "$1/proxy" || fail "the fake release site did not start"
}
stop() {
  stop_child "$app"
  app=""
  stop_child "$fake"
  fake=""
}
run_app() {  # run_app <site folder> <data folder>
  env -u DBUS_SESSION_BUS_ADDRESS -u NO_PROXY -u no_proxy -u https_proxy -u ALL_PROXY -u all_proxy \
    XDG_RUNTIME_DIR= AMBERVANE_DATA_DIR="$2" HTTPS_PROXY="$(cat "$1/proxy")" \
    SSL_CERT_FILE="$1/ca.pem" "$program" >"$work/out" 2>"$work/err" &
  app=$!
}

start_xvfb "$work" || fail "Xvfb did not start"
export DISPLAY=$display

# Nothing newer: the first check writes the record and leaves no offer.
start_site "$work/site1" none
run_app "$work/site1" "$work/data1"
wait_file "$work/data1/update.json" || fail "no update.json after the first check"
grep -q '^{"lastCheck":[0-9.e]*,"skipped":null}$' "$work/data1/update.json" ||
  fail "update.json holds $(cat "$work/data1/update.json")"
asked() { grep -qx '/ambervane/downloads/latest-macos.json' "$work/site1/requests" 2>/dev/null; }
wait_until "the manifest's request" 15 asked || fail "the manifest was not asked for"
pause 0.5
[ ! -e "$work/data1/update-offer.json" ] || fail "an offer without a newer release"
stop

# A newer release: the offer is written and a "--update" child starts.
start_site "$work/site2" 99.0.0
run_app "$work/site2" "$work/data2"
wait_file "$work/data2/update-offer.json" || fail "no update-offer.json for a newer release"
grep -q '"version":"99.0.0"' "$work/data2/update-offer.json" || fail "the offer names another version"
child_started() { pgrep -P "$app" -f -- '--update' >/dev/null 2>&1 || grep -q 'update window' "$work/err"; }
wait_until "a --update child" 15 child_started || fail "no --update child was started"
grep -q 'update: 99.0.0 is available' "$work"/data2/Logs/ambervane-*.log ||
  fail "the offer was not logged"
kill -0 "$app" 2>/dev/null || fail "the application ended"
echo "update smoke: ok"

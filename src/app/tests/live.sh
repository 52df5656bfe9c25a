#!/usr/bin/env bash
# End to end with both readers live: a private session bus with a keyring holding a Claude
# sign-in, the fake Claude service reached through its proxy, the fake Codex app-server, and the
# application under its own Xvfb. The status item must turn from the stale mark to rings in
# Claude's colours, day.json must hold both records, the journal the reading lines and no error; a
# click on the status item must bring a new Codex read; and once the application has ended, no
# fake app-server may remain. The two screenshots are kept in the artefact folder.
# Usage: live.sh <application> <live helper> <fake codex> <artefact folder>
# With LIVE_MEASURE=1 it also reports the idle CPU and memory over 60 s after both readings.
. "$(dirname "$0")/../../kit/testing/bus.sh"
set -u
program=$1
helper=$2
fake=$3
artefacts=$4
for tool in Xvfb xdotool import convert dbus-daemon dbus-send gnome-keyring-daemon; do
  command -v "$tool" >/dev/null 2>&1 || { echo "skipped: $tool is missing"; exit 77; }
done
. "$(dirname "$0")/../../kit/testing/xvfb.sh"

work=$(mktemp -d)
data="$work/data"
bus_pid="" keyring_pid="" claude_pid="" xvfb="" app=""
finish() {
  [ -n "$app" ] && kill "$app" 2>/dev/null && wait "$app" 2>/dev/null
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
  exec 7>&- 2>/dev/null
  [ -n "$claude_pid" ] && kill "$claude_pid" 2>/dev/null && wait "$claude_pid" 2>/dev/null
  [ -n "$keyring_pid" ] && kill "$keyring_pid" 2>/dev/null && wait "$keyring_pid" 2>/dev/null
  [ -n "$bus_pid" ] && kill "$bus_pid" 2>/dev/null && wait "$bus_pid" 2>/dev/null
  rm -rf "$work"
}
trap finish EXIT
test_name="app live"
show_logs() {
  echo "--- journal"; cat "$data"/Logs/*.log 2>/dev/null
  echo "--- fake codex"; cat "$work/codex.log" 2>/dev/null
}

export HOME="$work/home"
export XDG_DATA_HOME="$HOME/.local/share" XDG_CONFIG_HOME="$HOME/.config"
export XDG_CACHE_HOME="$HOME/.cache" XDG_RUNTIME_DIR="$work/run"
unset WAYLAND_DISPLAY GNOME_KEYRING_CONTROL SSH_AUTH_SOCK HTTPS_PROXY https_proxy ALL_PROXY \
  all_proxy NO_PROXY no_proxy 2>/dev/null || true
mkdir -p "$HOME" "$data" && mkdir -m 700 "$XDG_RUNTIME_DIR"
export USER=ambervane-live

# The private session bus, with nothing it could start, and the keyring daemon on it.
start_private_bus "$work" || fail "the bus did not start"
od -An -N24 -tx1 /dev/urandom | tr -d ' \n' |
  gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
keyring_pid=$!
keyring_up() {
  bounded 10 dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
    grep -q 'boolean true'
}
wait_until "the keyring daemon on the bus" 10 keyring_up || fail "the keyring daemon did not start"

# The sign-in item: a token valid for a day, with its plan, so no refresh and no profile request.
expires=$(( ($(date +%s) + 86400) * 1000 ))
printf '{"claudeAiOauth":{"accessToken":"live-access","expiresAt":%s,"rateLimitTier":"default_claude_max_5x","refreshToken":"live-refresh","scopes":["user:inference","user:profile"]}}' \
  "$expires" | "$helper" seed "$USER" || fail "the sign-in item was not stored"

# The fake Claude service answers after 4 s, so the first icon can be seen stale.
mkfifo "$work/claude.in"
"$helper" claude 30 55 4000 "$work/claude.count" <"$work/claude.in" >"$work/claude.env" &
claude_pid=$!
exec 7>"$work/claude.in"
claude_up() { [ "$(wc -l <"$work/claude.env")" -ge 2 ]; }
wait_until "the fake Claude service's address" 10 claude_up
while IFS='=' read -r name value; do
  case "$name" in HTTPS_PROXY | SSL_CERT_FILE) export "$name=$value" ;; esac
done <"$work/claude.env"
[ -n "${HTTPS_PROXY:-}" ] || fail "the fake Claude service did not start"

start_xvfb "$work" || fail "Xvfb did not start"
export DISPLAY=$display

AMBERVANE_DATA_DIR="$data" AMBERVANE_LOG=debug AMBERVANE_CODEX="$fake" \
  FAKE_CODEX_LOG="$work/codex.log" FAKE_CODEX_DELAY=4 FAKE_CODEX_WEEK=40 FAKE_CODEX_SESSION=12 \
  "$program" >"$work/out" 2>"$work/err" &
app=$!

status=$(wait_for_window '^Ambervane status$' 600)
[ -n "$status" ] || fail "status item did not appear"
eval "$(xdo getwindowgeometry --shell "$status")"

# Pixels of the status item within 40 of a colour in each channel.
near() {  # near <image> <r> <g> <b>
  convert "$1" -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage -depth 8 txt:- |
    awk -F'[(),]+' -v r="$2" -v g="$3" -v b="$4" '
      function d(a, c) { return a > c ? a - c : c - a }
      NR > 1 && d($3, r) <= 40 && d($4, g) <= 40 && d($5, b) <= 40 { n++ }
      END { print n + 0 }'
}
claude_pixels() { echo $(( $(near "$1" 229 103 62) + $(near "$1" 245 166 35) )); }

pause 0.5
import -window root "$work/before.png" || fail "screenshot failed"
cp "$work/before.png" "$artefacts/app_live_before.png" 2>/dev/null
[ "$(claude_pixels "$work/before.png")" = 0 ] || fail "the first icon is not the stale mark"

# Both readings arrive; day.json gets both records.
both() {
  [ -f "$data/day.json" ] && grep -q '"claude": {' "$data/day.json" &&
    grep -q '"codex": {' "$data/day.json"
}
wait_until "both records in day.json" 30 both || fail "day.json does not hold both records"
rings() {
  import -window root "$work/after.png" || fail "screenshot failed"
  [ "$(claude_pixels "$work/after.png")" -ge 20 ] || { sleep 0.2; return 1; }
}
rings_shown=""
wait_until "rings in Claude's colours" 15 rings && rings_shown=1
cp "$work/after.png" "$artefacts/app_live_after.png" 2>/dev/null
[ -n "$rings_shown" ] || fail "the status item shows no rings in Claude's colours"

log=$(cat "$data"/Logs/ambervane-*.log)
grep -q 'claude: session 30 %, week 55 %, today ' <<<"$log" || fail "no Claude reading line"
grep -q 'codex: Week 40 %, session Some(12.0) % (Some("plus"))' <<<"$log" ||
  fail "no Codex reading line"
grep -q "codex: starting $fake app-server" <<<"$log" || fail "no Codex start line"
# No errors; the one expected warning says that no notification server runs on this bus.
if grep -P '\terror\t' <<<"$log" || grep -P '\twarn\t' <<<"$log" | grep -v 'notifications allowed: false'
then
  fail "the journal has problems"
fi

# A click on the status item shows the popover and wakes the Codex reader.
reads() { grep -c 'account/rateLimits/read' "$work/codex.log"; }
before=$(reads)
click_at $((X + 13)) $((Y + 11))
woke() { [ "$(reads)" -gt "$before" ]; }
wait_until "a new Codex read" 10 woke || fail "a click brought no new Codex read"

if [ "${LIVE_MEASURE:-}" = 1 ]; then
  xdo key Escape
  sleep 2
  ticks() { awk '{ print $14 + $15 }' "/proc/$app/stat"; }
  t0=$(ticks)
  sleep 60
  t1=$(ticks)
  hz=$(getconf CLK_TCK)
  echo "measure: cpu over 60 s: $(awk -v a="$t0" -v b="$t1" -v hz="$hz" \
    'BEGIN { printf "%.3f %%", (b - a) / hz / 60 * 100 }') of one core"
  echo "measure: $(grep VmRSS "/proc/$app/status")"
  echo "measure: $(grep VmHWM "/proc/$app/status")"
fi

# Once the application has ended, no fake app-server remains.
kill "$app"
wait_ended "$app" || fail "the application did not end on SIGTERM"
wait "$app" 2>/dev/null
app=""
pause 0.5
for pid in $(awk '$1 == "start" { print $2 }' "$work/codex.log"); do
  if [ -e "/proc/$pid" ] && ! grep -q '^State:.*Z' "/proc/$pid/status" 2>/dev/null; then
    fail "the fake app-server $pid outlived the application"
  fi
done
echo "app live: ok"

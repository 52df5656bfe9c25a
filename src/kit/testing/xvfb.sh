# Sourced by the GUI test scripts: a private Xvfb, bounded waits and xdotool calls, and the
# work folder's clean-up.
#
# Every wait here is bounded twice: by its own limit, stretched by AMBERVANE_TEST_SLOWDOWN (the
# sanitizer build runs several times slower), and by what is left of AMBERVANE_TEST_TIMEOUT, the
# test's own limit in CTest, so that a script gives up and says what it waited for before CTest
# kills it. A wait that gives up says so on standard error.

# The factor on every limit and pause: a whole number, 1 when unset or not a number.
test_slowdown=${AMBERVANE_TEST_SLOWDOWN:-1}
case $test_slowdown in '' | *[!0-9]* | 0) test_slowdown=1 ;; esac
# The script's own limit (s) and its start, and the margin kept for reporting and clean-up.
test_timeout=${AMBERVANE_TEST_TIMEOUT:-300}
case $test_timeout in '' | *[!0-9]* | 0) test_timeout=300 ;; esac
test_started_ms=$((${EPOCHREALTIME//[!0-9]/} / 1000))
test_margin_ms=10000
test_name=${test_name:-$(basename "$0" .sh)}
# The script's standard error as it started: what a wait or a call that gave up says goes there
# even when the call's own errors are thrown away.
exec {test_stderr}>&2

# The helpers below compute in the shell itself, without a subshell or a program: on a busy
# machine each fork costs a noticeable part of a 50 ms poll. Their results go to variables
# named _xv_*.
# _xv_now: sets _xv_now to the milliseconds since the epoch.
_xv_now() { _xv_now=$((${EPOCHREALTIME//[!0-9]/} / 1000)); }
# _xv_ms_of <seconds>: sets _xv_ms to the whole milliseconds of a decimal number of seconds
# ("0.05", "2", "1.5").
_xv_ms_of() {
  local whole=${1%%.*} frac=000
  [[ $1 == *.* ]] && frac="${1#*.}000"
  _xv_ms=$((10#${whole:-0} * 1000 + 10#${frac:0:3}))
}
# _xv_seconds_of <milliseconds>: sets _xv_s to the decimal form that sleep and timeout read.
_xv_seconds_of() { printf -v _xv_s '%d.%03d' $(($1 / 1000)) $(($1 % 1000)); }
# _xv_limit_of <seconds>: sets _xv_limit to that limit in milliseconds, stretched by the slowdown
# and no more than what is left of the script's limit less the margin (0 when that is spent), and
# _xv_cut to 1 when it had to be cut short.
_xv_limit_of() {
  _xv_ms_of "$1"
  _xv_now
  local want=$((_xv_ms * test_slowdown))
  local left=$((test_started_ms + test_timeout * 1000 - test_margin_ms - _xv_now))
  ((left > 0)) || left=0
  _xv_cut=0
  if ((want > left)); then
    _xv_limit=$left
    _xv_cut=1
  else
    _xv_limit=$want
  fi
}

# pause <seconds>: sleeps that long, stretched by the slowdown (for a program to settle: a frame
# drawn, a debounce passed), never past the script's limit.
pause() {
  _xv_limit_of "$1"
  _xv_seconds_of "$_xv_limit"
  sleep "$_xv_s"
}

# wait_until <what> <seconds> <command...>: runs the command every 50 ms until it succeeds
# (status 0) or the limit passes (status 1, with "gave up waiting for <what>" on stderr).
wait_until() {
  local wait_what=$1 wait_limit wait_deadline wait_note=""
  _xv_limit_of "$2"
  wait_limit=$_xv_limit
  ((_xv_cut)) && wait_note=" (cut short: the test's limit of $test_timeout s is nearly spent)"
  shift 2
  _xv_now
  wait_deadline=$((_xv_now + wait_limit))
  while :; do
    "$@" && return 0
    _xv_now
    ((_xv_now < wait_deadline)) || break
    sleep 0.05
  done
  _xv_seconds_of "$wait_limit"
  echo "$test_name: gave up waiting for $wait_what after $_xv_s s$wait_note" >&"$test_stderr"
  return 1
}

# process_ended <pid>: true once the process is gone (or a zombie nobody reaps).
process_ended() {
  kill -0 "$1" 2>/dev/null || return 0
  local stat
  { read -r stat <"/proc/$1/stat"; } 2>/dev/null || return 0
  stat=${stat##*) }
  [ "${stat%% *}" = Z ]
}

# bounded <seconds> <command...>: runs the command, ended after that long (stretched) with a line
# on stderr that names it (status 124, or 137 when it had to be killed); its own status otherwise.
bounded() {
  _xv_limit_of "$1"
  shift
  # (timeout 0 would mean no limit at all.)
  ((_xv_limit >= 1000)) || _xv_limit=1000
  _xv_seconds_of "$_xv_limit"
  local limit=$_xv_s rc=0
  timeout -k 5 "$limit" "$@" || rc=$?
  if [ "$rc" = 124 ] || [ "$rc" = 137 ]; then
    echo "$test_name: $* did not end within $limit s" >&"$test_stderr"
  fi
  return "$rc"
}

# xdo <xdotool arguments...>: xdotool, bounded to 10 s (stretched). Every script calls xdotool
# through it.
xdo() { bounded 10 xdotool "$@"; }

# key_into <window> <key>: presses and releases the key in the window. xdotool sends a key to the
# focused window through XTEST, whose key state the server keeps, and decides again for the
# release: when the press ended or hid the window, the release goes to that window as an event
# instead, and the key stays down in the server, repeating into whatever takes the focus next
# (a program started later too: the display never resets). So the key is released through
# XTEST as well, which does nothing to a key that is up.
key_into() {
  xdo key --window "$1" "$2"
  local rc=$?
  xdo keyup "$2" >/dev/null 2>&1
  return "$rc"
}

# point_at <x> <y>: moves the pointer to (x, y) on the screen and waits until it is there. The
# pointer first goes to a point next to it (unless it is already there), since a waited move to
# the point the pointer is on would wait for a move that never comes.
point_at() {
  local X="" Y="" SCREEN WINDOW
  eval "$(xdo getmouselocation --shell)" || return 1
  local away_y=$(($2 > 0 ? $2 - 1 : $2 + 1))
  if [ "$X,$Y" != "$1,$away_y" ]; then xdo mousemove --sync "$1" "$away_y" || return 1; fi
  xdo mousemove --sync "$1" "$2"
}

# click_at <x> <y> [button]: the pointer to (x, y) on the screen, then a click (button 1 unless
# told).
click_at() { point_at "$1" "$2" && xdo click "${3:-1}"; }

# start_xvfb <folder>: starts a private Xvfb on a display it picks itself (-displayfd), so tests
# running side by side never race for a display number. Sets xvfb (its pid) and display (":N");
# returns 1 when it does not come up within 15 s (stretched). A display that names itself but
# takes no client (a number just given up by a neighbour's server that is still going) is
# replaced by a new server, three times at most. The server never resets (-noreset): by default
# it resets when its last client leaves, and a client that connects meanwhile (the application
# just after the check's client, or a second start after the first ended) may be refused.
start_xvfb() {
  local attempt
  for attempt in 1 2 3; do
    _start_xvfb_once "$1" || return 1
    DISPLAY=$display xdo getdisplaygeometry >/dev/null 2>&1 && return 0
    echo "${test_name:-test}: the virtual display $display takes no client: a new one" >&2
    stop_child "$xvfb"
    xvfb=""
  done
  return 1
}
_start_xvfb_once() {
  local dir=$1
  : >"$dir/xvfb.display"
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$dir/xvfb.display" \
    >"$dir/xvfb.log" 2>&1 &
  xvfb=$!
  xvfb_up() { [ -s "$dir/xvfb.display" ] || ! kill -0 "$xvfb" 2>/dev/null; }
  wait_until "Xvfb to name its display" 15 xvfb_up
  if [ ! -s "$dir/xvfb.display" ]; then
    stop_child "$xvfb"
    xvfb=""
    return 1
  fi
  display=":$(head -n1 "$dir/xvfb.display" | tr -dc 0-9)"
}

# first_window <name pattern>: prints the first visible window whose name matches; false when
# there is none.
first_window() {
  local ids
  ids=$(xdo search --onlyvisible --name "$1" 2>/dev/null)
  [ -n "$ids" ] && echo "${ids%%$'\n'*}"
}

# wait_for_window <name pattern> [tries]: prints the first visible window whose name matches, as
# soon as one is there; prints nothing (and says so on stderr) when none came within the tries'
# time (50 ms each, 1200 unless told; stretched).
wait_for_window() {
  local tries=${2:-1200} id=""
  window_there() {
    id=$(xdo search --onlyvisible --name "$1" 2>/dev/null)
    id=${id%%$'\n'*}
    [ -n "$id" ]
  }
  _xv_seconds_of $((tries * 50))
  wait_until "a window named '$1'" "$_xv_s" window_there "$1"
  echo "$id"
}

# wait_window_gone <name pattern> [tries]: returns 0 once no visible window matches, 1 (and a line
# on stderr) when one still does after the tries' time (50 ms each, 600 unless told; stretched).
wait_window_gone() {
  local tries=${2:-600}
  window_gone() { ! xdo search --onlyvisible --name "$1" >/dev/null 2>&1; }
  _xv_seconds_of $((tries * 50))
  wait_until "the window named '$1' to go" "$_xv_s" window_gone "$1"
}

# wait_ended <pid> [seconds]: returns 0 once the process has ended (10 s unless told, stretched)
# and, with a display set, once the display holds no window of it. A busy server drops the
# windows of a client that went away only when it reads the end of its connection; until then a
# search by name finds them, and a program started next would be taken for the one that ended.
wait_ended() {
  wait_until "process $1 to end" "${2:-10}" process_ended "$1" || return 1
  [ -n "${DISPLAY:-}" ] || return 0
  wait_until "the windows of process $1 to go" 10 windows_gone "$1"
}
# windows_gone <pid>: true when the display holds no window of the process (_NET_WM_PID), or
# cannot be reached.
windows_gone() { ! xdo search --pid "$1" >/dev/null 2>&1; }

# stop_child <pid>: ends a background child (SIGTERM, SIGKILL when it is still there after 10 s,
# stretched) and reaps it; nothing when the pid is empty.
stop_child() {
  [ -n "$1" ] && kill "$1" 2>/dev/null || return 0
  wait_ended "$1" || kill -9 "$1" 2>/dev/null
  wait "$1" 2>/dev/null
}

# use_work_folder [pid variable]...: makes the private folder $work and empties xvfb and each
# variable named. On exit the children they hold are stopped in the order named, then Xvfb, and
# the folder is removed.
use_work_folder() {
  work=$(mktemp -d)
  xvfb=""
  stop_on_exit=("$@")
  local v
  for v in "$@"; do printf -v "$v" '%s' ""; done
  trap end_work_folder EXIT
}
end_work_folder() {
  local v
  for v in "${stop_on_exit[@]}"; do stop_child "${!v}"; done
  stop_child "$xvfb"
  rm -rf "$work"
}

# fail <text>: "$test_name: <text>" on standard error, then whatever the script's show_logs
# prints (when it defines one), and exit status 1.
fail() {
  echo "$test_name: $*" >&2
  if declare -F show_logs >/dev/null; then show_logs >&2; fi
  exit 1
}

#!/bin/sh
# The system vault against a real Secret Service: a private session bus (no activatable
# services) and a keyring daemon unlocked with a throw-away password, both in a temporary home
# folder, both stopped at the end. Exit 77 (skipped) when the tools are missing.
. "$(dirname "$0")/../../testing/bus.sh"
set -eu

live=$1
for tool in dbus-daemon dbus-send gnome-keyring-daemon timeout od; do
  command -v "$tool" >/dev/null 2>&1 || { echo "skipped: $tool is missing"; exit 77; }
done

tmp=$(mktemp -d)
# The limits below are stretched by the tests' slowdown factor.
slowdown=${AMBERVANE_TEST_SLOWDOWN:-1}
bus_pid=
keyring_pid=
stop() {
  [ -n "$keyring_pid" ] && kill "$keyring_pid" 2>/dev/null || true
  [ -n "$bus_pid" ] && kill "$bus_pid" 2>/dev/null || true
  [ -n "$keyring_pid" ] && wait "$keyring_pid" 2>/dev/null || true
  [ -n "$bus_pid" ] && wait "$bus_pid" 2>/dev/null || true
  rm -rf "$tmp"
}
trap stop EXIT INT TERM

export HOME="$tmp/home"
export XDG_DATA_HOME="$HOME/.local/share" XDG_CONFIG_HOME="$HOME/.config"
export XDG_CACHE_HOME="$HOME/.cache" XDG_RUNTIME_DIR="$tmp/run"
unset DISPLAY WAYLAND_DISPLAY GNOME_KEYRING_CONTROL SSH_AUTH_SOCK 2>/dev/null || true
mkdir -p "$HOME" && mkdir -m 700 "$XDG_RUNTIME_DIR"

random() { od -An -N24 -tx1 /dev/urandom | tr -d ' \n'; }
failures=0
expect() {  # expect WANT GOT WHAT
  # A call that did not end stops the script: each further one would wait as long.
  [ ! -e "$tmp/timed-out" ] || { cat "$tmp/timed-out"; exit 1; }
  if [ "$1" = "$2" ]; then
    echo "ok: $3"
  else
    echo "FAILED: $3: wanted \"$1\", got \"$2\""
    failures=$((failures + 1))
  fi
}
limit=$((30 * slowdown))
# bounded COMMAND...: the command, ended after the limit, which is noted for expect.
bounded() {
  rc=0
  timeout "$limit" "$@" || rc=$?
  [ "$rc" != 124 ] || echo "FAILED: $* did not end within $limit s" >"$tmp/timed-out"
  return "$rc"
}
run() { bounded "$live" "$@" </dev/null; }
feed() { value=$1; shift; printf '%s' "$value" | bounded "$live" "$@"; }

# No bus at all.
expect Locked "$(DBUS_SESSION_BUS_ADDRESS="unix:path=$tmp/no-bus" run get-absent a)" \
  "without a session bus"

# A bus with no Secret Service on it (and nothing it could start).
start_private_bus "$tmp" || { echo "FAILED: the bus did not start"; exit 1; }
expect Locked "$(run get-absent a)" "without a Secret Service"

# The keyring daemon, unlocked with a throw-away password.
password=$(random)
printf '%s' "$password" | gnome-keyring-daemon --foreground --unlock --components=secrets \
  >/dev/null 2>&1 &
keyring_pid=$!
owner=
for _ in $(seq $((200 * slowdown))); do
  owner=$(timeout "$limit" dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
    grep -o 'boolean true' || true)
  [ -n "$owner" ] && break
  sleep 0.05
done
[ -n "$owner" ] ||
  { echo "FAILED: the keyring daemon was not on the bus within $((10 * slowdown)) s"; exit 1; }

first=$(random)
second=$(random)
expect absent "$(run get-absent account)" "no item yet"
expect ok "$(run delete account)" "deleting a missing item"
expect ok "$(feed "$first" set account)" "store"
expect match "$(feed "$first" get account)" "read back"
expect ok "$(feed "$second" set account)" "replace"
expect match "$(feed "$second" get account)" "read the replacement"
expect 1 "$(run count account)" "one item after replacing"
expect absent "$(run get-absent other)" "another account"

# Nothing in the clear under the home folder, where the keyring keeps its file.
ls "$XDG_DATA_HOME"/keyrings/*.keyring >/dev/null 2>&1 || expect yes no "the keyring file exists"
for secret in "$first" "$second" "$password"; do
  if grep -r -a -q -F "$secret" "$HOME"; then
    expect absent present "a secret in the clear under the home folder"
  fi
done

expect ok "$(run raw-set bytes)" "store bytes that are not text"
expect 'Invalid("the keychain item is not UTF-8 text")' "$(feed x get bytes)" "read them"

expect ok "$(run delete account)" "delete"
expect absent "$(run get-absent account)" "gone after deleting"
expect 0 "$(run count account)" "no item left"

# A locked collection: the unlock prompt cannot be shown here, so every use is Locked.
timeout "$limit" dbus-send --session --print-reply --dest=org.freedesktop.secrets /org/freedesktop/secrets \
  org.freedesktop.Secret.Service.Lock \
  array:objpath:/org/freedesktop/secrets/collection/login >/dev/null
expect Locked "$(feed "$first" set account)" "store into a locked collection"
expect Locked "$(feed x get bytes)" "read a locked item"

[ ! -e "$tmp/timed-out" ] || { cat "$tmp/timed-out"; exit 1; }
[ "$failures" -eq 0 ]

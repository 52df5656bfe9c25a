#!/bin/sh
# The fake Claude service as a program: it prints its proxy port and authority file, answers the
# service's hosts through its proxy with the scripted sequence, refuses any other host's
# certificate check, and lists what it received when it is stopped.
set -u
program="$1" api="$2" signin="$3" token="$4"
command -v curl > /dev/null 2>&1 || { echo "curl is missing"; exit 77; }
work=$(mktemp -d)
trap 'kill "$pid" 2> /dev/null; rm -rf "$work"' EXIT

"$program" --answer /api/oauth/usage 401 '' --answer /api/oauth/usage 200 '{"seven_day":{}}' \
  > "$work/out" 2> "$work/err" &
pid=$!
# 5 s, stretched by the tests' slowdown factor.
for _ in $(seq $((50 * ${AMBERVANE_TEST_SLOWDOWN:-1}))); do
  grep -q '^ca ' "$work/out" 2> /dev/null && break
  sleep 0.1
done
port=$(awk '$1 == "port" {print $2}' "$work/out")
ca=$(awk '$1 == "ca" {print $2}' "$work/out")
[ -n "$port" ] && [ -s "$ca" ] || { echo "no port or authority printed"; cat "$work/out"; exit 1; }

fetch() {
  curl -s --max-time $((30 * ${AMBERVANE_TEST_SLOWDOWN:-1})) -o "$work/body" -w '%{http_code}' --proxy "http://127.0.0.1:$port" --cacert "$ca" "$@"
}
fail=0
expect() {
  if [ "$1" != "$2" ]; then echo "expected $2, got $1 ($3)"; fail=1; fi
}
expect "$(fetch https://$api/api/oauth/usage)" 401 "first usage"
expect "$(fetch https://$api/api/oauth/usage)" 200 "second usage"
expect "$(fetch https://$api/api/oauth/usage)" 200 "the last answer repeats"
expect "$(fetch -X POST -d '{}' https://$token/v1/oauth/token)" 200 "token"
grep -q '"access_token"' "$work/body" || { echo "token answer without a token"; fail=1; }
expect "$(fetch https://$signin/unknown)" 404 "a path without answers"
expect "$(fetch https://example.org/)" 000 "a host the authority does not name"

kill -TERM "$pid"
wait "$pid"
expect "$(grep -c "^seen GET $api/api/oauth/usage\$" "$work/out")" 3 "recorded usage"
expect "$(grep -c "^seen POST $token/v1/oauth/token\$" "$work/out")" 1 "recorded token"
[ ! -e "$ca" ] || { echo "the authority file outlived the service"; fail=1; }
exit $fail

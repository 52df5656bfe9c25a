#!/usr/bin/env bash
# A stand-in for the Codex tool's app-server: reads one JSON request a line on standard input,
# answers on standard output, writes coloured log lines on standard error, and exits at the end of
# its input. Like the real one, it sends notifications nobody asked for and may answer with a
# stale id before the right answer.
#
# Environment:
#   FAKE_CODEX_MODE  what it does (default "normal"):
#     normal      answers everything; limits from FAKE_CODEX_WEEK / _SESSION / _PLAN
#     silent      reads, never answers
#     exit        exits at once
#     refuse-init refuses initialize
#     utf8        after initialize, prints a line that is not UTF-8
#     long        after initialize, prints one line longer than 8 MiB
#     signed-out  refuses the limits ("sign in first"), account/read answers a null account
#     refused     refuses the limits, account/read answers an account
#     notify      like normal, and after each limits answer says the limits were updated, once
#     crash-once  like normal, but the first run exits right after its first limits answer
#     bad-account refuses the limits, then refuses account/read too
#   FAKE_CODEX_LOG    file that gets "start <pid>" and every line received
#   FAKE_CODEX_STATE  folder for what lasts across runs (crash-once)
#   FAKE_CODEX_WEEK, FAKE_CODEX_SESSION, FAKE_CODEX_RESET, FAKE_CODEX_PLAN  the limits answered
#   FAKE_CODEX_DELAY  seconds to wait before the first limits answer
set -u
mode=${FAKE_CODEX_MODE:-normal}
log=${FAKE_CODEX_LOG:-/dev/null}
state=${FAKE_CODEX_STATE:-}
week=${FAKE_CODEX_WEEK:-40}
session=${FAKE_CODEX_SESSION:-12}
reset=${FAKE_CODEX_RESET:-$(($(date +%s) + 86400))}
plan=${FAKE_CODEX_PLAN:-plus}

echo "start $$ ${1:-}" >>"$log"
say() { printf '%s\n' "$1"; }
chatter() { printf '\033[2m%s\033[0m \033[32mINFO\033[0m %s\n' "$(date +%T)" "$1" >&2; }

[ "$mode" = exit ] && exit 0

first_run=1
if [ -n "$state" ]; then
  if [ -e "$state/ran" ]; then first_run=0; else : >"$state/ran"; fi
fi

limits() {  # limits <id>
  say '{"id":'"$1"',"result":{"rateLimits":{"primary":{"usedPercent":'"$session"',"windowDurationMins":300,"resetsAt":'"$((reset - 3600))"'},"secondary":{"usedPercent":'"$week"',"windowDurationMins":10080,"resetsAt":'"$reset"'},"planType":"'"$plan"'"}}}'
}

notified=0
while IFS= read -r line; do
  printf '%s\n' "$line" >>"$log"
  chatter "received a message"
  id=""
  method=""
  [[ $line =~ \"id\":([0-9]+) ]] && id=${BASH_REMATCH[1]}
  [[ $line =~ \"method\":\"([^\"]*)\" ]] && method=${BASH_REMATCH[1]}
  [ "$mode" = silent ] && continue
  case "$method" in
    initialize)
      if [ "$mode" = refuse-init ]; then
        say '{"id":'"$id"',"error":{"code":-32600,"message":"unsupported client"}}'
        continue
      fi
      say '{"method":"codex/event/session_configured","params":{"x":1}}'
      say '{"id":'"$id"',"result":{"userAgent":"fake/0.0"}}'
      case "$mode" in
        utf8) printf '{"method":"x","params":"\xff\xfe"}\n' ;;
        long) head -c 9000000 /dev/zero | tr '\0' 'a'; printf '\n' ;;
      esac
      ;;
    initialized) ;;
    account/rateLimits/read)
      case "$mode" in
        signed-out | refused | bad-account)
          say '{"id":'"$id"',"error":{"code":-32600,"message":"sign in first: no account is signed in"}}'
          ;;
        *)
          if [ -n "${FAKE_CODEX_DELAY:-}" ]; then
            sleep "$FAKE_CODEX_DELAY"
            FAKE_CODEX_DELAY=""
          fi
          say 'not json at all'
          say '{"id":'"$((id - 1))"',"result":{"stale":true}}'
          limits "$id"
          if [ "$mode" = notify ] && [ "$notified" = 0 ]; then
            notified=1
            say '{"method":"account/rateLimits/updated","params":{}}'
          fi
          if [ "$mode" = crash-once ] && [ "$first_run" = 1 ]; then
            chatter "crashing"
            exit 3
          fi
          ;;
      esac
      ;;
    account/read)
      case "$mode" in
        signed-out) say '{"id":'"$id"',"result":{"account":null,"requiresOpenaiAuth":true}}' ;;
        bad-account) say '{"id":'"$id"',"error":{"message":"account store locked"}}' ;;
        *) say '{"id":'"$id"',"result":{"account":{"type":"chatgpt","email":"a@b.c"}}}' ;;
      esac
      ;;
    *)
      [ -n "$id" ] && say '{"id":'"$id"',"error":{"code":-32601,"message":"unknown method"}}'
      ;;
  esac
done
chatter "end of input"
exit 0

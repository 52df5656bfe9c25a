/*
 * Keeps the swap script as one fixed text that launch writes to swap.sh and swap_command runs with
 * five arguments. Its first wait allows 600 tries of 0.1 s (about a minute) for the pid to end
 * before exiting 1. Its second wait allows 100 tries (about 10 s) for processes under the bundle's
 * Contents/MacOS.
 */
#include "install/install.h"

namespace tessary_install {

namespace {

// A fixed text: the values arrive as the script's arguments, always quoted where they are used.
constexpr std::string_view kSwapScript = R"script(#!/bin/sh
# usage: swap.sh <pid> <new.app> <bundle> <opener> <dir>
#
# Waits for the process <pid> to end, replaces the application bundle <bundle> by a copy of
# <new.app>, removes the update folder <dir> (this script included) and opens whatever bundle is
# then at <bundle>. When the copy or a move fails, the old bundle stays or is put back.
#
# The second wait is for the other processes of the old bundle: one that still runs when the
# new bundle is opened would take the open for itself, and the new application would not start.
pid=$1
new=$2
app=$3
opener=$4
dir=$5

tries=0
while kill -0 "$pid" 2>/dev/null; do
  tries=$((tries + 1))
  if [ "$tries" -gt 600 ]; then
    exit 1
  fi
  sleep 0.1
done

# The bundle's path is matched literally: every character a regular expression would read as an
# operator is escaped first.
pattern=$(printf '%s/Contents/MacOS/\n' "$app" | sed 's/[][\\.*^$(){}?+|]/\\&/g')
tries=0
while [ "$tries" -lt 100 ] && pgrep -f -- "$pattern" >/dev/null 2>&1; do
  tries=$((tries + 1))
  sleep 0.1
done

next="$app.new-$$"
old="$app.old-$$"
if ditto "$new" "$next" && mv "$app" "$old"; then
  if mv "$next" "$app"; then
    rm -rf "$old"
  else
    mv "$old" "$app"
  fi
fi
rm -rf "$next"
if [ -n "$dir" ]; then
  rm -rf "$dir"
fi
"$opener" "$app"
)script";

}  // namespace

// Returns a view of a constexpr literal, so the view stays valid for the whole run and every call
// gives the same bytes.
std::string_view swap_script() {
  return kSwapScript;
}

}  // namespace tessary_install

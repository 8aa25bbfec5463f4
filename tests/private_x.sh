#!/usr/bin/env bash
# Runs a command on a private X server and answers its exit status. The
# server picks its display number itself (-displayfd): two test runs at
# once, from two build folders, never share or fight over a server, which
# xvfb-run -a does not promise (it guesses a free number before it starts
# the server, and the second of two guesses alike finds no server). Only
# local connections: the server listens on no network port.
#
# The server never resets (-noreset). By default an X server starts over
# each time its last client leaves, and a client that connects meanwhile is
# turned away ("could not connect to display"): a test whose first client is
# the program while short-lived tools (xdotool, xwininfo) come and go would
# fail now and then, the more often the busier the machine.
# Usage: private_x.sh WIDTHxHEIGHTxDEPTH command [arguments...]
set -u
screen=$1
shift
dir=$(mktemp -d)
xpid=
cleanup() {
  if [[ -n "$xpid" ]]; then
    kill "$xpid" 2>/dev/null
    wait "$xpid" 2>/dev/null
  fi
  rm -rf "$dir"
}
trap cleanup EXIT
: >"$dir/display" # read below before the server may have opened it
Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp -noreset 3>"$dir/display" 2>"$dir/xvfb.log" &
xpid=$!
display=
for _ in $(seq 1 300); do
  display=$(tr -dc '0-9' <"$dir/display")
  [[ -n "$display" ]] && break
  kill -0 "$xpid" 2>/dev/null || break
  sleep 0.1
done
if [[ -z "$display" ]]; then
  echo "private_x.sh: the X server did not start:" >&2
  cat "$dir/xvfb.log" >&2
  exit 1
fi
export DISPLAY=:$display
unset XAUTHORITY
"$@"

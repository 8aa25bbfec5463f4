#!/usr/bin/env bash
# Clients come and go on the private X server (tests/private_x.sh) as the
# tools of an X test do: one leaves just as the next one connects. Every one
# of them must get through. A server that starts over whenever its last
# client leaves turns away one that arrives meanwhile.
# Usage (on the server): x11_clients_come_and_go.sh [rounds]
set -u
rounds=${1:-300}
refused=0
for _ in $(seq "$rounds"); do
  xwininfo -root > /dev/null 2>&1 &
  other=$!
  xwininfo -root > /dev/null 2>&1 || refused=$((refused + 1))
  wait "$other" || refused=$((refused + 1))
done
echo "$refused of $((2 * rounds)) connections to $DISPLAY were turned away"
[ "$refused" -eq 0 ]

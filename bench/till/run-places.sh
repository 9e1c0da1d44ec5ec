#!/usr/bin/env bash
# An operator session (a command, a pause, another command, with the window's 2 s waits) for pauses
# of 0.2 to 5 s, and then a fresh connect, through a flood of FLOOD (300) connections from as many
# loopback addresses that reconnect when dropped: first a flood that never sends a command, then one
# whose connections each have one command answered. quorral-till runs with its defaults.
# Usage: bench/till/run-places.sh [build folder] [quorral-till to measure, default the build's]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
till=${2:-$build/tools/till/quorral-till}
flood=${FLOOD:-300}
work=$(mktemp -d /tmp/quorral-places.XXXXXX)
till_pid=
cleanup() {
  if [ -n "$till_pid" ]; then kill "$till_pid" 2>/dev/null || true; wait "$till_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
for mode in silent answered; do
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  "$till" --root "$work" --port "$port" --no-discovery --quiet &
  till_pid=$!
  sleep 0.5
  "$build/bench/quorral_places_flood" "$port" "$flood" "$mode" 0.2 0.5 1 2 5
  kill "$till_pid"
  wait "$till_pid" 2>/dev/null || true
  till_pid=
done

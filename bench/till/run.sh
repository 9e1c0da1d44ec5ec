#!/usr/bin/env bash
# quorral-till under many clients: listings per second of a folder of ENTRIES (10,000) files with
# 50 clients against one client, each on a till process of its own, interleaved, medians of ROUNDS
# (3), SECONDS (5) a run; and the peak resident size of the till that served the 50 clients.
# Usage: bench/till/run.sh [build folder]. Settings: ENTRIES, CLIENTS (50), ROUNDS, SECONDS.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
entries=${ENTRIES:-10000}
clients=${CLIENTS:-50}
rounds=${ROUNDS:-3}
seconds=${SECONDS_PER_RUN:-5}
work=$(mktemp -d /tmp/quorral-till-bench.XXXXXX)
till_pid=
cleanup() {
  if [ -n "$till_pid" ]; then kill "$till_pid" 2>/dev/null || true; wait "$till_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/root"
python3 - "$work/root" "$entries" <<'PY'
import os, sys
root, entries = sys.argv[1], int(sys.argv[2])
for n in range(entries):
    with open(os.path.join(root, f"sale-{n:07d}.dat"), "wb") as out:
        out.write(b"x" * (n % 100))
PY

# Runs the load on a fresh till; prints listings per second and the till's peak RSS in KiB.
run() {
  local port
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  "$build/tools/till/quorral-till" --root "$work/root" --port "$port" --no-discovery --quiet &
  till_pid=$!
  sleep 0.5
  local rate
  rate=$("$build/bench/quorral_listing_load" "$port" "$1" "$seconds")
  local peak
  peak=$(awk '/VmHWM/ { print $2 }' "/proc/$till_pid/status")
  kill "$till_pid"
  wait "$till_pid" 2>/dev/null || true
  till_pid=
  echo "$rate $peak"
}

one=()
many=()
peaks=()
for ((round = 1; round <= rounds; round++)); do
  read -r rate _ < <(run 1)
  one+=("$rate")
  read -r rate peak < <(run "$clients")
  many+=("$rate")
  peaks+=("$peak")
  echo "round $round: 1 client ${one[-1]}/s, $clients clients ${many[-1]}/s (peak RSS $peak KiB), load $(cut -d' ' -f1 /proc/loadavg)"
done
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
m1=$(median "${one[@]}")
mn=$(median "${many[@]}")
echo "listings of $entries entries per second, median of $rounds: 1 client $m1, $clients clients $mn," \
  "ratio $(python3 -c "print(f'{$mn / $m1:.2f}')"); till peak RSS with $clients clients $(median "${peaks[@]}") KiB"

#!/usr/bin/env bash
# CLIENTS (50) separate `quorral-cli ls` processes, started at once with the CLI's default waits,
# listing a folder of ENTRIES (200,000) files on one quorral-till: how many succeed, the wall time
# until the last one ends, and the till's peak resident size (VmHWM).
# Usage: bench/till/listing-flood.sh [build folder]. Settings: ENTRIES, CLIENTS, FOLDER (an existing
# folder to serve instead of a made one; it is left as it is).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
entries=${ENTRIES:-200000}
clients=${CLIENTS:-50}
work=$(mktemp -d /tmp/quorral-listing-flood.XXXXXX)
till_pid=
cleanup() {
  if [ -n "$till_pid" ]; then kill "$till_pid" 2>/dev/null || true; wait "$till_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
folder=${FOLDER:-}
if [ -z "$folder" ]; then
  folder=$work/root
  mkdir -p "$folder"
  python3 - "$folder" "$entries" <<'PY'
import os, sys
root, entries = sys.argv[1], int(sys.argv[2])
for n in range(entries):
    with open(os.path.join(root, f"sale-{n:07d}.dat"), "wb") as out:
        out.write(b"x" * (n % 100))
PY
fi
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
"$build/tools/till/quorral-till" --root "$folder" --port "$port" --no-discovery --quiet &
till_pid=$!
for _ in $(seq 100); do
  "$build/tools/cli/quorral-cli" --host "127.0.0.1:$port" pwd >/dev/null 2>&1 && break
  sleep 0.1
done
start=$(date +%s.%N)
pids=()
for ((n = 0; n < clients; n++)); do
  (
    rc=0
    "$build/tools/cli/quorral-cli" --host "127.0.0.1:$port" --no-progress ls >"$work/out.$n" 2>"$work/err.$n" || rc=$?
    echo "$rc" >"$work/rc.$n"
    date +%s.%N >"$work/end.$n"
  ) &
  pids+=($!)
done
wait "${pids[@]}"
ok=0
last=$start
for ((n = 0; n < clients; n++)); do
  if [ "$(cat "$work/rc.$n")" = 0 ]; then ok=$((ok + 1)); fi
  end=$(cat "$work/end.$n")
  last=$(python3 -c "print(max($last, $end))")
done
peak=$(awk '/VmHWM/ { print $2 }' "/proc/$till_pid/status")
lines=$(wc -l <"$work/out.0")
echo "clients $clients: $ok succeeded; the last ended after $(python3 -c "print(f'{$last - $start:.1f}')") s;" \
  "till peak RSS $((peak / 1024)) MiB ($peak KiB); first client's output $lines lines"
if [ "$ok" != "$clients" ]; then
  echo "first failures:"; for ((n = 0; n < clients; n++)); do [ -s "$work/err.$n" ] && head -c 300 "$work/err.$n" && echo; done | sort | uniq -c | head -5
fi

#!/usr/bin/env bash
# The main window's event loop while it uploads one big file to quorral-till on loopback and
# downloads another (quorral_window_latency): how late a 10 ms timer fires and how long a posted
# event waits, against a goal of at most 100 ms once long operations keep the loop running.
#
#   bench/window/run.sh [BUILD_DIR]     BUILD_DIR holds bench/quorral_window_latency and
#                                       tools/till/quorral-till (default: build)
#
# Environment: SIZE_MB (1024), the size of each file. The files are base64 text of random bytes in
# lines of 76 (gzip leaves about 76% of it, so both sides compress and send nearly all of it).
# Scratch space: about 4 x SIZE_MB under /tmp, removed at the end. Exits with 1 when a transfer
# failed (the bench prints why instead of its figures); a missed goal is a figure, not a failure.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
size_mb=${SIZE_MB:-1024}
bench="$build/bench/quorral_window_latency"
till="$build/tools/till/quorral-till"
for program in "$bench" "$till"; do
    [[ -x $program ]] || { echo "missing $program: build quorral_window_latency and quorral-till first" >&2; exit 2; }
done

work=$(mktemp -d /tmp/quorral-window-bench.XXXXXX)
mkdir -p "$work/till" "$work/pc"
pids=()
till_pid=
cleanup() {
    # Only the till this script started, by its PID.
    if [[ -n $till_pid ]]; then
        kill "$till_pid" 2>/dev/null || true
        wait "$till_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

bytes=$((size_mb * 1024 * 1024))
make_file() {
    head -c $((bytes / 4 * 3)) /dev/urandom | base64 -w 76 >"$1"
    truncate -s "$bytes" "$1"
}
make_file "$work/pc/upload.txt"
make_file "$work/till/download.txt"

source "$(dirname "$0")/../tills.sh"
start_till "$till" "$work/till" "$work/till.log" --port 0
till_pid=${pids[0]}
port=$(till_port "$work/till.log")

echo "# $size_mb MiB each way, quorral-till on 127.0.0.1:$port, $(nproc) CPUs, load before $(cut -d' ' -f1 /proc/loadavg)"
status=0
QT_QPA_PLATFORM=offscreen "$bench" "$port" "$work/till" "$work/pc" upload.txt download.txt || status=$?
echo "# load after $(cut -d' ' -f1 /proc/loadavg)"
exit "$status"

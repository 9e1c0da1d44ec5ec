#!/usr/bin/env bash
# A fleet rollout with faults, then its resume: one file pushed to TILLS quorral-till processes on
# loopback with --report, first to a healthy fleet, then to one where SILENT tills accept the
# connection and never answer and REFUSING tills refuse the upload; then the faulty tills are
# mended (restarted as healthy tills on the same ports) and the rollout is resumed from its report.
# Prints each run's time, quorral-cli's CPU seconds and peak RSS and the report's lines, and checks
# that the resume touched only the tills that had failed and that every till ends with the file.
#
#   bench/cli/rollout.sh [BUILD_DIR]    BUILD_DIR holds tools/cli/quorral-cli and tools/till/quorral-till
#
# Environment: TILLS (1000), SILENT (50), REFUSING (50), SIZE_MB (1), JOBS (64).
set -euo pipefail

build=${1:-build}
tills=${TILLS:-1000}
silent=${SILENT:-50}
refusing=${REFUSING:-50}
size_mb=${SIZE_MB:-1}
jobs=${JOBS:-64}
cli="$build/tools/cli/quorral-cli"
till="$build/tools/till/quorral-till"
for program in "$cli" "$till"; do
    [[ -x $program ]] || { echo "missing $program: build quorral-cli and quorral-till first" >&2; exit 2; }
done
ulimit -n "$(ulimit -Hn)"

work=$(mktemp -d)
pids=()
silent_pid=""
cleanup() {
    end_tills "$silent_pid"
    rm -rf "$work"
}
trap cleanup EXIT
source "$(dirname "$0")/../tills.sh"

# A price list of printable lines, as gzip meets them on tills.
head -c $((size_mb * 1024 * 1024 / 4 * 3)) /dev/urandom | base64 -w 76 >"$work/prices.csv"
truncate -s $((size_mb * 1024 * 1024)) "$work/prices.csv"
for ((n = 0; n < tills; n++)); do
    start_till "$till" "$work/till-$n" "$work/till-$n.log" --port 0
done
ports=()
: >"$work/hosts.txt"
for ((n = 0; n < tills; n++)); do
    ports[n]=$(till_port "$work/till-$n.log")
    echo "127.0.0.1:${ports[n]}" >>"$work/hosts.txt"
done
# The faulty tills, spread over the list: the first SILENT of every 20th, then REFUSING.
faulty_silent=()
faulty_refusing=()
for ((n = 3; n < tills && ${#faulty_silent[@]} < silent; n += 20)); do faulty_silent+=("$n"); done
for ((n = 13; n < tills && ${#faulty_refusing[@]} < refusing; n += 20)); do faulty_refusing+=("$n"); done

# push NAME [OPTIONS...]: one run of quorral-cli; prints its exit status, seconds, CPU seconds and
# peak RSS in MB.
push() {
    local name=$1 status=0
    shift
    /usr/bin/time -f '%e %U %S %M' -o "$work/$name.time" \
        "$cli" --hosts "$work/hosts.txt" --jobs "$jobs" --no-progress "$@" put "$work/prices.csv" \
        >"$work/$name.out" 2>&1 || status=$?
    # time(1) puts "Command exited with non-zero status N" before the figures.
    awk -v status="$status" 'NF == 4 && $1 ~ /^[0-9.]+$/ { printf "%d %.2f %.2f %.1f\n", status, $1, $2 + $3, $4 / 1024 }' \
        "$work/$name.time"
}

check_all() {
    local n
    for ((n = 0; n < tills; n++)); do
        cmp -s "$work/prices.csv" "$work/till-$n/prices.csv" || { echo "till $n lacks the file" >&2; exit 1; }
    done
}

# restart N [OPTIONS...]: ends till N and starts it again on its port.
restart() {
    local n=$1
    shift
    kill "${pids[n]}"
    wait "${pids[n]}" 2>/dev/null || true
    pids[n]=""
    SLOT=$n start_till "$till" "$work/till-$n" "$work/till-$n.log" --port "${ports[n]}" "$@"
}

read -r status seconds cpu rss < <(push healthy --report "$work/healthy.jsonl")
[[ $status == 0 ]] || { echo "the healthy push failed:" >&2; tail "$work/healthy.out" >&2; exit 1; }
check_all
printf 'healthy:  %d tills, exit %d, %.2f s, %.2f CPU s, %.1f MB peak RSS, %d report lines\n' \
    "$tills" "$status" "$seconds" "$cpu" "$rss" "$(wc -l <"$work/healthy.jsonl")"
healthy_seconds=$seconds

# The faults: silent tills are one listener that accepts on their ports and never reads or answers;
# refusing tills take no upload larger than 16 bytes.
for n in "${faulty_silent[@]}"; do
    kill "${pids[n]}"
    wait "${pids[n]}" 2>/dev/null || true
    pids[n]=""
done
silent_ports=()
for n in "${faulty_silent[@]}"; do silent_ports+=("${ports[n]}"); done
python3 - "${silent_ports[@]}" <<'PY' &
import select, socket, sys
listeners = []
for port in sys.argv[1:]:
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", int(port)))
    listener.listen(16)
    listeners.append(listener)
held = []
while True:
    ready, _, _ = select.select(listeners, [], [])
    for listener in ready:
        held.append(listener.accept()[0])
PY
silent_pid=$!
for n in "${faulty_refusing[@]}"; do restart "$n" --max-upload 16; done
for n in "${faulty_refusing[@]}"; do till_port "$work/till-$n.log" >/dev/null; done
sleep 0.5 # the listener binds its ports
for ((n = 0; n < tills; n++)); do rm -f "$work/till-$n/prices.csv"; done

read -r status seconds cpu rss < <(push faulty --report "$work/rollout.jsonl")
[[ $status == 5 ]] || { echo "the faulty push ended with $status, not 5:" >&2; tail "$work/faulty.out" >&2; exit 1; }
printf 'faulty:   %d tills (%d silent, %d refusing), exit %d, %.2f s, %.2f CPU s, %.1f MB peak RSS, %d report lines\n' \
    "$tills" "${#faulty_silent[@]}" "${#faulty_refusing[@]}" "$status" "$seconds" "$cpu" "$rss" \
    "$(wc -l <"$work/rollout.jsonl")"
grep -o '"outcome":"[a-z-]*","message":"[^"]*"' "$work/rollout.jsonl" | grep -v '"ok"' | sed 's/[0-9]\{2,\}/N/g' |
    sort | uniq -c | sed 's/^/          /'
printf '          outcomes: %s\n' "$(grep -o '"outcome":"[a-z-]*"' "$work/rollout.jsonl" | sort | uniq -c | tr -s ' \n' ' ')"
printf '          the healthy run plus one after-upload wait (30 s + 0.1 s per MiB): %.2f s\n' \
    "$(echo "$healthy_seconds + 30 + 0.1 * $size_mb" | bc -l)"

# Mended: the listener goes, the faulty tills come back healthy on their ports.
kill "$silent_pid"
wait "$silent_pid" 2>/dev/null || true
silent_pid=""
for n in "${faulty_silent[@]}"; do
    SLOT=$n start_till "$till" "$work/till-$n" "$work/till-$n.log" --port "${ports[n]}"
done
for n in "${faulty_refusing[@]}"; do restart "$n"; done
for n in "${faulty_silent[@]}" "${faulty_refusing[@]}"; do
    for ((attempt = 0; attempt < 100; attempt++)); do
        grep -q ' port ' "$work/till-$n.log" && break
        sleep 0.05
    done
done
for ((n = 0; n < tills; n++)); do wc -c <"$work/till-$n.log"; done >"$work/logs-before.txt"

read -r status seconds cpu rss < <(push resumed --resume "$work/rollout.jsonl")
[[ $status == 0 ]] || { echo "the resume ended with $status:" >&2; tail "$work/resumed.out" >&2; exit 1; }
check_all
touched=0
n=0
while read -r before; do
    [[ $(wc -c <"$work/till-$n.log") == "$before" ]] || touched=$((touched + 1))
    n=$((n + 1))
done <"$work/logs-before.txt"
printf 'resumed:  exit %d, %.2f s, %.2f CPU s, %.1f MB peak RSS; tills that logged a command: %d; report lines now %d\n' \
    "$status" "$seconds" "$cpu" "$rss" "$touched" "$(wc -l <"$work/rollout.jsonl")"

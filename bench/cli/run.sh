#!/usr/bin/env bash
# Fleet push: one file to many simulated tills on loopback, with quorral-cli serving --jobs tills at
# once against the same pushes one till after another (--jobs 1), and against the floor of a push:
# compressing the file once with the gzip tool and sending its bytes 50 times over loopback to a
# listener that throws them away, all in the same run and interleaved. Prints the medians of REPEAT
# rounds and the ratios, and checks every till received the file intact.
#
#   bench/cli/run.sh [BUILD_DIR]        BUILD_DIR holds tools/cli/quorral-cli and tools/till/quorral-till
#
# Environment: TILLS (50), SIZE_MB (10), JOBS (16), REPEAT (3), DATA (text: a price list that gzip
# shrinks as it does real till files; random: incompressible bytes).
set -euo pipefail

build=${1:-build}
tills=${TILLS:-50}
size_mb=${SIZE_MB:-10}
jobs=${JOBS:-16}
repeat=${REPEAT:-3}
data=${DATA:-text}
cli="$build/tools/cli/quorral-cli"
till="$build/tools/till/quorral-till"
for program in "$cli" "$till"; do
    [[ -x $program ]] || { echo "missing $program: build quorral-cli and quorral-till first" >&2; exit 2; }
done

work=$(mktemp -d)
pids=()
cleanup() {
    end_tills
    rm -rf "$work"
}
trap cleanup EXIT

source "$(dirname "$0")/../tills.sh"
for ((n = 0; n < tills; n++)); do
    start_till "$till" "$work/till-$n" "$work/till-$n.log" --port 0
done
: >"$work/hosts.txt"
for ((n = 0; n < tills; n++)); do
    port=$(till_port "$work/till-$n.log")
    echo "127.0.0.1:$port" >>"$work/hosts.txt"
done

source_file="$work/prices.csv"
bytes=$((size_mb * 1024 * 1024))
if [[ $data == random ]]; then
    head -c "$bytes" /dev/urandom >"$source_file"
else
    awk -v bytes="$bytes" 'BEGIN {
        seed = 12345; total = 0
        while (total < bytes) {
            seed = (seed * 69069 + 1) % 4294967296
            line = sprintf("SKU%07d;Item %d, shelf %d;%d.%02d;%d;EUR\r\n", seed % 10000000, seed % 99991,
                           seed % 97, seed % 500, seed % 100, seed % 1000)
            printf "%s", line; total += length(line)
        }
    }' >"$source_file"
    truncate -s "$bytes" "$source_file"
fi
gzip_bytes=$(gzip -c "$source_file" | wc -c)

now() { date +%s.%N; }

# The CPU seconds (user and system) all the tills have used so far: on loopback their work of
# decoding and storing each copy shares the cores with the push, which the floor does not pay.
tills_cpu() {
    local pid ticks=0
    for pid in "${pids[@]}"; do
        ticks=$((ticks + $(awk '{ print $14 + $15 }' "/proc/$pid/stat")))
    done
    echo "$ticks / $(getconf CLK_TCK)" | bc -l
}

# One push to every till; prints the seconds it took, the CPU seconds quorral-cli used (user and
# system) and those the tills used, and checks what arrived.
push() {
    local jobs=$1
    for ((n = 0; n < tills; n++)); do rm -f "$work/till-$n/prices.csv"; done
    local start end tills_before
    tills_before=$(tills_cpu)
    start=$(now)
    /usr/bin/time -f '%U %S' -o "$work/cpu.txt" \
        "$cli" --hosts "$work/hosts.txt" --jobs "$jobs" --no-progress put "$source_file" >"$work/summary.txt" || {
        echo "the push with --jobs $jobs failed:" >&2
        cat "$work/summary.txt" >&2
        exit 1
    }
    end=$(now)
    for ((n = 0; n < tills; n++)); do
        cmp -s "$source_file" "$work/till-$n/prices.csv" || { echo "till $n got a different file" >&2; exit 1; }
    done
    echo "$(echo "$end - $start" | bc -l) $(awk '{ print $1 + $2 }' "$work/cpu.txt") $(echo "$(tills_cpu) - $tills_before" | bc -l)"
}

# The floor: the gzip tool once, then its bytes sent to a loopback listener once per till.
floor() {
    python3 - "$source_file" "$tills" <<'PY'
import socket, subprocess, sys, threading, time
source, tills = sys.argv[1], int(sys.argv[2])
listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(64)
def drain():
    while True:
        connection, _ = listener.accept()
        while connection.recv(1 << 16):
            pass
        connection.close()
threading.Thread(target=drain, daemon=True).start()
start = time.monotonic()
data = subprocess.run(["gzip", "-6", "-c", source], check=True, stdout=subprocess.PIPE).stdout
for _ in range(tills):
    with socket.create_connection(listener.getsockname()) as sender:
        sender.sendall(data)
        sender.shutdown(socket.SHUT_WR)
        sender.recv(1)
print(f"{time.monotonic() - start:.3f}")
PY
}

parallel_times=()
serial_times=()
floor_times=()
for ((round = 1; round <= repeat; round++)); do
    # Rotating the order keeps warm caches from favouring one side.
    if ((round % 2 == 1)); then
        read -r serial serial_cpu serial_tills < <(push 1)
        read -r parallel parallel_cpu parallel_tills < <(push "$jobs")
        reference=$(floor)
    else
        reference=$(floor)
        read -r parallel parallel_cpu parallel_tills < <(push "$jobs")
        read -r serial serial_cpu serial_tills < <(push 1)
    fi
    [[ -n $serial && -n $parallel && -n $reference ]] || exit 1
    printf 'round %d: --jobs %d %.2f s (CPU s: %.2f quorral-cli, %.2f tills), --jobs 1 %.2f s (%.2f, %.2f), floor %.2f s, load %s\n' \
        "$round" "$jobs" "$parallel" "$parallel_cpu" "$parallel_tills" "$serial" "$serial_cpu" "$serial_tills" \
        "$reference" "$(cut -d' ' -f1 /proc/loadavg)"
    parallel_times+=("$parallel")
    serial_times+=("$serial")
    floor_times+=("$reference")
done

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
mp=$(median "${parallel_times[@]}")
ms=$(median "${serial_times[@]}")
mf=$(median "${floor_times[@]}")
printf '\n%d tills on loopback, %d MB %s file (%d bytes of gzip data each), %d CPUs, median of %d\n' \
    "$tills" "$size_mb" "$data" "$gzip_bytes" "$(nproc)" "$repeat"
printf '  --jobs %-3d %8.2f s\n' "$jobs" "$mp"
printf '  --jobs 1   %8.2f s\n' "$ms"
printf '  floor      %8.2f s\n' "$mf"
printf '  --jobs %d against the floor %.2fx; --jobs 1 against --jobs %d %.2fx\n' "$jobs" \
    "$(echo "$mp / $mf" | bc -l)" "$jobs" "$(echo "$ms / $mp" | bc -l)"

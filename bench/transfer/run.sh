#!/usr/bin/env bash
# Transfers through quorral-till on loopback against the gzip tool and pigz on the same data in the
# same run, interleaved, medians of ROUNDS (3): an upload (the window's engine through
# quorral_transfer_driver, and quorral-cli put) against compressing the file (gzip -6, pigz -6 -p 2);
# a download against compressing it plus decompressing it (the till's work and then the PC's).
# Every transfer is compared byte for byte. Then the peak RSS of the PC side for a 1 GB random file
# each way, next to an idle driver. Usage: bench/transfer/run.sh [build folder].
# Scratch space: about 2.5 GB under $QUORRAL_BENCH_DIR. Settings: ROUNDS, SIZE_MB (100).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
work=${QUORRAL_BENCH_DIR:-$(mktemp -d /tmp/quorral-transfer-bench.XXXXXX)}
mkdir -p "$work/till" "$work/pc"
till_pid=
cleanup() {
  [ -n "$till_pid" ] && kill "$till_pid" 2>/dev/null && wait "$till_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
"$build/tools/till/quorral-till" --root "$work/till" --port "$port" --no-discovery --quiet &
till_pid=$!
sleep 0.5

python3 - "$work" "$build" "$port" "${ROUNDS:-3}" "${SIZE_MB:-100}" <<'PY'
import filecmp, os, random, statistics, subprocess, sys, time
work, build, port, rounds, size_mb = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5])
driver = os.path.join(build, "bench", "quorral_transfer_driver")
cli = os.path.join(build, "tools", "cli", "quorral-cli")
random.seed(7)
words = [bytes(random.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(random.randint(2, 9))) for _ in range(5000)]
with open(os.path.join(work, "text.bin"), "wb") as out:
    size = 0
    while size < size_mb * 1024 * 1024:
        line = b" ".join(random.choice(words) for _ in range(12)) + b";%d\n" % size
        out.write(line)
        size += len(line)
with open(os.path.join(work, "random.bin"), "wb") as out:
    out.write(os.urandom(size_mb * 1024 * 1024))

def timed(command, check=True):
    start = time.monotonic()
    done = subprocess.run(command, shell=True, check=check, stdout=subprocess.DEVNULL)
    return time.monotonic() - start if done.returncode == 0 else float("nan")

def same(a, b, what):
    if not filecmp.cmp(a, b, shallow=False):
        sys.exit(f"{what}: the bytes differ")

def load():
    return open("/proc/loadavg").read().split()[0]

for data in ("text", "random"):
    src = os.path.join(work, f"{data}.bin")
    till_copy = os.path.join(work, "till", f"{data}.bin")
    pc_copy = os.path.join(work, "pc", f"{data}.bin")
    gz = os.path.join(work, "ref.gz")
    t = {k: [] for k in ("up", "cli", "gzip_c", "pigz_c", "down", "gzip_cd", "pigz_cd")}
    for r in range(rounds):
        t["up"].append(timed(f"'{driver}' up {port} '{src}' {data}.bin"))
        same(src, till_copy, f"upload of {data}")
        t["gzip_c"].append(timed(f"gzip -6 -c '{src}' > '{gz}'"))
        # quorral-cli waits for the till's answer as long as the window does; a till that takes longer
        # to store the file makes it report a failure, counted here as a missing figure.
        t["cli"].append(timed(f"'{cli}' --host 127.0.0.1:{port} --no-progress put '{src}'", check=False))
        if t["cli"][-1] == t["cli"][-1]:
            same(src, till_copy, f"quorral-cli put of {data}")
        t["pigz_c"].append(timed(f"pigz -6 -p 2 -c '{src}' > '{gz}'"))
        t["down"].append(timed(f"'{driver}' down {port} '{pc_copy}' {data}.bin"))
        same(src, pc_copy, f"download of {data}")
        os.remove(pc_copy)
        t["gzip_cd"].append(timed(f"gzip -6 -c '{src}' > '{gz}' && gzip -dc '{gz}' > /dev/null"))
        t["pigz_cd"].append(timed(f"pigz -6 -p 2 -c '{src}' > '{gz}' && pigz -dc '{gz}' > /dev/null"))
        print(f"# {data} round {r + 1}: " + ", ".join(f"{k} {v[-1]:.2f}" for k, v in t.items()) + f"; load {load()}",
              flush=True)
    m = {k: statistics.median([x for x in v if x == x] or [float("nan")]) for k, v in t.items()}
    print(f"| upload, engine | {data} | {m['up']:.2f} | {m['gzip_c']:.2f} | {m['up'] / m['gzip_c']:.2f} | {m['pigz_c']:.2f} | {m['up'] / m['pigz_c']:.2f} |")
    print(f"| upload, quorral-cli | {data} | {m['cli']:.2f} | {m['gzip_c']:.2f} | {m['cli'] / m['gzip_c']:.2f} | {m['pigz_c']:.2f} | {m['cli'] / m['pigz_c']:.2f} |")
    print(f"| download, engine | {data} | {m['down']:.2f} | {m['gzip_cd']:.2f} | {m['down'] / m['gzip_cd']:.2f} | {m['pigz_cd']:.2f} | {m['down'] / m['pigz_cd']:.2f} |", flush=True)
    os.remove(till_copy)

PY

peak() { /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F': ' '/Maximum resident set size/ {print $2}'; }
head -c $((1024 * 1024 * 1024)) /dev/urandom >"$work/big.bin"
idle=$(peak "$build/bench/quorral_transfer_driver" idle "$port" "$work/big.bin")
up=$(peak "$build/bench/quorral_transfer_driver" up "$port" "$work/big.bin" big.bin)
down=$(peak "$build/bench/quorral_transfer_driver" down "$port" "$work/pc/big.bin" big.bin)
cmp -s "$work/big.bin" "$work/pc/big.bin" || { echo "1 GB download differs" >&2; exit 1; }
echo "peak RSS of the PC side, 1 GB random: idle $idle KiB, upload $up KiB, download $down KiB"

#!/usr/bin/env bash
# diff of one folder across a fleet: a 1,000-file folder (ten folders of 100 files) against TILLS
# quorral-till processes on loopback, each serving a copy with 10 differences seeded over the
# fleet (missing, extra, other kind, content of the same and of another size, nested). Prints the
# time, quorral-cli's CPU seconds and peak RSS of diff by names and with --content, and checks that
# --content finds exactly the 10, that sync --dry-run prints exactly what sync --verbose then
# sends, and that diff --content finds nothing afterwards.
#
#   bench/cli/diff.sh [BUILD_DIR]    BUILD_DIR holds tools/cli/quorral-cli and tools/till/quorral-till
#
# Environment: TILLS (200), JOBS (64).
set -euo pipefail

build=${1:-build}
tills=${TILLS:-200}
jobs=${JOBS:-64}
cli="$build/tools/cli/quorral-cli"
till="$build/tools/till/quorral-till"
for program in "$cli" "$till"; do
    [[ -x $program ]] || { echo "missing $program: build quorral-cli and quorral-till first" >&2; exit 2; }
done
((tills >= 200)) || { echo "the seeded differences need TILLS of 200 or more" >&2; exit 2; }
ulimit -n "$(ulimit -Hn)"

work=$(mktemp -d)
pids=()
cleanup() {
    end_tills
    rm -rf "$work"
}
trap cleanup EXIT
source "$(dirname "$0")/../tills.sh"

# The master copy: price lists of printable lines, about 1 KB each.
for ((folder = 0; folder < 10; folder++)); do
    mkdir -p "$work/local/Dept$folder"
    for ((file = 0; file < 100; file++)); do
        printf 'item;price\n%s\n' "$(head -c 700 /dev/urandom | base64 -w 76)" >"$work/local/Dept$folder/p$file.csv"
    done
done
for ((n = 0; n < tills; n++)); do
    cp -r "$work/local" "$work/till-$n"
done
# The 10 differences, 3 of them in content only.
rm "$work/till-5/Dept0/p1.csv"                                   # missing
echo extra >"$work/till-17/Dept1/extra.csv"                      # extra
rm "$work/till-42/Dept2/p2.csv" && mkdir "$work/till-42/Dept2/p2.csv" # other kind
rm "$work/till-63/Dept3/p99.csv"                                 # missing
mkdir "$work/till-88/Dept4/Old"                                  # extra folder
echo more >>"$work/till-101/Dept5/p5.csv"                        # content: another size
sed -i '2s/^./#/' "$work/till-130/Dept6/p6.csv"                  # content: same size
cmp -s "$work/local/Dept6/p6.csv" "$work/till-130/Dept6/p6.csv" && sed -i '2s/^./%/' "$work/till-130/Dept6/p6.csv"
mv "$work/till-150/Dept7/p7.csv" "$work/till-150/Dept7/P7.CSV"   # no difference: another case
rm "$work/till-150/Dept7/p8.csv"                                 # missing
: >"$work/till-171/Dept8/p9.csv"                                 # content: emptied
rm "$work/till-199/Dept9/p0.csv"                                 # missing
expected_names=7
expected_content=10

for ((n = 0; n < tills; n++)); do
    start_till "$till" "$work/till-$n" "$work/till-$n.log" --port 0
done
: >"$work/hosts.txt"
for ((n = 0; n < tills; n++)); do
    echo "127.0.0.1:$(till_port "$work/till-$n.log")" >>"$work/hosts.txt"
done

# run NAME COMMAND [OPTIONS...]: one run of quorral-cli; prints its exit status, seconds, CPU
# seconds and peak RSS in MB.
run() {
    local name=$1 status=0
    shift
    /usr/bin/time -f '%e %U %S %M' -o "$work/$name.time" \
        "$cli" --hosts "$work/hosts.txt" --jobs "$jobs" --no-progress "$@" >"$work/$name.out" 2>&1 || status=$?
    awk -v status="$status" 'NF == 4 && $1 ~ /^[0-9.]+$/ { printf "%d %.2f %.2f %.1f\n", status, $1, $2 + $3, $4 / 1024 }' \
        "$work/$name.time"
}
differences() {
    grep -o '"kind":"[a-z-]*"' "$work/$1.out" | wc -l
}

echo "tills: $tills, files: 1000 in 10 folders, jobs: $jobs"
echo "run                 exit  seconds  cli-cpu-s  peak-rss-mb  differences"
read -r status seconds cpu rss < <(run names --json diff "$work/local")
printf '%-18s  %4s  %7s  %9s  %11s  %11s\n' "diff" "$status" "$seconds" "$cpu" "$rss" "$(differences names)"
[[ $(differences names) == "$expected_names" ]] || { echo "diff found other than $expected_names" >&2; exit 1; }
read -r status seconds cpu rss < <(run content --json diff --content "$work/local")
printf '%-18s  %4s  %7s  %9s  %11s  %11s\n' "diff --content" "$status" "$seconds" "$cpu" "$rss" "$(differences content)"
[[ $(differences content) == "$expected_content" ]] || { echo "diff --content found other than $expected_content" >&2; exit 1; }

read -r status seconds cpu rss < <(run dry sync --content --delete --dry-run "$work/local")
printf '%-18s  %4s  %7s  %9s  %11s\n' "sync --dry-run" "$status" "$seconds" "$cpu" "$rss"
read -r status seconds cpu rss < <(run sent sync --content --delete --verbose "$work/local")
printf '%-18s  %4s  %7s  %9s  %11s\n' "sync --verbose" "$status" "$seconds" "$cpu" "$rss"
diff <(grep -v '^TILL\|^127\|tills match' "$work/dry.out") <(grep -v '^TILL\|^127\|tills match' "$work/sent.out") ||
    { echo "the dry run's plan is not what the sync sent" >&2; exit 1; }
echo "sync --dry-run printed exactly the $(grep -c -v '^==\|^CHANGEDIR\|^TILL\|^127\|tills match\|^$' "$work/sent.out") commands sync --verbose sent"
read -r status seconds cpu rss < <(run after --json diff --content "$work/local")
printf '%-18s  %4s  %7s  %9s  %11s  %11s\n' "diff --content" "$status" "$seconds" "$cpu" "$rss" "$(differences after)"
[[ $status == 0 && $(differences after) == 0 ]] || { echo "differences left after the sync" >&2; exit 1; }

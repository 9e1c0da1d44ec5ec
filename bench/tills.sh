# Sourced by the benches: quorral-till processes on loopback, each serving a folder of its own.
# The caller keeps their PIDs in the array `pids` and ends them with end_tills.

# start_till TILL ROOT LOG [OPTIONS...]: starts one till in the background; its PID goes to
# pids[SLOT] when SLOT is set, else to the end of pids.
start_till() {
    local till=$1 root=$2 log=$3
    shift 3
    mkdir -p "$root"
    "$till" --root "$root" --host 127.0.0.1 --no-discovery "$@" 2>"$log" &
    if [[ -n ${SLOT:-} ]]; then pids[SLOT]=$!; else pids+=($!); fi
}

# till_port LOG: the port the till that writes LOG listens on, once it says so (at most 5 s).
till_port() {
    local log=$1 port="" attempt
    for ((attempt = 0; attempt < 100; attempt++)); do
        port=$(grep -o ' port [0-9]*' "$log" | head -1 | tr -dc '0-9' || true)
        [[ -z $port ]] || break
        sleep 0.05
    done
    [[ -n $port ]] || { echo "the till logging to $log did not start:" >&2; cat "$log" >&2; return 1; }
    echo "$port"
}

# end_tills [PID...]: ends the processes in pids and those named, only those the bench started,
# each by its own PID, and waits for them.
end_tills() {
    local pid
    for pid in "${pids[@]}" "$@"; do [[ -z $pid ]] || kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}" "$@"; do [[ -z $pid ]] || wait "$pid" 2>/dev/null || true; done
}

#!/usr/bin/env bash
# The bash completion of quorral-cli: what it offers at each point of a command line, and that it
# knows every command and option the program's own --help lists, so the two cannot drift apart.
# Usage: completion.sh COMPLETION-SCRIPT QUORRAL-CLI
set -uo pipefail
completion=$1
cli=$2
# shellcheck source=/dev/null
source "$completion" || exit 1
failed=0

# Completes the line given as words, the last being the word under the cursor.
complete_line() {
  COMP_WORDS=("$@")
  COMP_CWORD=$(($# - 1))
  COMPREPLY=()
  _quorral_cli
  printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd ' '
}
expect() { # EXPECTED WORD...
  local expected=$1 got
  shift
  got=$(complete_line "$@")
  if [ "$got" != "$expected" ]; then
    echo "FAILED: '$*' completes to '$got', not '$expected'"
    failed=1
  fi
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
touch price-list.csv prices.txt tills.txt report-north.jsonl
printf '%s\n' '127.0.0.1:7001' '[north]  # the stores up north' '127.0.0.1:7002' '[::1]:7003' '[south]' '[::1]' >stores.txt

expect "mkdir mv" quorral-cli m
expect "mkdir mv" quorral-cli --host 10.0.0.5 --json m # option values are not commands
expect "--host --hosts" quorral-cli --ho
expect "--hosts" quorral-cli ls --hosts
expect "" quorral-cli --host "" # a host is the operator's to type
expect "tills.txt" quorral-cli --hosts ti
expect "price-list.csv prices.txt" quorral-cli put pri # the local file to send
expect "" quorral-cli put prices.txt pri               # the name on the till is not a local file
expect "" quorral-cli get pri                          # the file on the till is not a local file
expect "price-list.csv prices.txt" quorral-cli get sales.dat pri
expect "--listen-port" quorral-cli discover --l
expect "" quorral-cli discover --ho # no till options for discover
expect "rm rmdir" quorral-cli help r
expect "--timeout" quorral-cli info --ti
expect "report-north.jsonl" quorral-cli --report rep
expect "report-north.jsonl" quorral-cli put prices.txt --resume rep
expect "north south" quorral-cli --hosts stores.txt --group "" # sections, not the IPv6 tills
expect "south" quorral-cli --hosts stores.txt put prices.txt --group s
expect "" quorral-cli --group "" # no hosts file yet: no sections to offer
expect "" quorral-cli --shard ""
expect "--list-hosts" quorral-cli --hosts tills.txt ls --li
expect "mkdir mv" quorral-cli --run-id r1 --retries 2 --batch 10% m # their values are not commands
mkdir shop
expect "shop" quorral-cli sync sh        # the local folder
expect "" quorral-cli diff shop sh       # REMOTEDIR is the till's
expect "--delete --dry-run" quorral-cli sync --d
expect "" quorral-cli diff --d           # diff deletes nothing
expect "--verify" quorral-cli put --veri

# Everything --help offers is completed, and nothing --help does not offer.
help=$("$cli" --help)
commands=$(sed -n '/^Commands:/,/^$/p' <<<"$help" | awk 'NF && !/:$/ { print $1 }' | sort | paste -sd ' ')
expect "$commands" quorral-cli ""
help_options=$({
  echo "$help"
  for command in discover info; do "$cli" help "$command"; done
} | grep -o -- '--[a-z][a-z-]*' | sort -u | paste -sd ' ')
expect "$help_options" quorral-cli -
exit $failed

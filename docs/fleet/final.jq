# Where each till of a rollout stands: its last report line by start time, one object a line.
#   jq -nRc -f docs/fleet/final.jq rollout.jsonl                 # every run in the file
#   jq -nRc --arg run prices-0412 -f docs/fleet/final.jq *.jsonl  # one run, from any number of reports
# Lines are read as text first, so a line a killed runner left unfinished is skipped, not fatal.
($ARGS.named.run // "") as $run
| [inputs | fromjson? | objects | select($run == "" or .run == $run)]
| group_by(.till)[]
| max_by(.start)
| {till, outcome, sha256, size, attempt, start, message}

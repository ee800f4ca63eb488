#!/usr/bin/env bash
# Runs one stage of `make test` and notes its wall and CPU time in
# $ONDRIX_STAGE_TIMES; `timed_stage.sh --summary` prints the table of the
# stages run so far (`make test` does at its end, red or green).
#   timed_stage.sh <stage> <command> [arguments...]
#   timed_stage.sh --summary
set -uo pipefail
times_file=${ONDRIX_STAGE_TIMES:?names the file that collects the stage times}

summary() {
  [ -s "$times_file" ] || return 0
  awk 'BEGIN { printf "\n%-20s %9s %9s %9s  %s\n", "stage", "wall s", "user s", "sys s", "result" }
       { printf "%-20s %9.1f %9.1f %9.1f  %s\n", $1, $2, $3, $4, $5; wall += $2; user += $3; sys += $4 }
       END { printf "%-20s %9.1f %9.1f %9.1f  (CPU %.1f min)\n", "total", wall, user, sys, (user + sys) / 60 }' \
      "$times_file"
}

if [ "${1:-}" = "--summary" ]; then
  summary
  exit 0
fi

stage=$1
shift
start=$(date +%s.%N)
"$@"
status=$?
end=$(date +%s.%N)
# The children's user and system time, as bash's `times` reports them (in
# this shell: a pipe would ask a subshell, whose children are none).
cpu=$(mktemp)
times > "$cpu"
read -r user sys < <(tail -n 1 "$cpu" | awk '{
  split($1, u, "m"); split($2, s, "m"); sub("s", "", u[2]); sub("s", "", s[2]);
  print u[1] * 60 + u[2], s[1] * 60 + s[2] }')
rm -f "$cpu"
result=ok
[ "$status" -eq 0 ] || result="failed($status)"
mkdir -p "$(dirname "$times_file")"
echo "$stage $(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }') $user $sys $result" >> "$times_file"
exit "$status"

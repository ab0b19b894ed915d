#!/usr/bin/env bash
# nimbo-hdr info, info --json and ls over 10,000 lone headers in one folder (no image file beside
# any of them, so that each looks for one among the folder's names), against --table of the same
# files, which looks for none: a summary costs what the table costs, not a listing of the folder
# per file. Medians of several runs, alternating, with the files in the page cache.
# Usage: bench/info_bench.sh [RUNS] (after a build)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
count=10000
. bench/timing.sh

python3 bench/varied_headers.py "$data" "$count"
files=("$data"/*.hdr)
cat "${files[@]}" >/dev/null  # into the page cache

table=() info=() json=() ls=()
for _ in $(seq "$runs"); do
  table+=("$(seconds "$build"/cli/nimbo-hdr --table "${files[@]}")")
  info+=("$(seconds "$build"/cli/nimbo-hdr info "${files[@]}")")
  json+=("$(seconds "$build"/cli/nimbo-hdr info --json "${files[@]}")")
  ls+=("$(seconds "$build"/cli/nimbo-hdr ls "${files[@]}")")
done
t=$(printf '%s\n' "${table[@]}" | median)
echo "$count lone headers in one folder, median wall time of $runs runs each:"
printf '  nimbo-hdr --table          %8.3f s\n' "$t"
for name in info json ls; do
  declare -n times=$name
  m=$(printf '%s\n' "${times[@]}" | median)
  label=$([ "$name" = json ] && echo "info --json" || echo "$name")
  printf '  nimbo-hdr %-16s %8.3f s   / --table %6.2f\n' "$label" "$m" "$(ratio "$m" "$t")"
done

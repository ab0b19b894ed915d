#!/usr/bin/env bash
# nimbo-hdr --table -r over 10,000 varied headers with the page cache dropped before each run,
# against the floor of one thread (list the folder and sort the names as nimbo-hdr does, then
# open, read 348 bytes, close each file) and of many threads (the same reads on N threads, the
# best N); then the same warm, against the one-thread floor. Alternating, medians.
# Needs root (to drop the page cache). Usage: bench/cold_scan.sh [RUNS] (after a build)
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "$(id -u)" -ne 0 ]; then
  echo "cold_scan.sh drops the page cache, which needs root: skipped."
  exit 0
fi
runs=${1:-3}
count=10000
. bench/timing.sh
python3 bench/varied_headers.py "$data" "$count"
files=("$data"/*.hdr)  # for warming the page cache
tool=$build/cli/nimbo-hdr

cold_seconds() {  # seconds of one run with the page cache dropped first
  sync
  echo 3 >/proc/sys/vm/drop_caches
  seconds "$@"
}

declare -A cold
labels=("nimbo-hdr -j 1" "nimbo-hdr" "floor 1" "floor 4" "floor 16" "floor 64")
for _ in $(seq "$runs"); do
  cold["nimbo-hdr -j 1"]+="$(cold_seconds "$tool" -j 1 --table -r "$data") "
  cold["nimbo-hdr"]+="$(cold_seconds "$tool" --table -r "$data") "
  for n in 1 4 16 64; do
    cold["floor $n"]+="$(cold_seconds "$build"/bench/parallel_floor "$n" --list "$data") "
  done
done
echo "$count headers, page cache dropped before each run, median of $runs:"
best=""
for label in "${labels[@]}"; do
  m=$(tr ' ' '\n' <<<"${cold[$label]}" | grep . | median)
  printf '  %-22s %8.3f s\n' "$label" "$m"
  case $label in "floor 1") one=$m ;; "nimbo-hdr") tool_cold=$m ;; "nimbo-hdr -j 1") tool_j1=$m ;; esac
  if [[ $label == floor* && $label != "floor 1" ]] &&
     { [ -z "$best" ] || awk -v a="$m" -v b="$best" 'BEGIN {exit !(a < b)}'; }; then best=$m; fi
done
printf '  nimbo-hdr / best many-thread floor %6s\n' "$(ratio "$tool_cold" "$best")"
printf '  nimbo-hdr -j 1 / nimbo-hdr         %6s\n' "$(ratio "$tool_j1" "$tool_cold")"

warm_tool=() warm_floor=()
cat "${files[@]}" >/dev/null
for _ in $(seq $((runs * 3))); do
  warm_tool+=("$(seconds "$tool" --table -r "$data")")
  warm_floor+=("$(seconds "$build"/bench/parallel_floor 1 --list "$data")")
done
t=$(printf '%s\n' "${warm_tool[@]}" | median)
f=$(printf '%s\n' "${warm_floor[@]}" | median)
echo "warm (page cache filled), median of $((runs * 3)):"
printf '  nimbo-hdr --table -r   %8.3f s\n' "$t"
printf '  floor 1                %8.3f s\n' "$f"
printf '  nimbo-hdr / floor 1    %8s\n' "$(ratio "$t" "$f")"

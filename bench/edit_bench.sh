#!/usr/bin/env bash
# nimbo-hdr --set over 1,000 headers (each read, written to a temporary file, synced, renamed,
# its folder synced), one at a time and with the default reader threads, against the floor of
# the same system calls alone. Alternating, medians of several runs; each run writes a new
# value, so every file really is replaced. Usage: bench/edit_bench.sh [RUNS] (after a build;
# NIMBO_BUILD_DIR, default build). The folder is made under TMPDIR, whose file system decides
# what an fsync costs.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
build=${NIMBO_BUILD_DIR:-build}
count=1000
data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT
python3 bench/varied_headers.py "$data" "$count"
headers=("$data"/*.hdr)

. bench/timing.sh

one=() many=() floor=()
for run in $(seq "$runs"); do
  one+=("$(seconds "$build"/cli/nimbo-hdr -j 1 --set "hist.descrip=one $run" "${headers[@]}")")
  many+=("$(seconds "$build"/cli/nimbo-hdr --set "hist.descrip=many $run" "${headers[@]}")")
  floor+=("$(seconds "$build"/bench/edit_floor "${headers[@]}")")
done
o=$(printf '%s\n' "${one[@]}" | median)
m=$(printf '%s\n' "${many[@]}" | median)
f=$(printf '%s\n' "${floor[@]}" | median)
echo "$count headers edited, median wall time of $runs runs each:"
printf '  nimbo-hdr -j 1 --set               %8.3f s\n' "$o"
printf '  nimbo-hdr --set                    %8.3f s\n' "$m"
printf '  floor (read, temp, fsync, rename)  %8.3f s\n' "$f"
printf '  nimbo-hdr -j 1 / floor             %8.2f\n' "$(ratio "$o" "$f")"
printf '  nimbo-hdr / floor                  %8.2f\n' "$(ratio "$m" "$f")"

#!/usr/bin/env bash
# Replacing 1,000 headers one by one (read, temporary file, fsync, rename, folder fsync) with
# ReplaceFileHead, against the floor of the same system calls alone, alternating the two, medians
# of several runs. Usage: bench/edit_bench.sh [RUNS] (after a build; NIMBO_BUILD_DIR, default
# build). The folder is made under TMPDIR, whose file system decides what an fsync costs.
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

tool=() floor=()
for _ in $(seq "$runs"); do
  tool+=("$(seconds "$build"/bench/edit_driver "${headers[@]}")")
  floor+=("$(seconds "$build"/bench/edit_floor "${headers[@]}")")
done
t=$(printf '%s\n' "${tool[@]}" | median)
f=$(printf '%s\n' "${floor[@]}" | median)
echo "$count headers edited one by one, median wall time of $runs runs each:"
printf '  ReplaceFileHead                    %8.3f s\n' "$t"
printf '  floor (read, temp, fsync, rename)  %8.3f s\n' "$f"
printf '  ReplaceFileHead / floor            %8.2f\n' "$(ratio "$t" "$f")"

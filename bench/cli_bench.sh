#!/usr/bin/env bash
# nimbo-hdr --table over 10,000 varied headers (both byte orders, every datatype, singles from
# subnormal to the largest, NaN and infinities, char fields of every length), against the floor of plain system calls on the same
# files and against nifti_tool -disp_ana (Debian's nifti-bin), alternating the three, medians
# of several runs. Usage: bench/cli_bench.sh [RUNS] (after a build)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
count=10000
. bench/timing.sh

python3 bench/varied_headers.py "$data" "$count"
files=("$data"/*.hdr)


tool=() floor=() nifti=()
cat "${files[@]}" >/dev/null  # into the page cache
for _ in $(seq "$runs"); do
  tool+=("$(seconds "$build"/cli/nimbo-hdr --table "${files[@]}")")
  floor+=("$(seconds "$build"/bench/read_floor "${files[@]}")")
  nifti+=("$(seconds nifti_tool -disp_ana -infiles "${files[@]}")")
done
t=$(printf '%s\n' "${tool[@]}" | median)
f=$(printf '%s\n' "${floor[@]}" | median)
n=$(printf '%s\n' "${nifti[@]}" | median)
echo "$count headers, median wall time of $runs runs each:"
printf '  nimbo-hdr --table          %8.3f s\n' "$t"
printf '  floor (open/fstat/read)    %8.3f s\n' "$f"
printf '  nifti_tool -disp_ana       %8.3f s\n' "$n"
printf '  nimbo-hdr / floor          %8.2f\n' "$(awk -v a="$t" -v b="$f" 'BEGIN {print a / b}')"
printf '  nimbo-hdr / nifti_tool     %8.2f\n' "$(awk -v a="$t" -v b="$n" 'BEGIN {print a / b}')"

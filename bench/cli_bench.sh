#!/usr/bin/env bash
# nimbo-hdr --table over 10,000 varied headers (both byte orders, every datatype, singles from
# subnormal to the largest, NaN and infinities, char fields of every length), against the floor of plain system calls on the same
# files and against nifti_tool -disp_ana (Debian's nifti-bin), alternating the three, medians
# of several runs; then nimbo-hdr and the floor again on two cores only (taskset -c 0,1), as on
# a small machine, and the futex calls a file that nimbo-hdr makes, counted by perf's syscall
# tracepoint (no stops, unlike strace's, so the threads keep their timing).
# Usage: bench/cli_bench.sh [RUNS] (after a build)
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

two=(taskset -c 0,1)
if "${two[@]}" true 2>/dev/null; then
  tool=() floor=()
  for _ in $(seq "$runs"); do
    tool+=("$(seconds "${two[@]}" "$build"/cli/nimbo-hdr --table "${files[@]}")")
    floor+=("$(seconds "${two[@]}" "$build"/bench/read_floor "${files[@]}")")
  done
  t=$(printf '%s\n' "${tool[@]}" | median)
  f=$(printf '%s\n' "${floor[@]}" | median)
  echo "on two cores (taskset -c 0,1):"
  printf '  nimbo-hdr --table          %8.3f s\n' "$t"
  printf '  floor (open/fstat/read)    %8.3f s\n' "$f"
  printf '  nimbo-hdr / floor          %8.2f\n' "$(ratio "$t" "$f")"
else
  echo "on two cores: taskset cannot limit this machine to cores 0 and 1"
fi

futexes() {  # futex calls a file of one warm run of the command
  perf stat -x, -e syscalls:sys_enter_futex -o "$data/futex" "$@" >/dev/null 2>&1 || return 1
  awk -F, -v n="$count" '/sys_enter_futex/ {printf "%.3f", $1 / n}' "$data/futex"
}
if perf stat -e syscalls:sys_enter_futex true >/dev/null 2>&1; then
  echo "futex calls a file of nimbo-hdr --table (perf stat -e syscalls:sys_enter_futex):"
  printf '  all cores                  %8s\n' "$(futexes "$build"/cli/nimbo-hdr --table "${files[@]}")"
  if "${two[@]}" true 2>/dev/null; then
    printf '  two cores                  %8s\n' \
      "$(futexes "${two[@]}" "$build"/cli/nimbo-hdr --table "${files[@]}")"
  fi
else
  echo "futex calls: perf's syscall tracepoints are not available here (root or perf_event_paranoid)"
fi

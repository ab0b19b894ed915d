#!/usr/bin/env bash
# What a run of local files costs before it reads anything, as scripts that run nimbo-hdr once a
# file pay it: the shared objects it maps, the time of `show x.nii` (perf stat, 50 runs) and its
# peak memory, and the peak memory of --json -j 256 over COUNT headers. The remote layer is
# loaded only at a URL, so none of this may grow with it. Programs to compare may be named
# (default: the build's nimbo-hdr).
# Usage: bench/startup.sh [-n COUNT] [PROGRAM...] (after a build; NIMBO_BUILD_DIR, default build;
# needs perf, from linux-perf, and /usr/bin/time, from time)
set -euo pipefail
cd "$(dirname "$0")/.."
count=20000
if [ "${1:-}" = -n ]; then
  count=$2
  shift 2
fi
. bench/timing.sh
programs=("$@")
[ ${#programs[@]} -gt 0 ] || programs=("$build/cli/nimbo-hdr")

cp /usr/lib/python3/dist-packages/nibabel/tests/data/anatomical.nii "$data/x.nii"
mkdir "$data/headers"
python3 bench/varied_headers.py "$data/headers" "$count"

peak_mb() {  # maximum resident size of one run, in MB
  /usr/bin/time -f '%M' -o "$data/peak" "$@" >/dev/null 2>&1 || true
  awk '{kb = $1} END {printf "%.1f", kb / 1024}' "$data/peak"
}
show_ms() {  # mean wall time of `show x.nii` over 50 runs, and its spread, in ms
  perf stat -r 50 "$1" show "$data/x.nii" 2>&1 >/dev/null |
    awk '/seconds time elapsed/ {printf "%.2f +- %.2f", $1 * 1000, $3 * 1000}'
}
mapped() {  # shared objects the dynamic loader maps for `show x.nii`
  LD_DEBUG=files "$1" show "$data/x.nii" 2>&1 >/dev/null | grep -c 'file=.*\[0\];  generating link map' || true
}

printf '%-40s %8s %18s %12s %22s\n' program objects "show x.nii (ms)" "peak (MB)" \
  "--json -j 256, $count (MB)"
for program in "${programs[@]}"; do
  printf '%-40s %8s %18s %12s %22s\n' "$program" "$(mapped "$program")" "$(show_ms "$program")" \
    "$(peak_mb "$program" show "$data/x.nii")" \
    "$(peak_mb "$program" --json -j 256 -r "$data/headers")"
done

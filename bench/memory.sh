#!/usr/bin/env bash
# Peak memory (maximum resident set size) of nimbo-hdr over 100,000 headers in every output mode
# at -j 1, 16 and 256, and of -r over a folder of 500,000 files that are not headers.
# Usage: bench/memory.sh [COUNT] (after a build; NIMBO_BUILD_DIR, default build; needs /usr/bin/time,
# from the package time)
set -euo pipefail
cd "$(dirname "$0")/.."
count=${1:-100000}
. bench/timing.sh
tool=$build/cli/nimbo-hdr
mkdir "$data/headers"
python3 bench/varied_headers.py "$data/headers" "$count"
python3 - "$data/others" 500000 <<'PY'
import os, sys
folder, count = sys.argv[1], int(sys.argv[2])
os.makedirs(folder)
for i in range(count):
    open(os.path.join(folder, f"other{i:06d}.txt"), "wb").close()
PY

peak_mb() {  # maximum resident size of one run, in MB
  /usr/bin/time -f '%M' -o "$data/peak" "$@" >/dev/null 2>&1 || true
  awk '{kb = $1} END {printf "%.1f", kb / 1024}' "$data/peak"
}

echo "peak memory (MB) over $count headers:"
printf '  %-16s %8s %8s %8s\n' mode "-j 1" "-j 16" "-j 256"
for mode in "" --table --json --check --diff "--diff --json"; do
  row=()
  for jobs in 1 16 256; do
    # shellcheck disable=SC2086
    row+=("$(peak_mb "$tool" -j "$jobs" $mode -r "$data/headers")")
  done
  printf '  %-16s %8s %8s %8s\n' "${mode:-(default)}" "${row[@]}"
done
printf '  %-16s %8s %8s %8s\n' "-r, 500,000 others" \
  "$(peak_mb "$tool" -j 1 --table -r "$data/others")" \
  "$(peak_mb "$tool" -j 16 --table -r "$data/others")" \
  "$(peak_mb "$tool" -j 256 --table -r "$data/others")"

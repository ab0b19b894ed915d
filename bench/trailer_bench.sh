#!/usr/bin/env bash
# A header check of compressed runs: nimbo-hdr --check -r over 8 4-D .nii.gz of about 27 MB
# each (16-bit voxels that compress as scans do), against --table -r of the same files and zcat
# of them all, which is what a check would cost if it inflated each to measure its size.
# Alternating, files in the page cache, medians. Usage: bench/trailer_bench.sh [RUNS] (after a
# build; NIMBO_BUILD_DIR, default build)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
count=8
. bench/timing.sh
mkdir "$data/runs"
# 80x80x40 voxels, 200 volumes: smooth values with noise in the low bits.
python3 - "$data/run.nii" <<'PY'
import os, random, sys
sys.path.insert(0, os.path.join("tests", "support"))
import sample_header
dim = (4, 80, 80, 40, 200)
voxels = dim[1] * dim[2] * dim[3] * dim[4]
rng = random.Random(1)
row = bytes(b for v in range(32768) for b in ((v // 64) & 0xFF, rng.randrange(4)))
with open(sys.argv[1], "wb") as f:
    f.write(sample_header.header("<", dim=dim, datatype=4, bitpix=16, vox_offset=352.0,
                                 magic=b"n+1\0"))
    f.write(bytes(4))
    left = voxels * 2
    while left:
        part = row[:min(left, len(row))]
        f.write(part)
        left -= len(part)
PY
gzip -1 -c "$data/run.nii" >"$data/runs/run-01_bold.nii.gz"
rm "$data/run.nii"
for i in $(seq 2 "$count"); do
  cp "$data/runs/run-01_bold.nii.gz" "$data/runs/run-0${i}_bold.nii.gz"
done
files=("$data"/runs/*.nii.gz)
cat "${files[@]}" >/dev/null  # into the page cache

check=() table=() zcat_=()
for _ in $(seq "$runs"); do
  check+=("$(seconds "$build"/cli/nimbo-hdr --check -r "$data/runs")")
  table+=("$(seconds "$build"/cli/nimbo-hdr --table -r "$data/runs")")
  zcat_+=("$(seconds sh -c 'zcat "$@" >/dev/null' zcat "${files[@]}")")
done
c=$(printf '%s\n' "${check[@]}" | median)
t=$(printf '%s\n' "${table[@]}" | median)
z=$(printf '%s\n' "${zcat_[@]}" | median)
findings=$({ "$build"/cli/nimbo-hdr --check -r "$data/runs" 2>&1 >/dev/null || true; } | sed "s/^nimbo-hdr: //")
echo "$count 4-D .nii.gz runs ($(du -ch "${files[@]}" | tail -n 1 | cut -f1) stored; $findings), median wall time of $runs runs each:"
printf '  nimbo-hdr --check -r               %8.3f s\n' "$c"
printf '  nimbo-hdr --table -r               %8.3f s\n' "$t"
printf '  zcat of them all > /dev/null       %8.3f s\n' "$z"
printf '  check / table                      %8.2f\n' "$(ratio "$c" "$t")"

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
count=1000
. bench/timing.sh
python3 bench/varied_headers.py "$data" "$count"
headers=("$data"/*.hdr)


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

# A 1 GiB single-file .nii: the rest of the file is copied by the kernel, extent by extent,
# against cp's own copy of it, each synced.
big="$data/big.nii"
python3 - "$big" <<'PY'
import os, sys
sys.path.insert(0, "tests/support")
import sample_header
with open(sys.argv[1], "wb") as f:
    f.write(sample_header.header("<", vox_offset=352.0, magic=b"n+1\0") + bytes(4))
    block = os.urandom(1 << 20)
    for _ in range(1024):
        f.write(block)
PY
copy() { cp --reflink=auto --sparse=always "$big" "$data/copy.nii" && sync "$data/copy.nii"; }
edits=() copies=()
for run in $(seq "$runs"); do
  edits+=("$(seconds "$build"/cli/nimbo-hdr --set "hist.descrip=big $run" "$big")")
  copies+=("$(seconds copy)")
  rm -f "$data/copy.nii"
done
e=$(printf '%s\n' "${edits[@]}" | median)
c=$(printf '%s\n' "${copies[@]}" | median)
echo "a 1 GiB .nii, median wall time of $runs runs each:"
printf '  nimbo-hdr --set                    %8.3f s\n' "$e"
printf '  cp --reflink=auto --sparse=always, sync %8.3f s\n' "$c"
printf '  nimbo-hdr / cp                     %8.2f\n' "$(ratio "$e" "$c")"

#!/usr/bin/env bash
# The extension area's read: nimbo-hdr --check -r over 10,000 small single-file images without
# extensions (as most are), plain and gzip, and over 10,000 with one comment extension each;
# then --extensions -r over those against --table -r. With NIMBO_BASE_BUILD_DIR, a build of an
# earlier version, its --check is timed alternately with this one's: the read of the extension
# area must not slow the check of files that have none. Files in the page cache, medians.
# Usage: bench/extensions_bench.sh [RUNS] (after a build; NIMBO_BUILD_DIR, default build)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-7}
count=10000
. bench/timing.sh
base=${NIMBO_BASE_BUILD_DIR:-}
python3 - "$data" "$count" <<'PY'
import gzip, os, struct, sys
sys.path.insert(0, os.path.join("tests", "support"))
import sample_header
data, count = sys.argv[1], int(sys.argv[2])
comment = b"a comment as AFNI and FSL leave them".ljust(40, b"\0")
for kind in ("plain", "gzip", "extended"):
    os.makedirs(os.path.join(data, kind))
for i in range(count):
    order = "<>"[i % 2]
    voxels = bytes((i + j) % 251 for j in range(8 * 8 * 8 * 2))
    bare = bytes(sample_header.header(order, dim=(3, 8, 8, 8), datatype=4, bitpix=16,
                                      vox_offset=352.0, magic=b"n+1\0")) + bytes(4) + voxels
    ext = struct.pack(order + "ii", 8 + len(comment), 6) + comment
    extended = bytes(sample_header.header(order, dim=(3, 8, 8, 8), datatype=4, bitpix=16,
                                          vox_offset=352.0 + len(ext), magic=b"n+1\0"))
    extended += bytes([1, 0, 0, 0]) + ext + voxels
    with open(os.path.join(data, "plain", f"s{i:05d}.nii"), "wb") as f:
        f.write(bare)
    with open(os.path.join(data, "gzip", f"s{i:05d}.nii.gz"), "wb") as f:
        f.write(gzip.compress(bare, 6))
    with open(os.path.join(data, "extended", f"s{i:05d}.nii"), "wb") as f:
        f.write(extended)
PY
cat "$data"/*/* >/dev/null
"$build"/cli/nimbo-hdr --check -r "$data/extended" >/dev/null  # fails the run if it cannot check them

row() { printf '  %-44s %8.3f s\n' "$1" "$2"; }
echo "$count files per folder, median wall time of $runs runs each:"
for kind in plain gzip extended; do
  ours=() theirs=()
  for _ in $(seq "$runs"); do
    ours+=("$(seconds "$build"/cli/nimbo-hdr --check -r "$data/$kind")")
    [ -n "$base" ] && theirs+=("$(seconds "$base"/cli/nimbo-hdr --check -r "$data/$kind")")
  done
  o=$(printf '%s\n' "${ours[@]}" | median)
  row "nimbo-hdr --check -r, $kind" "$o"
  if [ -n "$base" ]; then
    t=$(printf '%s\n' "${theirs[@]}" | median)
    row "earlier build --check -r, $kind" "$t"
    printf '  %-44s %8.2f\n' "this / earlier" "$(ratio "$o" "$t")"
  fi
done
listed=() table=()
for _ in $(seq "$runs"); do
  listed+=("$(seconds "$build"/cli/nimbo-hdr --extensions -r "$data/extended")")
  table+=("$(seconds "$build"/cli/nimbo-hdr --table -r "$data/extended")")
done
l=$(printf '%s\n' "${listed[@]}" | median)
t=$(printf '%s\n' "${table[@]}" | median)
row "nimbo-hdr --extensions -r, extended" "$l"
row "nimbo-hdr --table -r, extended" "$t"
printf '  %-44s %8.2f\n' "extensions / table" "$(ratio "$l" "$t")"

#!/usr/bin/env bash
# nimbo-hdr over 10,000 single-file NIfTI-1 images (both byte orders, oblique qforms and sforms,
# one in nine with a mirrored sform): --nifti --table -r and --check -r, each against --table -r
# on the same files, alternating, files in the page cache, medians of several runs.
# Usage: bench/nifti_bench.sh [RUNS] (after a build; NIMBO_BUILD_DIR, default build)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-9}
build=${NIMBO_BUILD_DIR:-build}
count=10000
data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT

python3 - "$data" "$count" <<'PY'
import math, os, struct, sys
folder, count = sys.argv[1], int(sys.argv[2])
for i in range(count):
    order = "<" if i % 2 == 0 else ">"
    h = bytearray(348)
    struct.pack_into(order + "i", h, 0, 348)
    struct.pack_into(order + "8h", h, 40, 3, 64, 64, 32, 1, 1, 1, 1)
    struct.pack_into(order + "2h", h, 70, 4, 16)
    struct.pack_into(order + "8f", h, 76, -1.0, 2.0, 2.0, 3.0, 1.0, 1.0, 1.0, 1.0)
    struct.pack_into(order + "f", h, 108, 352.0)
    t = (i % 90) * math.pi / 180
    struct.pack_into(order + "2h", h, 252, 1, 2)
    struct.pack_into(order + "6f", h, 256, 0.0, 0.0, math.sin(t / 2), 90.0, -126.0, -72.0)
    flip = -1 if i % 9 == 0 else 1
    rows = [[-2 * math.cos(t) * flip, -2 * math.sin(t), 0, 90],
            [-2 * math.sin(t) * flip, 2 * math.cos(t), 0, -126], [0, 0, 3, -72]]
    struct.pack_into(order + "12f", h, 280, *[x for row in rows for x in row])
    h[344:348] = b"n+1\0"
    with open(os.path.join(folder, f"n{i:05d}.nii"), "wb") as f:
        f.write(h + bytes(4))
        f.truncate(352 + 64 * 64 * 32 * 2)  # sparse: the voxels are never read
PY

. bench/timing.sh

table=() nifti=() check=()
"$build"/cli/nimbo-hdr --table -r "$data" >/dev/null  # into the page cache
for _ in $(seq "$runs"); do
  table+=("$(seconds "$build"/cli/nimbo-hdr --table -r "$data")")
  nifti+=("$(seconds "$build"/cli/nimbo-hdr --nifti --table -r "$data")")
  check+=("$(seconds "$build"/cli/nimbo-hdr --check -r "$data")")
done
t=$(printf '%s\n' "${table[@]}" | median)
n=$(printf '%s\n' "${nifti[@]}" | median)
c=$(printf '%s\n' "${check[@]}" | median)
findings=$({ "$build"/cli/nimbo-hdr --check -r "$data" 2>&1 >/dev/null || true; } | sed "s/^nimbo-hdr: //")
echo "$count single-file NIfTI-1 images ($findings), median wall time of $runs runs each:"
printf '  nimbo-hdr --table -r               %8.3f s\n' "$t"
printf '  nimbo-hdr --nifti --table -r       %8.3f s  (%.2fx --table -r)\n' "$n" "$(echo "$n / $t" | bc -l)"
printf '  nimbo-hdr --check -r               %8.3f s  (%.2fx --table -r)\n' "$c" "$(echo "$c / $t" | bc -l)"

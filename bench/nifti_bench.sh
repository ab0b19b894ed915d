#!/usr/bin/env bash
# nimbo-hdr over 10,000 sound single-file NIfTI-1 images (both byte orders, oblique sforms, one in
# nine right-handed, each with the qform that nibabel's set_qform makes of it): --nifti --table -r
# and --check -r, each against --table -r on the same files, alternating, files in the page
# cache, medians of several runs. The run prints the findings, which should be none.
# Usage: bench/nifti_bench.sh [RUNS] (after a build; NIMBO_BUILD_DIR, default build)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-9}
count=10000
. bench/timing.sh

python3 - "$data" "$count" <<'PY'
import math, os, struct, sys
folder, count = sys.argv[1], int(sys.argv[2])


def quaternion(r):
    """b, c, d of a proper rotation, with a >= 0 as NIfTI-1 stores it."""
    trace = r[0][0] + r[1][1] + r[2][2]
    if trace > 0:
        s = math.sqrt(trace + 1) * 2
        q = (s / 4, (r[2][1] - r[1][2]) / s, (r[0][2] - r[2][0]) / s, (r[1][0] - r[0][1]) / s)
    elif r[0][0] > r[1][1] and r[0][0] > r[2][2]:
        s = math.sqrt(1 + r[0][0] - r[1][1] - r[2][2]) * 2
        q = ((r[2][1] - r[1][2]) / s, s / 4, (r[0][1] + r[1][0]) / s, (r[0][2] + r[2][0]) / s)
    elif r[1][1] > r[2][2]:
        s = math.sqrt(1 + r[1][1] - r[0][0] - r[2][2]) * 2
        q = ((r[0][2] - r[2][0]) / s, (r[0][1] + r[1][0]) / s, s / 4, (r[1][2] + r[2][1]) / s)
    else:
        s = math.sqrt(1 + r[2][2] - r[0][0] - r[1][1]) * 2
        q = ((r[1][0] - r[0][1]) / s, (r[0][2] + r[2][0]) / s, (r[1][2] + r[2][1]) / s, s / 4)
    return [-x for x in q[1:]] if q[0] < 0 else list(q[1:])


def qform_of(m):
    """What nibabel's set_qform stores for the sform's 3x3 part m, whose columns are orthogonal
    here: the columns' lengths as zooms, qfac -1 and the last column turned over when m is
    left-handed, and the quaternion of the rotation left."""
    zooms = [math.sqrt(sum(m[i][j] ** 2 for i in range(3))) for j in range(3)]
    r = [[m[i][j] / zooms[j] for j in range(3)] for i in range(3)]
    det = (r[0][0] * (r[1][1] * r[2][2] - r[1][2] * r[2][1])
           - r[0][1] * (r[1][0] * r[2][2] - r[1][2] * r[2][0])
           + r[0][2] * (r[1][0] * r[2][1] - r[1][1] * r[2][0]))
    qfac = -1.0 if det < 0 else 1.0
    for i in range(3):
        r[i][2] *= qfac
    return qfac, zooms, quaternion(r)


for i in range(count):
    order = "<" if i % 2 == 0 else ">"
    # An oblique sform turned by t about z; most with x to the left (LAS-like, left-handed),
    # one in nine right-handed.
    t = (i % 90) * math.pi / 180
    sx = 2 if i % 9 == 0 else -2
    m = [[sx * math.cos(t), -2 * math.sin(t), 0], [sx * math.sin(t), 2 * math.cos(t), 0],
         [0, 0, 3]]
    offset = [90.0, -126.0, -72.0]
    qfac, zooms, quat = qform_of(m)
    h = bytearray(348)
    struct.pack_into(order + "i", h, 0, 348)
    struct.pack_into(order + "8h", h, 40, 3, 64, 64, 32, 1, 1, 1, 1)
    struct.pack_into(order + "2h", h, 70, 4, 16)
    struct.pack_into(order + "8f", h, 76, qfac, *zooms, 1.0, 1.0, 1.0, 1.0)
    struct.pack_into(order + "f", h, 108, 352.0)
    struct.pack_into(order + "2h", h, 252, 1, 2)
    struct.pack_into(order + "6f", h, 256, *quat, *offset)
    rows = [m[k] + [offset[k]] for k in range(3)]
    struct.pack_into(order + "12f", h, 280, *[x for row in rows for x in row])
    h[344:348] = b"n+1\0"
    with open(os.path.join(folder, f"n{i:05d}.nii"), "wb") as f:
        f.write(h + bytes(4))
        f.truncate(352 + 64 * 64 * 32 * 2)  # sparse: the voxels are never read
PY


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

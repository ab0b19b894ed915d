#!/usr/bin/env bash
# nimbo-hdr --html against the passes it builds on: 1,000 small .nii.gz images, --html -r against
# --check --data -r (goal: within 2x); one 512 MiB 4-D int16 .nii in the page cache, --html
# against --stats (goal: within 1.5x; the pictures take only the first volume as it streams
# past); one 8192x8192 int16 slice, the peak resident memory of --html (goal: about 6 bytes a
# voxel). Medians of alternating runs, and the peak resident memory of each nimbo-hdr run.
# Usage: bench/html_bench.sh [RUNS] (after a build; NIMBO_BUILD_DIR, default build)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
. bench/timing.sh
tool="$build/cli/nimbo-hdr"

peak_kb() {  # peak resident set of one run, in KiB
  /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F': ' '/Maximum resident set size/ {print $2}'
}

# A head-like phantom, oriented as scanners leave them (LAS, RAS, LPS in turn), 48x56x40 int16.
mkdir "$data/nii"
/usr/bin/python3 - "$data/nii" <<'PY'
import os, sys
import numpy as np
import nibabel as nib
folder = sys.argv[1]
shape = (48, 56, 40)
x, y, z = np.meshgrid(*[np.linspace(-1, 1, n) for n in shape], indexing="ij")
head = (x ** 2 + y ** 2 + z ** 2 < 0.8) * (600 + 300 * np.sin(6 * x) * np.cos(5 * y))
rng = np.random.default_rng(7)
for i in range(1000):
    codes = [(-1, 1, 1), (1, 1, 1), (-1, -1, 1)][i % 3]
    affine = np.diag([3.0 * codes[0], 3.0 * codes[1], 3.5 * codes[2], 1])
    data = (head + rng.normal(0, 20, shape)).astype(np.int16)
    nib.save(nib.Nifti1Image(data, affine), os.path.join(folder, f"sub-{i:04d}.nii.gz"))
PY
cat "$data"/nii/* >/dev/null
c=() h=()
for _ in $(seq "$runs"); do
  c+=("$(seconds "$tool" --check --data -r "$data/nii")")
  h+=("$(seconds "$tool" --html -r "$data/nii")")
done
cm=$(printf '%s\n' "${c[@]}" | median)
hm=$(printf '%s\n' "${h[@]}" | median)
echo "1000 .nii.gz files of 48x56x40 int16, median of $runs:"
printf '  nimbo-hdr --check --data -r        %8.3f s  (%s KiB peak)\n' "$cm" \
  "$(peak_kb "$tool" --check --data -r "$data/nii")"
printf '  nimbo-hdr --html -r                %8.3f s  (%s KiB peak; page %s)\n' "$hm" \
  "$(peak_kb "$tool" --html -r "$data/nii")" \
  "$("$tool" --html -r "$data/nii" 2>/dev/null | wc -c | numfmt --to=iec)"
printf '  --html / --check --data            %8.2f  (goal: 2)\n' "$(ratio "$hm" "$cm")"
rm -rf "$data/nii"

# 512 MiB of a 4-D run: 128x128x64 int16 volumes, 256 of them.
/usr/bin/python3 - "$data/bold.nii" <<'PY'
import sys
import numpy as np
import nibabel as nib
shape = (128, 128, 64)
x, y, z = np.meshgrid(*[np.linspace(-1, 1, n) for n in shape], indexing="ij")
volume = ((x ** 2 + y ** 2 + z ** 2 < 0.8) * 900).astype(np.int16)
header = nib.Nifti1Header()
header.set_data_shape(shape + (256,))
header.set_data_dtype(np.int16)
header.set_sform(np.diag([-2.0, 2.0, 2.2, 1]), code=1)
header["vox_offset"] = 352
with open(sys.argv[1], "wb") as f:
    header.write_to(f)
    f.write(bytes(352 - f.tell()))
    for t in range(256):
        f.write((volume + t).tobytes())
PY
cat "$data/bold.nii" >/dev/null
"$tool" --stats --json "$data/bold.nii" | grep -q '"voxels": 268435456' ||
  { echo "bold.nii: --stats does not read its voxels" >&2; exit 1; }
s=() h=()
for _ in $(seq "$runs"); do
  s+=("$(seconds "$tool" --stats --json "$data/bold.nii")")
  h+=("$(seconds "$tool" --html "$data/bold.nii")")
done
sm=$(printf '%s\n' "${s[@]}" | median)
hm=$(printf '%s\n' "${h[@]}" | median)
echo "one 512 MiB 4-D int16 .nii (128x128x64x256) in the page cache, median of $runs:"
printf '  nimbo-hdr --stats                  %8.3f s  (%s KiB peak)\n' "$sm" \
  "$(peak_kb "$tool" --stats "$data/bold.nii")"
printf '  nimbo-hdr --html                   %8.3f s  (%s KiB peak)\n' "$hm" \
  "$(peak_kb "$tool" --html "$data/bold.nii")"
printf '  --html / --stats                   %8.2f  (goal: 1.5)\n' "$(ratio "$hm" "$sm")"

# One single slice of 8192x8192 int16 (128 MiB of voxels), noise, which PNG cannot shrink: the
# peak resident memory of --html (goal: about 6 bytes a voxel plus a fixed amount).
/usr/bin/python3 - "$data/slice.nii" <<'PY'
import sys
import numpy as np
import nibabel as nib
values = np.random.default_rng(5).integers(0, 4000, (8192, 8192, 1)).astype(np.int16)
nib.save(nib.Nifti1Image(values, np.eye(4)), sys.argv[1])
PY
cat "$data/slice.nii" >/dev/null
peak=$(peak_kb "$tool" --html "$data/slice.nii")
echo "one 8192x8192 int16 slice (noise), --html:"
printf '  peak resident memory               %8s KiB  (%.2f bytes a voxel; goal: about 6)\n' \
  "$peak" "$(awk -v kb="$peak" 'BEGIN {print kb * 1024 / (8192 * 8192)}')"
printf '  time                               %8.3f s\n' "$(seconds "$tool" --html "$data/slice.nii")"
rm -f "$data/slice.nii"

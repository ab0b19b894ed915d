#!/usr/bin/env bash
# nimbo-hdr --set of a 256 MiB single-file .nii.gz (int16 volumes of a smooth head-like shape
# with noise, about 100 MB stored) against `zcat FILE | gzip -6 > /dev/null` of the same file:
# the edit inflates the whole content once and deflates it again at level 6, then syncs, checks
# and renames. Alternating, the file in the page cache, medians; each run sets a new value, so
# the file is really replaced. Then the edit's peak resident size (Debian's /usr/bin/time).
# Usage: bench/compressed_edit_bench.sh [RUNS] (after a build; NIMBO_BUILD_DIR, default build;
# needs numpy in /usr/bin/python3). The folder is made under TMPDIR.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
. bench/timing.sh
big="$data/big.nii"
/usr/bin/python3 - "$big" <<'PY'
import sys
import numpy as np
sys.path.insert(0, "tests/support")
import sample_header
shape = (128, 128, 64, 128)
x, y, z = np.meshgrid(np.linspace(-1, 1, 128), np.linspace(-1, 1, 128), np.linspace(-1, 1, 64),
                      indexing="ij")
base = (np.clip(1 - (x**2 + y**2 + z**2), 0, None) * 1000).astype(np.float32)
rng = np.random.default_rng(1)
with open(sys.argv[1], "wb") as f:
    f.write(sample_header.header("<", dim=(4,) + shape, datatype=4, bitpix=16,
                                 pixdim=(1.0, 2.0, 2.0, 2.0, 2000.0), vox_offset=352.0,
                                 magic=b"n+1\0") + bytes(4))
    for _ in range(shape[3]):
        volume = base + rng.normal(0, 20, base.shape) * (base > 0)
        f.write(volume.astype("<i2").tobytes(order="F"))
PY
gzip -6 "$big"
big="$big.gz"
pipe() { zcat "$big" | gzip -6 >/dev/null; }
cat "$big" >/dev/null
edits=() pipes=()
for run in $(seq "$runs"); do
  edits+=("$(seconds "$build"/cli/nimbo-hdr --set "hist.descrip=run $run" "$big")")
  pipes+=("$(seconds pipe)")
done
e=$(printf '%s\n' "${edits[@]}" | median)
p=$(printf '%s\n' "${pipes[@]}" | median)
peak=$(/usr/bin/time -f %M "$build"/cli/nimbo-hdr --set "hist.descrip=peak" "$big" 2>&1 >/dev/null)
echo "a 256 MiB .nii.gz ($(stat -c %s "$big") bytes stored), median wall time of $runs runs each:"
printf '  nimbo-hdr --set                    %8.3f s\n' "$e"
printf '  zcat | gzip -6 > /dev/null         %8.3f s\n' "$p"
printf '  nimbo-hdr / (zcat | gzip -6)       %8.2f\n' "$(ratio "$e" "$p")"
printf '  nimbo-hdr --set peak resident size %8.1f MB\n' "$(awk -v k="$peak" 'BEGIN {print k / 1024}')"

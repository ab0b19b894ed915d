#!/usr/bin/env bash
# Compressed input: nimbo-hdr --table -r over 10,000 small .nii.gz images against a floor that
# opens each, reads its first 4 KiB and inflates the first 348 bytes with zlib, on one thread;
# then --check of a .hdr.gz whose .img.gz holds 1 GiB against zcat of that image to /dev/null.
# Alternating, files in the page cache, medians. Usage: bench/gzip_bench.sh [RUNS] (after a
# build; NIMBO_BUILD_DIR, default build)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
count=10000
. bench/timing.sh
mkdir "$data/nii"
python3 - "$data/nii" "$count" <<'PY'
import gzip, os, struct, sys
sys.path.insert(0, os.path.join("tests", "support"))
import sample_header
folder, count = sys.argv[1], int(sys.argv[2])
for i in range(count):
    h = bytearray(sample_header.header("<>"[i % 2], dim=(3, 8, 8, 8), datatype=4, bitpix=16,
                                       vox_offset=352.0, magic=b"n+1\0"))
    voxels = bytes((i + j) % 251 for j in range(8 * 8 * 8 * 2))
    with open(os.path.join(folder, f"s{i:05d}.nii.gz"), "wb") as f:
        f.write(gzip.compress(bytes(h) + bytes(4) + voxels, 6))
PY
files=("$data"/nii/*.nii.gz)

cat "${files[@]}" >/dev/null
tool=() floor=()
for _ in $(seq "$runs"); do
  tool+=("$(seconds "$build"/cli/nimbo-hdr --table -r "$data/nii")")
  floor+=("$(seconds "$build"/bench/gzip_floor "${files[@]}")")
done
t=$(printf '%s\n' "${tool[@]}" | median)
f=$(printf '%s\n' "${floor[@]}" | median)
echo "$count .nii.gz files, median wall time of $runs runs each:"
printf '  nimbo-hdr --table -r               %8.3f s\n' "$t"
printf '  floor (read 4 KiB, inflate 348)    %8.3f s\n' "$f"
printf '  nimbo-hdr / floor                  %8.2f\n' "$(ratio "$t" "$f")"

# 1 GiB of 16-bit voxels that compress as scans do: smooth values with noise in the low bits.
python3 - "$data/big" <<'PY'
import gzip, os, sys
sys.path.insert(0, os.path.join("tests", "support"))
import sample_header
base = sys.argv[1]
with gzip.open(base + ".hdr.gz", "wb") as f:
    f.write(sample_header.header("<", dim=(4, 256, 256, 128, 64), datatype=4, bitpix=16))
PY
python3 -c '
import random, sys
rng = random.Random(1)
row = bytes(b for v in range(32768) for b in ((v // 64) & 0xFF, rng.randrange(4)))
out = sys.stdout.buffer
for _ in range(1 << 14):
    out.write(row)
' | gzip -1 >"$data/big.img.gz"
check=() zcat_=()
for _ in $(seq 3); do
  check+=("$(seconds "$build"/cli/nimbo-hdr --check "$data/big.hdr.gz")")
  zcat_+=("$(seconds sh -c "zcat '$data/big.img.gz' >/dev/null")")
done
c=$(printf '%s\n' "${check[@]}" | median)
z=$(printf '%s\n' "${zcat_[@]}" | median)
"$build"/cli/nimbo-hdr --check "$data/big.hdr.gz"
echo "--check of a .hdr.gz beside a 1 GiB .img.gz ($(du -h "$data/big.img.gz" | cut -f1) stored), median of 3:"
printf '  nimbo-hdr --check                  %8.3f s\n' "$c"
printf '  zcat > /dev/null                   %8.3f s\n' "$z"
printf '  nimbo-hdr / zcat                   %8.2f\n' "$(ratio "$c" "$z")"

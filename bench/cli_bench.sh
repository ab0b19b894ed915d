#!/usr/bin/env bash
# nimbo-hdr --table over 10,000 varied headers (both byte orders, every datatype, singles from
# subnormal to the largest, NaN and infinities, char fields of every length), against the floor of plain system calls on the same
# files and against nifti_tool -disp_ana (Debian's nifti-bin), alternating the three, medians
# of several runs. Usage: bench/cli_bench.sh [RUNS] (after a build)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
count=10000
data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT

python3 - "$data" "$count" <<'PY'
import os, random, struct, sys
sys.path.insert(0, "tests/support")
import sample_header
folder, count = sys.argv[1], int(sys.argv[2])
rng = random.Random(348)
datatypes = [0, 1, 2, 4, 8, 16, 32, 64, 128, 255, 3]
singles = [0.0, -0.0, 1.5, -2.25, 0.1, 3.0, 1e-30, 1e-42, -7.5e-39, 123456.789, 1e18, -4.2e25,
           1e36, 3.4e38, -3.4e38, float("inf"), float("-inf"), float("nan")]
chars = bytes(range(32, 127)) + bytes(range(160, 256))
def text(limit):
    return bytes(rng.choice(chars) for _ in range(rng.randint(0, limit)))
for i in range(count):
    order = "<" if i % 2 == 0 else ">"
    h = bytearray(sample_header.header(
        order, dim=(4, rng.randint(1, 512), rng.randint(1, 512), rng.randint(1, 300), rng.randint(1, 900)),
        datatype=rng.choice(datatypes), bitpix=rng.choice([1, 8, 16, 24, 32, 64]),
        pixdim=[rng.choice(singles) for _ in range(8)], vox_offset=rng.choice(singles),
        funused=[rng.choice(singles) for _ in range(3)], descrip=text(80), orient=rng.randint(0, 255),
        originator=[rng.randint(-32768, 32767) for _ in range(5)]))
    # Every char field gets a text of its own length, up to all of it.
    for offset, size in ((4, 10), (14, 18), (56, 4), (60, 8), (228, 24), (263, 10), (273, 10),
                         (283, 10), (293, 10), (303, 10), (313, 3)):
        t = text(size)
        h[offset:offset + size] = t + bytes(size - len(t))
    struct.pack_into(order + "2f", h, 124, rng.choice(singles), rng.choice(singles))
    with open(os.path.join(folder, f"h{i:05d}.hdr"), "wb") as f:
        f.write(h)
PY
files=("$data"/*.hdr)

seconds() {  # wall seconds of one run of the command, its output thrown away
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1 || true
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN {printf "%.4f\n", b - a}'
}
median() { sort -n | awk '{v[NR]=$1} END {print (NR%2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }

tool=() floor=() nifti=()
cat "${files[@]}" >/dev/null  # into the page cache
for _ in $(seq "$runs"); do
  tool+=("$(seconds build/cli/nimbo-hdr --table "${files[@]}")")
  floor+=("$(seconds build/bench/read_floor "${files[@]}")")
  nifti+=("$(seconds nifti_tool -disp_ana -infiles "${files[@]}")")
done
t=$(printf '%s\n' "${tool[@]}" | median)
f=$(printf '%s\n' "${floor[@]}" | median)
n=$(printf '%s\n' "${nifti[@]}" | median)
echo "$count headers, median wall time of $runs runs each:"
printf '  nimbo-hdr --table          %8.3f s\n' "$t"
printf '  floor (open/fstat/read)    %8.3f s\n' "$f"
printf '  nifti_tool -disp_ana       %8.3f s\n' "$n"
printf '  nimbo-hdr / floor          %8.2f\n' "$(awk -v a="$t" -v b="$f" 'BEGIN {print a / b}')"
printf '  nimbo-hdr / nifti_tool     %8.2f\n' "$(awk -v a="$t" -v b="$n" 'BEGIN {print a / b}')"

#!/usr/bin/env bash
# nimbo-hdr --check -r over 10,000 header/image pairs (both byte orders, one in seven with a
# defect), against the floor of plain system calls on the same files: open, fstat, read and
# close each header, stat its image. Then the same headers without their image files, where
# every header's image is looked for in the folder's listing: --check -r against --table -r.
# Alternating, files in the page cache, medians of several runs. Usage: bench/check_bench.sh [RUNS] (after a build; NIMBO_BUILD_DIR, default build)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-9}
count=10000
. bench/timing.sh

python3 - "$data" "$count" <<'PY'
import os, struct, sys
folder, count = sys.argv[1], int(sys.argv[2])
for i in range(count):
    order = "<" if i % 2 == 0 else ">"
    dims = (4, 64, 64, 32 + i % 7, 1)
    h = bytearray(348)
    struct.pack_into(order + "i", h, 0, 348)
    struct.pack_into(order + "8h", h, 40, *dims, 0, 0, 0)
    struct.pack_into(order + "2h", h, 70, 4, 16)
    struct.pack_into(order + "8f", h, 76, 0.0, 3.0, 3.0, 3.5, 2000.0, 0.0, 0.0, 0.0)
    struct.pack_into(order + "f", h, 112, 0.5 if i % 11 == 0 else 0.0)
    h[148:148 + 16] = b"benchmark header"
    size = 64 * 64 * dims[3] * 2 - (1 if i % 7 == 0 else 0)  # every seventh image one byte short
    name = os.path.join(folder, f"p{i:05d}")
    with open(name + ".hdr", "wb") as f:
        f.write(h)
    with open(name + ".img", "wb") as f:
        f.truncate(size)  # sparse: only its size is ever asked for
PY
headers=("$data"/*.hdr)


tool=() floor=()
cat "${headers[@]}" >/dev/null  # into the page cache
"$build"/cli/nimbo-hdr --check -r "$data" >/dev/null 2>&1 || true  # and the image inodes
for _ in $(seq "$runs"); do
  tool+=("$(seconds "$build"/cli/nimbo-hdr --check -r "$data")")
  floor+=("$(seconds "$build"/bench/check_floor "${headers[@]}")")
done
t=$(printf '%s\n' "${tool[@]}" | median)
f=$(printf '%s\n' "${floor[@]}" | median)
findings=$({ "$build"/cli/nimbo-hdr --check -r "$data" 2>&1 >/dev/null || true; } | sed "s/^nimbo-hdr: //")
echo "$count header/image pairs ($findings), median wall time of $runs runs each:"
printf '  nimbo-hdr --check -r               %8.3f s\n' "$t"
printf '  floor (header read, image stat)    %8.3f s\n' "$f"
printf '  nimbo-hdr / floor                  %8.2f\n' "$(awk -v a="$t" -v b="$f" 'BEGIN {print a / b}')"

lone=$data/lone
mkdir "$lone"
cp "${headers[@]}" "$lone"
check=() table=()
"$build"/cli/nimbo-hdr --check -r "$lone" >/dev/null 2>&1 || true
for _ in $(seq "$runs"); do
  check+=("$(seconds "$build"/cli/nimbo-hdr --check -r "$lone")")
  table+=("$(seconds "$build"/cli/nimbo-hdr --table -r "$lone")")
done
c=$(printf '%s\n' "${check[@]}" | median)
t=$(printf '%s\n' "${table[@]}" | median)
echo "the same $count headers without image files, median wall time of $runs runs each:"
printf '  nimbo-hdr --check -r               %8.3f s\n' "$c"
printf '  nimbo-hdr --table -r               %8.3f s\n' "$t"
printf '  check / table                      %8.2f\n' "$(awk -v a="$c" -v b="$t" 'BEGIN {print a / b}')"

#!/usr/bin/env bash
# The voxel pass of --stats and --check --data against the floors that bound it: a 1 GiB float32
# and a 1 GiB int16 single file in the page cache against cat FILE > /dev/null, each timed with
# three builds side by side: the default one (RelWithDebInfo, as the README's install and the
# Debian package use), an -O3 one (Release) and one with Debian's own flags (build type None and
# dpkg-buildflags), the latter two made here under $build/stats-o3 and $build/stats-debian; then
# a 1 GiB .img.gz against zcat; 10,000 small .nii.gz images, --check --data -r against --check
# -r; 100 of them with nib-ls -s beside --stats. Medians of alternating runs, and the peak
# resident memory of each nimbo-hdr run (/usr/bin/time -v). Usage: bench/stats_bench.sh [RUNS]
# (after a build; NIMBO_BUILD_DIR, default build)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
. bench/timing.sh
tool="$build/cli/nimbo-hdr"
count=10000

# nimbo-hdr alone, in a build folder of its own: folder, then cmake's options.
build_tool() {
  local folder=$1
  shift
  cmake -S . -B "$folder" -G Ninja -DNIMBO_VIEWER=OFF -DNIMBO_TESTS=OFF -DNIMBO_BENCH=OFF "$@" \
    >/dev/null
  cmake --build "$folder" -j 4 --target nimbo-hdr >/dev/null
}
labels=("default (RelWithDebInfo)")
tools=("$tool")
build_tool "$build/stats-o3" -DCMAKE_BUILD_TYPE=Release
labels+=("-O3 (Release)")
tools+=("$build/stats-o3/cli/nimbo-hdr")
if command -v dpkg-buildflags >/dev/null; then
  CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
    LDFLAGS=$(dpkg-buildflags --get LDFLAGS) build_tool "$build/stats-debian" -DCMAKE_BUILD_TYPE=None
  labels+=("Debian's flags (None)")
  tools+=("$build/stats-debian/cli/nimbo-hdr")
else
  echo "(no dpkg-buildflags: the build with Debian's flags is left out)"
fi

peak_kb() {  # peak resident set of one run, in KiB
  /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F': ' '/Maximum resident set size/ {print $2}'
}

# Two 1 GiB single files whose values vary as scans do, both byte orders' worth of work being
# the same loop; the float one holds a few NaNs.
python3 - "$data" <<'PY'
import os, struct, sys
sys.path.insert(0, os.path.join("tests", "support"))
import sample_header
folder = sys.argv[1]
for name, datatype, bitpix, fmt in [("f32", 16, 32, "f"), ("i16", 4, 16, "h")]:
    per = 32 // bitpix
    dim = (4, 256, 256, 128, 32 * per)
    h = sample_header.header("<", dim=dim, datatype=datatype, bitpix=bitpix, vox_offset=352.0,
                             magic=b"n+1\0")
    values = [((v * 37) % 4001) - 1000 for v in range(65536)]
    row = struct.pack(f"<{len(values)}{fmt}", *values)
    if fmt == "f":
        row = struct.pack("<f", float("nan")) + row[4:]
    with open(os.path.join(folder, name + ".nii"), "wb") as f:
        f.write(bytes(h) + bytes(4))
        for _ in range((1 << 30) // len(row)):
            f.write(row)
PY

big_run() {  # label, file: each build and cat, alternating
  local label=$1 file=$2 i
  local -a times
  cat "$file" >/dev/null
  for i in "${!tools[@]}"; do times[i]=""; done
  local c=()
  for _ in $(seq "$runs"); do
    for i in "${!tools[@]}"; do
      times[i]+="$(seconds "${tools[i]}" --stats --json "$file") "
    done
    c+=("$(seconds sh -c "cat '$file' >/dev/null")")
  done
  local cm
  cm=$(printf '%s\n' "${c[@]}" | median)
  echo "$label, 1 GiB in the page cache, median of $runs:"
  printf '  %-34s %8.3f s\n' "cat > /dev/null" "$cm"
  for i in "${!tools[@]}"; do
    local tm
    tm=$(printf '%s\n' ${times[i]} | median)
    printf '  %-34s %8.3f s  throughput / cat %5.2f  (%s KiB peak)\n' \
      "--stats, ${labels[i]}" "$tm" "$(ratio "$cm" "$tm")" \
      "$(peak_kb "${tools[i]}" --stats "$file")"
  done
}
big_run "float32" "$data/f32.nii"
big_run "int16" "$data/i16.nii"
rm -f "$data/f32.nii"

# The quality measures (qc.*) against the statistics alone, on 1 GiB 4-D int16 images in the
# page cache: a BOLD run of 96x96x64 volumes (a head in noise, 910 volumes) and the int16 image
# above (64 volumes of 256x256x128). The default build and the -O3 one, on all cores and on two.
python3 - "$data/bold.nii" <<'PY'
import math, os, random, struct, sys
sys.path.insert(0, os.path.join("tests", "support"))
import sample_header
nx, ny, nz, nt = 96, 96, 64, 910
with open(sys.argv[1], "wb") as f:
    f.write(sample_header.header("<", dim=(4, nx, ny, nz, nt), datatype=4, bitpix=16,
                                 pixdim=(0.0, 2.5, 2.5, 2.5, 0.8), vox_offset=352.0,
                                 magic=b"n+1\0") + bytes(4))
    random.seed(39)
    inside = [((x - nx / 2) / (0.4 * nx)) ** 2 + ((y - ny / 2) / (0.45 * ny)) ** 2 +
              ((z - nz / 2) / (0.4 * nz)) ** 2 < 1
              for z in range(nz) for y in range(ny) for x in range(nx)]
    volumes = [struct.pack(f"<{len(inside)}h", *((800 if h else 20) + random.randint(-30, 30) + k
                                                 for h in inside)) for k in range(7)]
    for t in range(nt):
        f.write(volumes[t % 7])
PY
qc_run() {  # label, file: on all cores, then on two (what small machines and CI have)
  local label=$1 file=$2 i cores
  cat "$file" >/dev/null
  # A run that failed would be timed as a fast one: each build must give the measures.
  for i in 0 1; do
    "${tools[i]}" --stats --table --fields 'stats.mean,qc.tsnr' "$file" |
      awk -F'\t' 'NR == 2 && $NF != "" && $NF != "null" {had = 1} END {exit !had}' ||
      { echo "${tools[i]}: no qc.tsnr for $file" >&2; exit 1; }
  done
  echo "$label, 1 GiB in the page cache, median of $runs:"
  for cores in all 0,1; do
    local pin=()
    if [ "$cores" != all ]; then
      command -v taskset >/dev/null || continue
      pin=(taskset -c "$cores")
    fi
    for i in 0 1; do
      local off=() on=()
      for _ in $(seq "$runs"); do
        off+=("$(seconds "${pin[@]}" "${tools[i]}" --stats --table --fields 'stats.*' "$file")")
        on+=("$(seconds "${pin[@]}" "${tools[i]}" --stats --table --fields 'stats.*,qc.*' "$file")")
      done
      local offm onm
      offm=$(printf '%s\n' "${off[@]}" | median)
      onm=$(printf '%s\n' "${on[@]}" | median)
      printf '  %-58s %8.3f s  (%s KiB peak)\n' "--stats without qc.*, ${labels[i]}, cores $cores" \
        "$offm" "$(peak_kb "${pin[@]}" "${tools[i]}" --stats --table --fields 'stats.*' "$file")"
      printf '  %-58s %8.3f s  (%s KiB peak)  with / without %6.2f\n' \
        "--stats with qc.*, ${labels[i]}, cores $cores" "$onm" \
        "$(peak_kb "${pin[@]}" "${tools[i]}" --stats --table --fields 'stats.*,qc.*' "$file")" \
        "$(ratio "$onm" "$offm")"
    done
  done
}
qc_run "qc.* of a BOLD run, 96x96x64x910 int16" "$data/bold.nii"
rm -f "$data/bold.nii"
qc_run "qc.* of 256x256x128x64 int16" "$data/i16.nii"

# 1 GiB of 16-bit voxels that compress as scans do, as a pair.
python3 - "$data/big" <<'PY'
import gzip, os, sys
sys.path.insert(0, os.path.join("tests", "support"))
import sample_header
with gzip.open(sys.argv[1] + ".hdr.gz", "wb") as f:
    f.write(sample_header.header("<", dim=(4, 256, 256, 128, 64), datatype=4, bitpix=16))
PY
rm -f "$data/i16.nii"
# Smooth values with noise in their low bits, as a scan's are: gzip -1 shrinks them about 2.5-fold,
# so that zcat is bounded by inflate as it is for real images (a repeated pattern shrinks
# 100-fold and makes zcat's own writes the cost).
python3 - <<'PY2' | gzip -1 >"$data/big.img.gz"
import math, random, struct, sys
random.seed(7)
n = 1 << 21
block = struct.pack(f"<{n}h", *(int(1000 + 800 * math.sin(i / 5000.0) + 100 * math.sin(i / 2000.0) +
                                     random.gauss(0, 1)) for i in range(n)))
out = sys.stdout.buffer
for i in range((1 << 30) // len(block)):
    out.write(block[2 * i % 64:] + block[:2 * i % 64])
PY2
s=() z=()
cat "$data/big.img.gz" >/dev/null
for _ in $(seq 3); do
  s+=("$(seconds "$tool" --stats --json "$data/big.hdr.gz")")
  z+=("$(seconds sh -c "zcat '$data/big.img.gz' >/dev/null")")
done
sm=$(printf '%s\n' "${s[@]}" | median)
zm=$(printf '%s\n' "${z[@]}" | median)
echo "--stats of a .hdr.gz beside a 1 GiB .img.gz ($(du -h "$data/big.img.gz" | cut -f1) stored), median of 3:"
printf '  nimbo-hdr --stats                  %8.3f s  (%s KiB peak)\n' "$sm" \
  "$(peak_kb "$tool" --stats "$data/big.hdr.gz")"
printf '  zcat > /dev/null                   %8.3f s\n' "$zm"
printf '  nimbo-hdr / zcat                   %8.2f\n' "$(ratio "$sm" "$zm")"
rm -f "$data/big.img.gz"

# Small single files as a scanner's conversion leaves them.
mkdir "$data/nii"
python3 - "$data/nii" "$count" <<'PY'
import gzip, os, struct, sys
sys.path.insert(0, os.path.join("tests", "support"))
import sample_header
folder, count = sys.argv[1], int(sys.argv[2])
for i in range(count):
    h = bytearray(sample_header.header("<>"[i % 2], dim=(3, 16, 16, 16), datatype=4, bitpix=16,
                                       vox_offset=352.0, magic=b"n+1\0"))
    voxels = struct.pack("<>"[i % 2] + "4096h", *((i + j) % 2000 for j in range(4096)))
    with open(os.path.join(folder, f"s{i:05d}.nii.gz"), "wb") as f:
        f.write(gzip.compress(bytes(h) + bytes(4) + voxels, 6))
PY
cat "$data"/nii/* >/dev/null
c=() d=()
for _ in $(seq "$runs"); do
  c+=("$(seconds "$tool" --check -r "$data/nii")")
  d+=("$(seconds "$tool" --check --data -r "$data/nii")")
done
cm=$(printf '%s\n' "${c[@]}" | median)
dm=$(printf '%s\n' "${d[@]}" | median)
echo "$count .nii.gz files of 16x16x16 int16, median of $runs:"
printf '  nimbo-hdr --check -r               %8.3f s\n' "$cm"
printf '  nimbo-hdr --check --data -r        %8.3f s  (%s KiB peak; -j 64: %s KiB)\n' "$dm" \
  "$(peak_kb "$tool" --check --data -r "$data/nii")" \
  "$(peak_kb "$tool" --check --data -j 64 -r "$data/nii")"
printf '  --data / without                   %8.2f\n' "$(ratio "$dm" "$cm")"

if command -v nib-ls >/dev/null; then
  few=("$data"/nii/s000[0-9][0-9].nii.gz)
  n=() b=()
  for _ in $(seq 3); do
    n+=("$(seconds "$tool" --stats --table "${few[@]}")")
    b+=("$(seconds nib-ls -s "${few[@]}")")
  done
  nm=$(printf '%s\n' "${n[@]}" | median)
  bm=$(printf '%s\n' "${b[@]}" | median)
  echo "${#few[@]} of them, median of 3:"
  printf '  nimbo-hdr --stats --table          %8.3f s\n' "$nm"
  printf '  nib-ls -s                          %8.3f s\n' "$bm"
  printf '  nib-ls / nimbo-hdr                 %8.2f\n' "$(ratio "$bm" "$nm")"
fi

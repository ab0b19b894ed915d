#!/usr/bin/env bash
# nimbo-hdr --check -r over a BIDS dataset of 1,000 subjects x 8 images (small gzip images,
# sidecars, .bval and .bvec at the top level), side by side with the BIDS validator 1.15.0 on the
# same folder (installed with npm into the scratch folder, never kept), and with our own
# --check -r on the same headers once dataset_description.json is gone, which runs no dataset
# rule. Wall time (medians of RUNS alternating runs for ours, one run of the validator) and peak
# resident memory. Then one folder of FOLDER_FILES images, each with a sidecar of its own (as a
# study of many runs of one subject lays them out), with and without its description: the
# dataset rules' cost grows with a folder's files, as the rest of the run's does.
# Usage: bench/bids_bench.sh [RUNS] [FOLDER_FILES] (after a build; NIMBO_BUILD_DIR, default
# build; needs /usr/bin/time, npm and the npm registry; NIMBO_BENCH_FOLDER_ONLY=1 times the one
# folder alone, without npm)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-9}
folder_files=${2:-20000}
subjects=1000
. bench/timing.sh
tool=$build/cli/nimbo-hdr
ds=$data/dataset

one_folder() {
  local folder=$data/folder
  python3 - "$folder" "$folder_files" <<'PY'
import json, os, struct, sys
root, files = sys.argv[1], int(sys.argv[2])
h = bytearray(348)
struct.pack_into("<i", h, 0, 348)
struct.pack_into("<8h", h, 40, 4, 8, 8, 4, 10, 1, 1, 1)
struct.pack_into("<2h", h, 70, 4, 16)
struct.pack_into("<8f", h, 76, 1, 3, 3, 3.5, 2, 0, 0, 0)
struct.pack_into("<f", h, 108, 352)
h[123] = 0x0A
struct.pack_into("<2h", h, 252, 0, 1)
for row in range(3):
    struct.pack_into("<4f", h, 280 + 16 * row, *[(3, 3, 3.5)[c] if c == row else 0 for c in range(3)], 0)
h[344:348] = b"n+1\0"
image = bytes(h) + b"\0" * (4 + 2 * 8 * 8 * 4 * 10)
func = os.path.join(root, "sub-01", "func")
os.makedirs(func)
with open(os.path.join(root, "dataset_description.json"), "w") as f:
    json.dump({"Name": "one folder", "BIDSVersion": "1.8.0"}, f)
for run in range(1, files + 1):
    stem = os.path.join(func, f"sub-01_task-rest_run-{run}_bold")
    with open(stem + ".nii", "wb") as f:
        f.write(image)
    with open(stem + ".json", "w") as f:
        json.dump({"RepetitionTime": 2.0, "TaskName": "rest"}, f)
PY
  folder_check() { "$tool" --check -r "$folder"; }
  folder_check >/dev/null 2>&1 || true  # the page cache
  local with=() without=()
  for _ in $(seq "$runs"); do with+=("$(seconds folder_check)"); done
  local summary
  summary=$({ folder_check 2>&1 >/dev/null || true; } | sed "s/^nimbo-hdr: //")
  mv "$folder/dataset_description.json" "$data/folder_description.json"
  for _ in $(seq "$runs"); do without+=("$(seconds folder_check)"); done
  mv "$data/folder_description.json" "$folder/dataset_description.json"
  local w b
  w=$(printf '%s\n' "${with[@]}" | median)
  b=$(printf '%s\n' "${without[@]}" | median)
  echo "One folder of $folder_files images and $folder_files sidecars ($summary); the median of $runs runs:"
  printf '  %-44s %8s\n' "" "wall s"
  printf '  %-44s %8.3f\n' "nimbo-hdr --check -r DIR" "$w"
  printf '  %-44s %8.3f\n' "nimbo-hdr --check -r DIR, no description" "$b"
  printf '  ours / no description: %sx the time\n' "$(ratio "$w" "$b")"
  rm -rf "$folder"
}

if [ "${NIMBO_BENCH_FOLDER_ONLY:-}" = 1 ]; then
  one_folder
  exit 0
fi

python3 - "$ds" "$subjects" <<'PY'
import gzip, json, os, struct, sys
root, subjects = sys.argv[1], int(sys.argv[2])

def stub(shape, zooms, units=0x0A):
    h = bytearray(348)
    struct.pack_into("<i", h, 0, 348)
    struct.pack_into("<8h", h, 40, len(shape), *shape, *([1] * (7 - len(shape))))
    struct.pack_into("<2h", h, 70, 4, 16)
    struct.pack_into("<8f", h, 76, 1, *zooms, *([0] * (7 - len(zooms))))
    struct.pack_into("<f", h, 108, 352)
    h[123] = units
    struct.pack_into("<2h", h, 252, 0, 1)
    for row in range(3):
        struct.pack_into("<4f", h, 280 + 16 * row, *[zooms[c] if c == row else 0 for c in range(3)], 0)
    h[344:348] = b"n+1\0"
    voxels = 1
    for n in shape:
        voxels *= n
    return gzip.compress(bytes(h) + b"\0" * (4 + 2 * voxels), 0)

def put(name, data):
    path = os.path.join(root, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data if isinstance(data, bytes) else json.dumps(data, indent=2).encode())

put("dataset_description.json", {"Name": "grown synthetic", "BIDSVersion": "1.8.0"})
put("README", b"A dataset grown for the benchmark.\n")
put("participants.tsv", ("participant_id\n" + "".join(f"sub-{s:04d}\n" for s in range(subjects))).encode())
bold = {"RepetitionTime": 2.0, "SliceTiming": [i * 0.5 for i in range(4)], "TaskName": "rest",
        "PhaseEncodingDirection": "j-", "EffectiveEchoSpacing": 0.0005}
put("task-rest_bold.json", bold)
put("task-nback_bold.json", {**bold, "TaskName": "nback"})
put("T1w.json", {"RepetitionTime": 2.3})
put("dwi.json", {"RepetitionTime": 8.0, "PhaseEncodingDirection": "j-"})
put("dwi.bval", b" ".join([b"0"] + [b"1000"] * 31) + b"\n")
put("dwi.bvec", b"\n".join(b" ".join([b"0"] * 32) for _ in range(3)) + b"\n")
put("dir-AP_epi.json", {"RepetitionTime": 2.0, "PhaseEncodingDirection": "j-", "IntendedFor": []})
put("dir-PA_epi.json", {"RepetitionTime": 2.0, "PhaseEncodingDirection": "j", "IntendedFor": []})
for s in range(subjects):
    sub = f"sub-{s:04d}"
    put(f"{sub}/anat/{sub}_T1w.nii.gz", stub((8, 8, 8), (1, 1, 1)))
    put(f"{sub}/anat/{sub}_T2w.nii.gz", stub((8, 8, 8), (1, 1, 1)))
    put(f"{sub}/func/{sub}_task-rest_bold.nii.gz", stub((8, 8, 4, 20), (3, 3, 3.5, 2)))
    for run in (1, 2):
        put(f"{sub}/func/{sub}_task-nback_run-{run}_bold.nii.gz", stub((8, 8, 4, 15), (3, 3, 3.5, 2)))
    put(f"{sub}/dwi/{sub}_dwi.nii.gz", stub((8, 8, 4, 32), (2, 2, 2, 8)))
    put(f"{sub}/fmap/{sub}_dir-AP_epi.nii.gz", stub((8, 8, 4, 1), (3, 3, 3.5, 2)))
    put(f"{sub}/fmap/{sub}_dir-PA_epi.nii.gz", stub((8, 8, 4, 1), (3, 3, 3.5, 2)))
PY

npm install --prefix "$data/validator" --no-audit --no-fund --silent bids-validator@1.15.0 >/dev/null 2>&1
validator=$data/validator/node_modules/.bin/bids-validator

peak_mb() {  # maximum resident size of one run, in MB
  /usr/bin/time -f '%M' -o "$data/peak" "$@" >/dev/null 2>&1 || true
  awk '{kb = $1} END {printf "%.1f", kb / 1024}' "$data/peak"
}
ours() { "$tool" --check -r "$ds"; }
bare() { "$tool" --check -r "$ds"; }  # the same command, after the description is moved away

ours >/dev/null 2>&1 || true  # the page cache
with=()
for _ in $(seq "$runs"); do with+=("$(seconds ours)"); done
validator_s=$(seconds "$validator" "$ds" --json)
validator_mb=$(peak_mb "$validator" "$ds" --json)
ours_mb=$(peak_mb "$tool" --check -r "$ds")
summary=$({ ours 2>&1 >/dev/null || true; } | sed "s/^nimbo-hdr: //")
mv "$ds/dataset_description.json" "$data/description.json"
without=()
for _ in $(seq "$runs"); do without+=("$(seconds bare)"); done
bare_mb=$(peak_mb "$tool" --check -r "$ds")
mv "$data/description.json" "$ds/dataset_description.json"

w=$(printf '%s\n' "${with[@]}" | median)
b=$(printf '%s\n' "${without[@]}" | median)
echo "BIDS dataset of $subjects subjects x 8 images ($summary); ours the median of $runs runs:"
printf '  %-44s %8s %10s\n' "" "wall s" "peak MB"
printf '  %-44s %8.3f %10s\n' "bids-validator 1.15.0 DIR --json" "$validator_s" "$validator_mb"
printf '  %-44s %8.3f %10s\n' "nimbo-hdr --check -r DIR" "$w" "$ours_mb"
printf '  %-44s %8.3f %10s\n' "nimbo-hdr --check -r DIR, no description" "$b" "$bare_mb"
printf '  validator / ours: %sx the time, %sx the memory; ours / no description: %sx the time\n' \
  "$(ratio "$validator_s" "$w")" "$(ratio "$validator_mb" "$ours_mb")" "$(ratio "$w" "$b")"
echo
one_folder

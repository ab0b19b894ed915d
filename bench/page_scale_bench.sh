#!/usr/bin/env bash
# The page at study scale: 1,000 real-sized images in a BIDS study, 500 T1 (256x256x180 int16)
# and 500 BOLD runs (64x64x36x200 int16), one T1 stored upside down (its header and voxels both
# flipped, so that only its letters tell it) and one empty. Goals: --html within 1.3x
# --check --data of the same files; its peak resident memory within 64 MB; Chromium's first
# screen of the rows page within 3 s (against Chromium's own start on an empty page); the page
# on standard output, which holds every picture, at most 15 MB (and with -o DIR, the HTML of a
# page of all 1,000 images beside its pictures as files).
# The images are hard links to a pool of ten, so that 41 GB of voxels are read from the page
# cache every run (each file is read and decoded whole, as if it were its own) on a disk that
# holds 0.4 GB. Medians of alternating runs.
# Usage: bench/page_scale_bench.sh [RUNS] (after a build; NIMBO_BUILD_DIR, default build)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-3}
. bench/timing.sh
tool="$build/cli/nimbo-hdr"

peak_kb() {  # peak resident set of one run, in KiB
  /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F': ' '/Maximum resident set size/ {print $2}'
}

study="$data/study"
/usr/bin/python3 - "$study" <<'PY'
import json, os, sys
import numpy as np
import nibabel as nib
study = sys.argv[1]
pool = os.path.join(study, "..", "pool")
os.makedirs(pool)
os.makedirs(study, exist_ok=True)
with open(os.path.join(study, "dataset_description.json"), "w") as f:
    json.dump({"Name": "scale", "BIDSVersion": "1.8.0"}, f)

def head(shape, seed):
    """A head-like phantom: a skull shell, brain with folds, ventricles, and scanner noise."""
    rng = np.random.default_rng(seed)
    x, y, z = np.meshgrid(*[np.linspace(-1, 1, n, dtype=np.float32) for n in shape[:3]],
                          indexing="ij")
    r = np.sqrt((x / 0.8) ** 2 + (y / 0.95) ** 2 + (z / 0.85) ** 2)
    brain = (r < 0.85) * (700 + 150 * np.sin(9 * x) * np.cos(7 * y) * np.sin(5 * z))
    skull = ((r >= 0.88) & (r < 0.97)) * 300
    ventricles = ((x / 0.15) ** 2 + (y / 0.3) ** 2 + (z / 0.2) ** 2 < 1) * -500
    volume = brain + skull + ventricles * (r < 0.85)
    return volume + rng.normal(0, 12, shape[:3]).astype(np.float32)

t1_affine = np.diag([1.0, 1.0, 1.0, 1.0])
t1_affine[:3, 3] = [-128, -128, -90]
def save(volume, affine, name):
    image = nib.Nifti1Image(volume.astype(np.int16), affine)
    image.header.set_xyzt_units("mm", "sec")
    nib.save(image, os.path.join(pool, name))

for n in range(4):
    save(head((256, 256, 180), n), t1_affine, f"t1-{n}.nii")
upside = t1_affine.copy()
upside[2, 2] = -1
upside[2, 3] = 89
save(head((256, 256, 180), 9)[:, :, ::-1], upside, "t1-upside-down.nii")
save(np.zeros((256, 256, 180)), t1_affine, "t1-empty.nii")
bold_affine = np.diag([3.0, 3.0, 3.5, 1.0])
bold_affine[:3, 3] = [-96, -96, -63]
for n in range(4):
    volume = head((64, 64, 36), 20 + n)
    rng = np.random.default_rng(30 + n)
    header = nib.Nifti1Header()
    header.set_data_shape((64, 64, 36, 200))
    header.set_data_dtype(np.int16)
    header.set_xyzt_units("mm", "sec")
    header["pixdim"][4] = 2.0
    header.set_sform(bold_affine, code=1)
    header.set_qform(bold_affine, code=1)
    path = os.path.join(pool, f"bold-{n}.nii")
    with open(path, "wb") as f:
        header.write_to(f)
        f.write(bytes(int(header["vox_offset"]) - f.tell()))
        for t in range(200):
            frame = volume * (1.6 if n == 0 and t == 120 else 1.0) + rng.normal(0, 8, volume.shape)
            f.write(frame.astype(np.int16).tobytes(order="F"))
for s in range(1, 501):
    subject = f"sub-{s:04d}"
    t1 = "t1-upside-down" if s == 137 else "t1-empty" if s == 402 else f"t1-{s % 4}"
    for kind, name, source in (("anat", f"{subject}_T1w.nii", t1),
                               ("func", f"{subject}_task-rest_bold.nii", f"bold-{s % 4}")):
        folder = os.path.join(study, subject, kind)
        os.makedirs(folder, exist_ok=True)
        os.link(os.path.join(pool, source + ".nii"), os.path.join(folder, name))
PY
cat "$data"/pool/* >/dev/null

c=() h=()
for _ in $(seq "$runs"); do
  c+=("$(seconds "$tool" --check --data -r "$study")")
  h+=("$(seconds "$tool" --html -r "$study")")
done
cm=$(printf '%s\n' "${c[@]}" | median)
hm=$(printf '%s\n' "${h[@]}" | median)
"$tool" --html -r "$study" >"$data/rows.html" 2>/dev/null || true
"$tool" --html -o "$data/pages" --per-page 1000 -r "$study" 2>/dev/null || true
"$tool" --html -o "$data/pages200" -r "$study" 2>/dev/null || true
echo "1000 images (500 T1 256x256x180, 500 BOLD 64x64x36x200, int16 .nii), median of $runs:"
printf '  nimbo-hdr --check --data -r        %8.3f s  (%s KiB peak)\n' "$cm" \
  "$(peak_kb "$tool" --check --data -r "$study")"
printf '  nimbo-hdr --html -r                %8.3f s  (%s KiB peak; goal: 65536)\n' "$hm" \
  "$(peak_kb "$tool" --html -r "$study")"
printf '  --html / --check --data            %8.2f  (goal: 1.3)\n' "$(ratio "$hm" "$cm")"
printf '  the page on standard output        %8s  (%s bytes; goal: 15 MB)\n' \
  "$(wc -c <"$data/rows.html" | numfmt --to=iec)" "$(wc -c <"$data/rows.html")"
printf '  -o DIR --per-page 1000: page-1.html %7s, its pictures %s in %s files\n' \
  "$(wc -c <"$data/pages/page-1.html" | numfmt --to=iec)" \
  "$(cat "$data"/pages/*.png | wc -c | numfmt --to=iec)" "$(ls "$data/pages" | grep -c png)"
printf '  thumbnails alone                   %8s  (goal for the page: 15M)\n' \
  "$(cat "$data"/pages/*-[357]0.png | wc -c | numfmt --to=iec)"

# Chromium's first screen: a screenshot of the window's first 1000 x 800 pixels, the whole
# run of the browser timed, against the same of an empty page (the browser's own start).
if command -v chromium >/dev/null; then
  shot() {
    local profile
    profile=$(mktemp -d)
    seconds chromium --headless --no-sandbox --disable-gpu --no-first-run \
      --disable-background-networking --disable-component-update --disable-sync \
      --user-data-dir="$profile" --window-size=1000,800 --hide-scrollbars \
      --screenshot="$data/shot.png" "file://$1"
    rm -rf "$profile"
  }
  echo '<!DOCTYPE html><title>empty</title>' >"$data/empty.html"
  e=() r=() d=() f=()
  for _ in $(seq "$runs"); do
    e+=("$(shot "$data/empty.html")")
    r+=("$(shot "$data/rows.html")")
    d+=("$(shot "$data/pages/page-1.html")")
    f+=("$(shot "$data/pages200/page-1.html")")
  done
  em=$(printf '%s\n' "${e[@]}" | median)
  rm_=$(printf '%s\n' "${r[@]}" | median)
  dm=$(printf '%s\n' "${d[@]}" | median)
  fm=$(printf '%s\n' "${f[@]}" | median)
  echo "Chromium's first screen (1000x800, headless, screenshot), median of $runs:"
  printf '  an empty page                      %8.3f s\n' "$em"
  printf '  the rows page, standard output     %8.3f s  (goal: 3)\n' "$rm_"
  printf '  -o DIR --per-page 1000, page 1     %8.3f s  (goal: 3)\n' "$dm"
  printf '  -o DIR (200 a page), page 1        %8.3f s\n' "$fm"
  shot "$data/rows.html" >/dev/null
  if [ -n "${NIMBO_SCREENSHOT:-}" ]; then cp "$data/shot.png" "$NIMBO_SCREENSHOT"; fi
fi

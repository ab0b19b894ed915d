#!/usr/bin/env bash
# Remakes docs/page.png: nimbo-hdr --html over a small made-up study (three head phantoms stored
# in different orientations, one of them with its left and right swapped in the sform, and a
# run cut short), shown by headless Chromium. Usage: scripts/page-screenshot.sh (after a build;
# NIMBO_BUILD_DIR, default build)
set -euo pipefail
cd "$(dirname "$0")/.."
tool="$PWD/${NIMBO_BUILD_DIR:-build}/cli/nimbo-hdr"
study=$(mktemp -d)
profile=$(mktemp -d)
trap 'rm -rf "$study" "$profile"' EXIT
/usr/bin/python3 - "$study" <<'PY'
import os, sys
import numpy as np
import nibabel as nib
from nibabel.orientations import axcodes2ornt
study = sys.argv[1]
shape, zooms = (60, 72, 56), (3.0, 3.0, 3.2)


def affine(codes):
    m = np.zeros((3, 3))
    for voxel, (world, flip) in enumerate(axcodes2ornt(codes)):
        m[int(world), voxel] = flip * zooms[voxel]
    a = np.eye(4)
    a[:3, :3] = m
    a[:3, 3] = -m @ ((np.array(shape) - 1) / 2)
    return a


def head(a, seed):
    """A head-like phantom in world millimetres: skull, brain, ventricles, a marker left-front-top."""
    ijk = np.stack(np.meshgrid(*[np.arange(n) for n in shape], indexing="ij"), -1)
    x, y, z = np.moveaxis(ijk @ a[:3, :3].T + a[:3, 3], -1, 0)
    r = np.sqrt((x / 70) ** 2 + (y / 85) ** 2 + ((z + 5) / 70) ** 2)
    value = np.where(r < 1, 300, 0) + np.where(r < 0.9, 400, 0)
    value = value + 150 * np.sin(x / 9) * np.cos(y / 11) * (r < 0.9)
    value = np.where((np.abs(x) < 12) & (np.abs(y) < 25) & (np.abs(z - 5) < 12), 150, value)
    value = np.where((x + 25) ** 2 + (y - 15) ** 2 + (z - 10) ** 2 < 400, 1400, value)
    rng = np.random.default_rng(seed)
    return (value + rng.normal(0, 25, shape)).astype(np.int16)


for n, codes in [(1, "LAS"), (2, "RAS"), (3, "LPI")]:
    a = affine(codes)
    img = nib.Nifti1Image(head(a, n), a)
    img.header.set_xyzt_units("mm", "sec")
    if n == 3:
        flipped = a.copy()
        flipped[0] *= -1  # the sform mirrored: left and right swapped against the qform
        img.set_sform(flipped, code=2)
        img.set_qform(a, code=1)
    os.makedirs(os.path.join(study, f"sub-0{n}", "anat"))
    nib.save(img, os.path.join(study, f"sub-0{n}", "anat", f"sub-0{n}_T1w.nii.gz"))
a = affine("LAS")
run = nib.Nifti1Image(np.stack([head(a, 9)] * 4, -1), a)
run.header.set_xyzt_units("mm", "sec")
run.header["pixdim"][4] = 2.0
os.makedirs(os.path.join(study, "sub-01", "func"))
path = os.path.join(study, "sub-01", "func", "sub-01_task-rest_bold.nii")
nib.save(run, path)
os.truncate(path, os.path.getsize(path) - 100000)
PY
# Dated by the last commit, so that the picture changes only with the page.
(cd "$study" && SOURCE_DATE_EPOCH=$(git -C "$OLDPWD" log -1 --format=%ct) \
  "$tool" --html -r sub-01 sub-02 sub-03 >page.html) || true
flags=(--headless --disable-gpu --no-first-run --disable-background-networking
       --disable-component-update --disable-sync "--user-data-dir=$profile")
[ "$(id -u)" = 0 ] && flags+=(--no-sandbox)
chromium "${flags[@]}" --hide-scrollbars --window-size=1000,900 \
  --screenshot="$PWD/docs/page.png" "file://$study/page.html" 2>/dev/null
echo "docs/page.png"

"""nimbo-hdr --stats's quality measures (qc.*) against a numpy implementation of the same
formulas, on synthetic volumes whose answers are known: a constant image, one bright voxel, a
head with noise around it, a skull-stripped head, a sinusoid in time of known standard
deviation, one spiked volume, two leading bright volumes; stored as floats and as scaled int16 in
both byte orders, plain and gzip, over several segments. The outputs at every number of jobs are
the same bytes.
Usage: quality_end_to_end_test.py NIMBO_HDR"""

import base64
import gzip
import json
import os
import re
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET
from collections import deque

import numpy as np
import nibabel as nib

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
from checks import Checks  # noqa: E402
from pictures import decode_png  # noqa: E402

check = Checks()
MEASURES = ["efc", "fber", "snr", "tsnr", "dvars", "dvars_std", "nonsteady"]
TEMPORAL = {"tsnr", "dvars", "dvars_std", "nonsteady"}


# ---- the reference: each formula once, on arrays indexed [x, y, z, t]

def otsu(values):
    """256 equal bins from the least to the greatest value; the centre of the bin after which
    the split maximises w1 w2 (m1 - m2)^2, the first of equals."""
    low, high = values.min(), values.max()
    if low == high:
        return low
    width = (high - low) / 256
    bins = np.clip(((values - low) * (256 / (high - low))).astype(np.int64), 0, 255)
    counts = np.bincount(bins, minlength=256).astype(np.float64)
    centres = low + (np.arange(256) + 0.5) * width
    below = np.cumsum(counts)[:-1]
    below_weighted = np.cumsum(counts * centres)[:-1]
    total, weighted = counts.sum(), np.cumsum(counts * centres)[-1]
    above = total - below
    valid = (below > 0) & (above > 0)
    with np.errstate(divide="ignore", invalid="ignore"):
        gap = below_weighted / below - (weighted - below_weighted) / above
        variance = np.where(valid, below * above * gap ** 2, -1)
    return centres[int(np.argmax(variance))]


def flood(marks, seeds, inside):
    """The voxels with marks == inside that 6-connected paths of them join to the seeds."""
    reached = np.zeros(marks.shape, bool)
    queue = deque()
    for seed in seeds:
        if marks[seed] == inside and not reached[seed]:
            reached[seed] = True
            queue.append(seed)
    while queue:
        p = queue.popleft()
        for axis in range(3):
            for step in (-1, 1):
                q = list(p)
                q[axis] += step
                q = tuple(q)
                if 0 <= q[axis] < marks.shape[axis] and marks[q] == inside and not reached[q]:
                    reached[q] = True
                    queue.append(q)
    return reached


def head_mask(volume):
    """Above Otsu's threshold, the largest 6-connected component (the first in x-fastest order
    of equals), its holes filled."""
    above = volume > otsu(volume.ravel())
    largest, left = None, above.copy()
    for index in np.ndindex(*volume.shape[::-1]):
        seed = index[::-1]  # x fastest
        if left[seed]:
            part = flood(left, [seed], True)
            left &= ~part
            if largest is None or part.sum() > largest.sum():
                largest = part
    if largest is None:
        return above
    inner = np.zeros(volume.shape, bool)
    inner[1:-1, 1:-1, 1:-1] = True
    return ~flood(largest, [tuple(i) for i in np.argwhere(~inner)], False)


def median_of_squares(values):
    return float(np.median(np.abs(values).astype(np.float64) ** 2))


def image_measures(image, mask):
    """EFC, FBER, SNR as MRIQC words them; negative values count as 0 for EFC."""
    got = {"efc": None, "fber": None, "snr": None}
    x = np.maximum(image, 0).ravel()
    b = np.sqrt((x ** 2).sum())
    n = x.size
    if b > 0 and n > 1:
        efc_max = n * (1 / np.sqrt(n)) * np.log(1 / np.sqrt(n))
        got["efc"] = float((1 / efc_max) * np.sum((x / b) * np.log((x + 1e-16) / b))) + 0.0
    inside = image[mask]
    if inside.size == 0:
        return got
    if inside.size > 1 and inside.std() > 0:
        got["snr"] = float(inside.mean() / (inside.std() * np.sqrt(inside.size / (inside.size - 1))))
    if inside.size < image.size:
        background = median_of_squares(image[~mask])
        got["fber"] = -1.0 if background < 1e-3 else median_of_squares(inside) / background
    return got


def non_steady(global_mean):
    leading = global_mean[:50]
    deviation = np.abs(leading - np.median(leading))
    mad = np.median(deviation)
    count = 0
    for d in deviation:
        if not (0.6745 * d / mad > 3.5 if mad > 0 else d > 0):
            break
        count += 1
    return count


def expected(data):
    """The measures of `data` (values as readers see them, [x, y, z(, t)])."""
    data = np.nan_to_num(np.asarray(data, np.float64), nan=0, posinf=0, neginf=0)
    if data.ndim == 3:
        data = data[..., None]
    first = data[..., 0].astype(np.float32).astype(np.float64)
    mask = head_mask(first)
    got = {k: None for k in MEASURES}
    volumes = data.shape[3]
    image = first
    if volumes > 1:
        mean, sd = data.mean(axis=3), data.std(axis=3)
        image = mean.astype(np.float32).astype(np.float64)
        got["nonsteady"] = non_steady(data.reshape(-1, volumes, order="F").mean(axis=0))
        if mask.any():
            series = data[mask]  # voxels x time
            tsnr = np.where(sd[mask] > 1e-3, mean[mask] / np.where(sd[mask] > 0, sd[mask], 1), 0)
            got["tsnr"] = float(np.median(tsnr))
            diff = np.diff(series, axis=1)
            got["dvars"] = float(np.sqrt((diff ** 2).mean(axis=0)).mean())
            y = series - series.mean(axis=1, keepdims=True)
            r0 = (y ** 2).sum(axis=1)
            r1 = (y[:, :-1] * y[:, 1:]).sum(axis=1)
            ar1 = np.where(r0 > 0, r1 / np.where(r0 > 0, r0, 1), 0)
            # nipype's compute_dvars, as MRIQC calls it: the robust standard deviation of each
            # voxel's series (numpy's "lower" quartiles of its values in single precision).
            single = series.astype(np.float32)
            robust = (np.percentile(single, 75, axis=1, method="lower") -
                      np.percentile(single, 25, axis=1, method="lower")).astype(np.float64) / 1.349
            predicted = (np.sqrt(np.maximum(0, 2 * (1 - ar1))) * robust).mean()
            if predicted > 0:
                got["dvars_std"] = got["dvars"] / predicted
    got.update(image_measures(image, mask))
    return got


# ---- the volumes

SHAPE = (14, 13, 11)


def head(shape=SHAPE, radius=0.38):
    x, y, z = np.meshgrid(*[np.linspace(-0.5, 0.5, n) for n in shape], indexing="ij")
    return x ** 2 + y ** 2 + (z * 1.1) ** 2 < radius ** 2


def noisy_head(rng, volumes=1, stripped=False):
    inside = head()
    data = np.where(inside[..., None], 600.0, 0 if stripped else 40.0) + \
        rng.normal(0, 25, SHAPE + (volumes,))
    if stripped:
        data[~inside] = 0
    return data if volumes > 1 else data[..., 0]


def cases(rng):
    """name, values as readers see them ([x, y, z(, t)]), known answers."""
    bright = np.zeros(SHAPE)
    bright[5, 6, 4] = 1000
    t = np.arange(40)
    sinusoid = np.where(head()[..., None], 1000 + 50 * np.sin(2 * np.pi * t / 20), 10.0)
    spiked = noisy_head(rng, 30)
    spiked[..., 12] += 300
    leading = noisy_head(rng, 30)
    leading[..., :2] *= 1.5
    return [
        ("constant", np.full(SHAPE, 7.0), {"efc": 1.0, "fber": None, "snr": None}),
        ("one bright voxel", bright, {"efc": 0.0, "fber": -1.0, "snr": None}),
        ("a head in noise", noisy_head(rng), {}),
        ("a skull-stripped head", noisy_head(rng, stripped=True), {"fber": -1.0}),
        ("a sinusoid in time", sinusoid, {"tsnr": 1000 / (50 / np.sqrt(2)), "nonsteady": 0}),
        ("one spiked volume", spiked, {"nonsteady": 0}),
        ("two leading bright volumes", leading, {"nonsteady": 2}),
    ]


def save(path, values, dtype, order, scale=None):
    """`values` stored as `dtype` in byte order `order`, with (slope, inter) when given, so that
    a reader's scaled values are `values` rounded to what the storage holds; returns those."""
    header = nib.Nifti1Header(endianness=order)
    header.set_data_dtype(dtype)
    stored = values if scale is None else np.round((values - scale[1]) / scale[0])
    nib.save(nib.Nifti1Image(stored.astype(dtype), np.eye(4), header), path)
    if scale is not None:  # scl_slope and scl_inter, which nibabel sets only for its own scale
        with open(path, "r+b") as f:
            f.seek(112)
            f.write(struct.pack(order + "2f", *scale))
    return nib.load(path).get_fdata()


def close(got, want):
    if want is None or got is None:
        return got is want
    return abs(got - want) <= 1e-5 * max(1.0, abs(want))


def main(tool):
    def run(*args):
        return subprocess.run([tool, *args], capture_output=True, timeout=300)

    rng = np.random.default_rng(39)
    with tempfile.TemporaryDirectory() as d:
        paths, wants, knowns = [], [], []
        for n, (name, values, known) in enumerate(cases(rng)):
            stores = [(".nii", "f4", "<", None), (".nii.gz", "f4", ">", None)]
            if values.min() >= 0:
                stores.append((".nii", "i2", ">", (0.5, -3.0)))
            for ext, dtype, order, scale in stores:
                path = os.path.join(d, f"c{n}{dtype}{'big' if order == '>' else ''}{ext}")
                seen = save(path, values, dtype, order, scale)
                paths.append(path)
                wants.append((name, expected(seen)))
                # The known answers are those of the values themselves, which int16 rounds.
                knowns.append(known if scale is None else {})
        r = run("--stats", "--qc", "--json", *paths)
        check("every image: exit 0, nothing on stderr", r.returncode == 0 and r.stderr == b"",
              (r.returncode, r.stderr[:300]))
        for path, (name, want), known, got in zip(paths, wants, knowns, json.loads(r.stdout)):
            got = {k: got["stats"]["qc." + k] for k in MEASURES}
            label = f"{name} ({os.path.basename(path)})"
            check(f"{label}: as numpy", all(close(got[k], want[k]) for k in MEASURES),
                  (got, want))
            check(f"{label}: the known answers", all(close(got[k], v) for k, v in known.items()),
                  (got, known))
            if len(nib.load(path).shape) == 3:
                check(f"{label}: no temporal measure of a 3-D image",
                      all(got[k] is None for k in TEMPORAL), got)

        # A plain file of several segments (read in order for the measures) and its gzip copy;
        # more than one block of later volumes, so that one is taken while the next fills.
        long = np.where(head((64, 64, 32))[..., None], 900.0, 30.0) + \
            rng.normal(0, 9, (64, 64, 32, 100))
        plain = os.path.join(d, "long.nii")
        seen = save(plain, long, "i2", "<", (1.0, 0.0))
        with open(plain, "rb") as f, gzip.open(plain + ".gz", "wb", compresslevel=1) as g:
            g.write(f.read())
        objects = json.loads(run("--stats", "--qc", "--json", plain, plain + ".gz").stdout)
        got = [{k: o["stats"]["qc." + k] for k in MEASURES} for o in objects]
        want = expected(seen)
        check("several segments: as numpy, plain as gzip to the last bit",
              all(close(got[0][k], want[k]) for k in MEASURES) and got[0] == got[1], (got, want))

        # Plain files of several segments are read again by threads of the measures, by spans of
        # voxels over the volumes; their gzip copies are read in order. Small volumes, several
        # to a read, as floats with a NaN; volumes of more than one span, whose last span ends
        # in a part tile of voxels that are not a multiple of four, as scaled big-endian int16.
        reread = []
        for name, shape, volumes, dtype, order, scale in [
                ("small volumes", (15, 13, 11), 1100, "f4", "<", None),
                ("a part span and tile", (67, 61, 9), 130, "i2", ">", (0.5, 3.0)),
                # Unscaled integers, whose quartiles are counted from the same reads as the
                # sums, by spans that hold every volume (smaller than a span of floats, and
                # several volumes to a read where the volumes are small).
                ("unscaled int16", (67, 61, 9), 130, "i2", "<", None),
                ("small volumes, unscaled big-endian int16", (15, 13, 11), 1100, "i2", ">", None),
                ("unscaled uint8", (67, 61, 9), 130, "u1", "<", None)]:
            values = np.where(head(shape)[..., None], 700.0, 25.0) + \
                rng.normal(0, 12, shape + (volumes,))
            if dtype == "u1":
                values = values / 4
            if dtype != "f4" and scale is None:
                values = np.round(values)
            else:
                values[3, 4, 5, 7] = np.nan
            path = os.path.join(d, name.replace(" ", "-") + ".nii")
            seen = save(path, values, dtype, order, scale)
            with open(path, "rb") as f, gzip.open(path + ".gz", "wb", compresslevel=1) as g:
                g.write(f.read())
            objects = json.loads(run("--stats", "--qc", "--json", path, path + ".gz").stdout)
            got = [{k: o["stats"]["qc." + k] for k in MEASURES} for o in objects]
            want = expected(seen)
            check(f"read again by threads, {name}: as numpy, as its gzip copy to the last bit",
                  all(close(got[0][k], want[k]) for k in MEASURES) and got[0] == got[1],
                  (got, want))
            reread.append(path)

        everything = paths + [plain, plain + ".gz"] + reread
        outputs = {jobs: run("-j", str(jobs), "--stats", "--qc", "--table", *everything).stdout
                   for jobs in (1, 2, 4, 16)}
        check("the same table at 1, 2, 4 and 16 jobs", len(set(outputs.values())) == 1,
              [len(o) for o in outputs.values()])

        # Without a qc.* column the measures are not gathered; with one alone they are.
        table = run("--stats", "--table", "--fields", "qc.tsnr,stats.voxels", paths[0])
        head_line = table.stdout.decode().splitlines()[0]
        check("--fields picks quality measures", head_line.endswith("\tstats.voxels\tqc.tsnr"),
              head_line)
        check_page(d, run, np.random.default_rng(7))
    return check.summary()


def run_pictures(page):
    """{(series, view): pixels} of the run's pictures."""
    found = {}
    for match in re.finditer(rb'<img class="run" ([^>]*)>', page):
        attributes = {k.decode(): v.decode() for k, v in
                      re.findall(rb'([a-z-]+)="([^"]*)"', match.group(1))}
        png = base64.b64decode(attributes["src"].split(",", 1)[1])
        found[attributes["data-series"], attributes["data-view"]] = decode_png(png)
    return found


def marked(page):
    """{series: the volumes marked in the plot}."""
    found = {}
    for series, volume in re.findall(rb'<circle class="outlier" data-series="([^"]*)" '
                                     rb'data-volume="([0-9]+)"', page):
        found.setdefault(series.decode(), []).append(int(volume))
    return found


def check_page(d, run, rng):
    """The page's summary of a 4-D run: the first volume's, the temporal mean's and the temporal
    std's middle slices, turned as the page turns the image; the plot marks the spiked volume
    and the leading bright ones; a 3-D image has none."""
    inside = head((20, 18, 12))
    # The voxels toward the subject's left vary in time, the others stay: the std shows them.
    left = np.zeros(inside.shape, bool)
    left[:10] = True
    run4d = np.where(inside, 500.0, 20.0)[..., None] + \
        np.where(left, 1.0, 0.0)[..., None] * rng.normal(0, 40, (20, 18, 12, 30))
    run4d[..., 17] += 400
    spiked = os.path.join(d, "spiked.nii")
    nib.save(nib.Nifti1Image(run4d.astype(np.float32), np.diag([3.0, 3.0, 3.5, 1.0])), spiked)
    leading = os.path.join(d, "leading.nii.gz")
    steady = np.where(inside, 500.0, 20.0)[..., None] + rng.normal(0, 5, (20, 18, 12, 30))
    steady[..., :2] *= 1.6
    nib.save(nib.Nifti1Image(steady.astype(np.float32), np.eye(4)), leading)
    flat = os.path.join(d, "flat.nii")
    nib.save(nib.Nifti1Image(steady[..., 5].astype(np.float32), np.eye(4)), flat)

    r = run("--html", "--qc", spiked)
    page = r.stdout
    check("a 4-D run: exit 0, no script", r.returncode == 0 and b"<script" not in page,
          (r.returncode, r.stderr))
    shown = run_pictures(page)
    check("a 4-D run: first volume, temporal mean and std in each plane",
          sorted(shown) == sorted((s, v) for s in ("first", "mean", "std")
                                  for v in ("axial", "coronal", "sagittal")), sorted(shown))
    axial = shown.get(("std", "axial"))
    if axial is not None:
        half = axial.shape[1] // 2
        check("the temporal std's axial slice shows the varying left half on the left",
              axial.shape == (18, 20) and axial[:, :half].mean() > 4 * axial[:, half:].mean(),
              (axial.shape, axial[:, :half].mean(), axial[:, half:].mean()))
    svg = re.search(rb"<svg .*?</svg>", page, re.S)
    try:
        plot = ET.fromstring(svg.group(0)) if svg else None
    except ET.ParseError as error:
        plot = error
    check("the plot is well-formed SVG with a line for each series",
          isinstance(plot, ET.Element) and
          len(plot.findall("{http://www.w3.org/2000/svg}polyline")) == 2, plot)
    # Noise alone may put a volume past 5 deviations now and then; the spike always is.
    marks = marked(page)
    check("the spiked volume is marked in both series",
          17 in marks.get("global mean", []) and {17, 18} <= set(marks.get("DVARS", [])), marks)
    page = run("--html", "--qc", leading).stdout
    check("two leading bright volumes are marked", marked(page).get("global mean") == [0, 1],
          marked(page))
    page = run("--html", "--qc", flat).stdout
    check("a 3-D image: no run", b'class="run"' not in page and b"<svg" not in page, page[-300:])


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))

"""nimbo-hdr --html: a phantom defined in world space, with a marker toward left, anterior and
superior, stored under many orientations, datatypes and byte orders; in every picture the marker
lies toward the edges that the picture names, and the picture is nibabel's as_closest_canonical
slice pixel for pixel (resampled to millimetres as the page's PNGs are), also under negative
and zero voxel sizes; grey levels follow numpy's percentile window; a NIfTI-2 summary is its
NIfTI-1 twin's. Bad inputs keep their section and a clear message, and every file's section
lists exactly what --check --data says of it, the counts summing the entries; the page records
its version, date and command line; hostile names, bidirectional controls and header texts
cannot inject markup or disguise a name. With --browser, headless Chromium loads a page and
every picture decodes, and the layout keeps a pixel a voxel without scrolling the page sideways.
Usage: html_end_to_end_test.py NIMBO_HDR [--browser]"""

import glob
import gzip
import html
import json
import os
import re
import shlex
import shutil
import struct
import subprocess
import sys
import tempfile
import time

import numpy as np
import nibabel as nib
from nibabel.orientations import axcodes2ornt

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
from checks import Checks  # noqa: E402
from pictures import decode_png  # noqa: E402

check = Checks()
TOOL = os.path.abspath(sys.argv[1])
SHAPE = (20, 23, 17)  # distinct sizes, odd and even, so that a permutation or a middle shows
ZOOMS = (4.0, 3.5, 4.5)
MARKER = np.array([-14.0, 14.0, 14.0])  # toward left, anterior, superior (RAS+ millimetres)
MARKER_LETTERS = set("LAS")
HIGH, BODY = 1000, 100


def phantom(world):
    """The phantom's value at world points (..., 3): a body ball and a bright marker ball."""
    inside = np.sum(world ** 2, axis=-1) < 36.0 ** 2
    marker = np.sum((world - MARKER) ** 2, axis=-1) < 24.0 ** 2
    return np.where(marker, HIGH, np.where(inside, BODY, 0))


def axes_affine(codes, shape=SHAPE, zooms=ZOOMS, rotation=np.eye(3)):
    """The affine whose voxel axes point as `codes` say, centred on the world's origin."""
    ornt = axcodes2ornt(codes)
    m = np.zeros((3, 3))
    for voxel, (world, flip) in enumerate(ornt):
        m[int(world), voxel] = flip * zooms[voxel]
    m = rotation @ m
    affine = np.eye(4)
    affine[:3, :3] = m
    affine[:3, 3] = -m @ ((np.array(shape[:3]) - 1) / 2)
    return affine


def sampled(affine, shape=SHAPE):
    ijk = np.stack(np.meshgrid(*[np.arange(n) for n in shape[:3]], indexing="ij"), -1)
    world = ijk @ affine[:3, :3].T + affine[:3, 3]
    return phantom(world)


def rotation(z_degrees, x_degrees):
    a, b = np.radians(z_degrees), np.radians(x_degrees)
    rz = np.array([[np.cos(a), -np.sin(a), 0], [np.sin(a), np.cos(a), 0], [0, 0, 1]])
    rx = np.array([[1, 0, 0], [0, np.cos(b), -np.sin(b)], [0, np.sin(b), np.cos(b)]])
    return rz @ rx


# --- reading the page ---------------------------------------------------------------------

def run(*args):
    result = subprocess.run([TOOL, *args], capture_output=True)
    return result.returncode, result.stdout, result.stderr.decode("utf-8", "replace")


def sections(page):
    """Each section's (data-path bytes, body bytes)."""
    found = []
    for match in re.finditer(rb'<section class="file" id="[^"]*" data-path="([^"]*)">(.*?)</section>',
                             page, re.S):
        path = html.unescape(match.group(1).decode("utf-8", "surrogateescape"))
        found.append((path.encode("utf-8", "surrogateescape"), match.group(2)))
    return found


def pictures(body, kind="slice", folder=None):
    """{view: (attributes, pixels as a 2-D or 3-D array)} of a section (or of a row's
    thumbnails, each view a list of three); with `folder`, src names a PNG file there."""
    found = {}
    for match in re.finditer(rb'<img class="' + kind.encode() + rb'" ([^>]*)>', body):
        attributes = dict(re.findall(rb'([a-z-]+)="([^"]*)"', match.group(1)))
        attributes = {k.decode(): v.decode() for k, v in attributes.items()}
        src = attributes.pop("src")
        prefix = "data:image/png;base64,"
        if folder is not None:
            with open(os.path.join(folder, html.unescape(src)), "rb") as f:
                data = f.read()
        else:
            assert src.startswith(prefix), src[:40]
            import base64
            data = base64.b64decode(src[len(prefix):])
        shown = (attributes, decode_png(data))
        if kind == "thumb":
            found.setdefault(attributes["data-view"], []).append(shown)
        else:
            found[attributes["data-view"]] = shown
    return found


def rows(page, folder=None):
    """Each row's (data-path bytes, link, badge class, badge text, thumbnails as pictures()
    gives them; with `folder`, read from the PNG files there)."""
    found = []
    for match in re.finditer(rb'<div class="row" data-path="([^"]*)"><a href="([^"]*)">'
                             rb'<span class="name">[^<]*</span><span class="badge (\w+)">([^<]*)'
                             rb'</span>(.*?)</a></div>', page, re.S):
        path = html.unescape(match.group(1).decode("utf-8", "surrogateescape"))
        found.append((path.encode("utf-8", "surrogateescape"), match.group(2).decode(),
                      match.group(3).decode(), match.group(4).decode(),
                      pictures(match.group(5), "thumb", folder)))
    return found


def problems(page):
    """The problems' entries: (class, data-path bytes, link, text without markup)."""
    part = re.search(rb'<section id="problems">(.*?)</section>', page, re.S)
    if part is None:
        return None
    return [(m.group(1).decode(), html.unescape(m.group(2).decode("utf-8", "surrogateescape"))
             .encode("utf-8", "surrogateescape"), m.group(3).decode(),
             html.unescape(re.sub(r"<[^>]*>", "", m.group(4).decode())))
            for m in re.finditer(rb'<li class="(\w+)" data-path="([^"]*)"><a href="([^"]*)">(.*?)</li>',
                                 part.group(1))]


def expected_slices(volume, radiological=False):
    """The three pictures of a canonical (RAS) volume, as the page lays them out."""
    nx, ny, nz = volume.shape[:3]
    axial = volume[:, ::-1, nz // 2].T
    coronal = volume[:, ny // 2, ::-1].T
    sagittal = volume[nx // 2, ::-1, ::-1].T
    if radiological:
        axial, coronal = axial[:, ::-1], coronal[:, ::-1]
    return {"axial": axial, "coronal": coronal, "sagittal": sagittal}


VIEW_AXES = {"axial": (0, 1), "coronal": (0, 2), "sagittal": (1, 2)}  # across, up (RAS+)


def in_mm(pixels, across_mm, up_mm):
    """A picture of voxels resampled, nearest neighbour, to millimetres as the page makes its
    PNGs: a pixel a voxel along the finer axis, as many along the other as its extent asks."""
    finer = min(across_mm, up_mm)
    height, width = pixels.shape[:2]
    sides = [max(n, int(np.floor(n * mm / finer + 0.5))) for n, mm in ((height, up_mm),
                                                                        (width, across_mm))]
    rows = (2 * np.arange(sides[0]) + 1) * height // (2 * sides[0])
    columns = (2 * np.arange(sides[1]) + 1) * width // (2 * sides[1])
    return pixels[rows][:, columns]


def canonical_pictures(image, radiological=False, voxels=False):
    """The pictures of an image, from nibabel's as_closest_canonical, as the page draws them
    (or with `voxels`, a pixel a voxel)."""
    canonical = nib.as_closest_canonical(image)
    volume = np.asanyarray(canonical.dataobj)
    volume = volume[..., 0] if volume.ndim == 4 else volume
    zooms = np.sqrt((canonical.affine[:3, :3] ** 2).sum(axis=0))
    return {view: picture if voxels else in_mm(picture, *zooms[list(VIEW_AXES[view])])
            for view, picture in expected_slices(volume, radiological).items()}


FRACTIONS = (0.3, 0.5, 0.7)
THUMB_HEIGHT = 72  # CSS pixels, as the row draws them
THUMB_PIXELS = 44  # the PNG's rows at most
SECTION_PIXELS = 96  # a section's picture on a page of rows: its longer side at most


def thumb_slices(volume, radiological=False):
    """The nine slices of a canonical volume at 30%, 50% and 70% of each extent, as a row lays
    them out."""
    nx, ny, nz = volume.shape[:3]
    at = [[min(n - 1, n // 2 if f == 0.5 else int(f * n)) for f in FRACTIONS] for n in (nx, ny, nz)]
    views = {"axial": [volume[:, ::-1, k].T for k in at[2]],
             "coronal": [volume[:, j, ::-1].T for j in at[1]],
             "sagittal": [volume[i, ::-1, ::-1].T for i in at[0]]}
    if radiological:
        views["axial"] = [p[:, ::-1] for p in views["axial"]]
        views["coronal"] = [p[:, ::-1] for p in views["coronal"]]
    return views


def resampling(count, size):
    """The weights of `size` voxels in each of `count` pixels along a side: where there are fewer
    pixels than voxels, each pixel's mean of the voxels it covers, by how much of each it
    covers; else the nearest voxel at its centre."""
    weights = np.zeros((count, size))
    if count >= size:
        weights[np.arange(count), (2 * np.arange(count) + 1) * size // (2 * count)] = 1
        return weights
    for i in range(count):
        low, high = i * size, (i + 1) * size  # in units of 1 / count of a voxel
        for v in range(low // count, -(-high // count)):
            weights[i, v] = min(high, (v + 1) * count) - max(low, v * count)
    return weights / weights.sum(axis=1, keepdims=True)


def mm_sides(pixels, across_mm, up_mm):
    finer = min(across_mm, up_mm)
    height, width = pixels.shape[:2]
    return [max(n, int(np.floor(n * mm / finer + 0.5))) for n, mm in ((height, up_mm),
                                                                       (width, across_mm))]


def small(voxels, sides):
    """A slice of voxels brought to `sides` (rows, columns) as a small picture is: resampling()'s
    means, in the slice's own window (numpy's 2nd to 98th percentile of its voxels), in sixteen
    levels, as decode_png gives them (each times 17)."""
    voxels = voxels.astype(float)
    low, high = np.percentile(voxels, [2, 98])
    values = resampling(sides[0], voxels.shape[0]) @ voxels @ resampling(sides[1], voxels.shape[1]).T
    if not high > low:
        return np.where(values > low, 255, 0)
    return np.floor(np.clip((values - low) / (high - low), 0, 1) * 15 + 0.5) * 17


def in_thumb(voxels, across_mm, up_mm, most):
    """A slice of voxels as a row's thumbnail: its size in millimetres as in_mm's, brought within
    `most` rows with its aspect, as small() draws it."""
    sides = mm_sides(voxels, across_mm, up_mm)
    if sides[0] > most:
        sides = [most, max(1, int(np.floor(sides[1] * most / sides[0] + 0.5)))]
    return small(voxels, sides)


def in_section(voxels, across_mm, up_mm):
    """A slice of voxels as a section's picture on a page of rows: in millimetres, its longer
    side within SECTION_PIXELS, as small() draws it."""
    sides = mm_sides(voxels, across_mm, up_mm)
    if max(sides) > SECTION_PIXELS:
        scale = SECTION_PIXELS / max(sides)
        sides = [min(SECTION_PIXELS, max(1, int(np.floor(n * scale + 0.5)))) for n in sides]
    return small(voxels, sides)


def compact_pictures(image, radiological=False):
    canonical = nib.as_closest_canonical(image)
    volume = np.asanyarray(canonical.dataobj)
    volume = volume[..., 0] if volume.ndim == 4 else volume
    zooms = np.sqrt((canonical.affine[:3, :3] ** 2).sum(axis=0))
    return {view: in_section(picture, *zooms[list(VIEW_AXES[view])])
            for view, picture in expected_slices(volume, radiological).items()}


def canonical_thumbs(image, radiological=False):
    canonical = nib.as_closest_canonical(image)
    volume = np.asanyarray(canonical.dataobj)
    volume = volume[..., 0] if volume.ndim == 4 else volume
    zooms = np.sqrt((canonical.affine[:3, :3] ** 2).sum(axis=0))
    # One scale for the row: the plane tallest in millimetres THUMB_PIXELS rows at most.
    heights = {view: volume.shape[up] * zooms[up] for view, (_, up) in VIEW_AXES.items()}
    most = {view: max(1, int(np.floor(THUMB_PIXELS * h / max(heights.values()) + 0.5)))
            for view, h in heights.items()}
    return {view: [in_thumb(p, *zooms[list(VIEW_AXES[view])], most[view]) for p in slices]
            for view, slices in thumb_slices(volume, radiological).items()}


def check_thumbs(what, name, thumbs, radiological=False):
    """A row's nine thumbnails are nibabel's canonical slices at 30%, 50% and 70%, each in its
    own window of grey (numpy's 2nd to 98th percentile of the slice) in sixteen levels, within a
    level."""
    wanted = canonical_thumbs(nib.load(name), radiological)
    check(f"{what}: nine thumbnails, three a plane",
          sorted(thumbs) == sorted(wanted) and all(len(thumbs[v]) == 3 for v in thumbs),
          {v: len(t) for v, t in thumbs.items()})
    for view in wanted:
        for (attributes, pixels), expected, fraction in zip(thumbs.get(view, []), wanted[view],
                                                             FRACTIONS):
            same = pixels.shape == expected.shape[:2] and np.abs(
                pixels.astype(int) - expected.astype(int)).max() <= 17
            check(f"{what}: {view} thumbnail at {fraction:.0%} is the canonical slice", same,
                  (pixels.shape, expected.shape))
            check(f"{what}: {view} thumbnail at {fraction:.0%} is drawn {THUMB_HEIGHT} px high at "
                  f"most, its PNG {THUMB_PIXELS}",
                  int(attributes["height"]) <= THUMB_HEIGHT and pixels.shape[0] <= THUMB_PIXELS,
                  (attributes, pixels.shape))


def marker_mask(pixels):
    return (pixels.max(axis=-1) if pixels.ndim == 3 else pixels) > 128


def check_marker(what, shown):
    """The marker's centre lies toward the named edges, in each of the three pictures."""
    for view, (attributes, pixels) in shown.items():
        mask = marker_mask(pixels)
        if not mask.any():
            check(f"{what}: {view} shows the marker", False, "no bright pixel")
            continue
        rows, cols = np.nonzero(mask)
        centre = (cols.mean() + 0.5) / pixels.shape[1], (rows.mean() + 0.5) / pixels.shape[0]
        edges = [attributes.get("data-" + e) for e in ("left", "right", "top", "bottom")]
        across = "left" if edges[0] in MARKER_LETTERS else "right" if edges[1] in MARKER_LETTERS else None
        up = "top" if edges[2] in MARKER_LETTERS else "bottom" if edges[3] in MARKER_LETTERS else None
        right = (across == "left" and centre[0] < 0.5) or (across == "right" and centre[0] > 0.5)
        right &= (up == "top" and centre[1] < 0.5) or (up == "bottom" and centre[1] > 0.5)
        check(f"{what}: {view} marker toward its named edges", right,
              f"edges {edges}, centre {centre}")


def page_of(*args):
    code, page, err = run("--html", *args)
    return code, page, err, sections(page)


def full_of(*args):
    """page_of() with --sections, whose sections show their full pictures."""
    return page_of("--sections", *args)


def check_compact(what, name, shown, radiological=False):
    """A section's pictures on a page of rows are the canonical slices brought within
    SECTION_PIXELS, each pixel the mean of the voxels it covers, in sixteen levels (within one)."""
    for view, wanted in compact_pictures(nib.load(name), radiological).items():
        got = shown.get(view)
        same = got is not None and got[1].shape == wanted.shape and np.abs(
            got[1].astype(int) - wanted.astype(int)).max() <= 17
        check(f"{what}: {view} on the page of rows is the canonical slice, small", same,
              f"shape {None if got is None else got[1].shape} vs {wanted.shape}")


# --- the phantom under many orientations -------------------------------------------------

scratch = tempfile.mkdtemp(prefix="nimbo-html-")
os.chdir(scratch)


def nifti(codes, **kw):
    affine = axes_affine(codes, **{k: v for k, v in kw.items() if k in ("rotation",)})
    return affine, sampled(affine).astype(np.int16)


def with_transforms(image, sform=None, qform=None):
    image.set_sform(sform[0] if sform else None, code=sform[1] if sform else 0)
    image.set_qform(qform[0] if qform else None, code=qform[1] if qform else 0)
    return image


def save_cases():
    """(name, file, expected canonical image) for each stored orientation."""
    cases = []
    for codes in ("RAS", "LAS", "LPS", "PIR", "SLA"):
        affine, data = nifti(codes)
        name = f"{codes}.nii"
        nib.save(with_transforms(nib.Nifti1Image(data, affine), sform=(affine, 2)), name)
        cases.append((codes, name))
    oblique = axes_affine("LAS", rotation=rotation(25, 12))
    nib.save(with_transforms(nib.Nifti1Image(sampled(oblique).astype(np.int16), oblique),
                             sform=(oblique, 1)), "oblique.nii")
    cases.append(("oblique", "oblique.nii"))
    affine, data = nifti("LPS")
    nib.save(with_transforms(nib.Nifti1Image(data, affine), qform=(affine, 1)), "qform-only.nii")
    cases.append(("qform only", "qform-only.nii"))
    # The qform points elsewhere: readers take the sform.
    affine, data = nifti("PIR")
    other = axes_affine("RAS")
    nib.save(with_transforms(nib.Nifti1Image(data, affine), sform=(affine, 2), qform=(other, 1)),
             "sform-over-qform.nii")
    cases.append(("sform over another qform", "sform-over-qform.nii"))
    # Four volumes, the later ones with the marker mirrored: only the first is drawn.
    affine, data = nifti("LAS")
    mirrored = sampled(axes_affine("RPI")).astype(np.int16)
    nib.save(with_transforms(nib.Nifti1Image(np.stack([data, mirrored, mirrored], -1), affine),
                             sform=(affine, 2)), "four-d.nii.gz")
    cases.append(("4-D, gzip", "four-d.nii.gz"))
    affine, data = nifti("LPS")
    big = nib.Nifti1Image(data.astype(">i2"), affine, nib.Nifti1Header(endianness=">"))
    nib.save(with_transforms(big, sform=(affine, 2)), "big-endian.nii")
    cases.append(("big-endian", "big-endian.nii"))
    affine, data = nifti("ASL")
    nib.save(with_transforms(nib.Nifti1Pair(data, affine), sform=(affine, 2)), "pair.img")
    cases.append(("pair", "pair.hdr"))
    # A plain first volume of 24 MiB: its segments are gathered by several threads at once, each
    # putting its voxels into the slices.
    large_shape, large_zooms = (256, 192, 256), (0.4, 0.5, 0.35)
    affine = axes_affine("PIR", shape=large_shape, zooms=large_zooms)
    large = nib.Nifti1Image(sampled(affine, large_shape).astype(np.int16), affine)
    nib.save(with_transforms(large, sform=(affine, 2)), "large.nii")
    cases.append(("large, read by threads", "large.nii"))
    analyze = axes_affine("LAS")
    nib.save(nib.AnalyzeImage(sampled(analyze).astype(np.int16), analyze), "analyze.img")
    cases.append(("Analyze pair", "analyze.hdr"))
    return cases


def check_canonical(what, name, shown, radiological=False):
    """Each picture is nibabel's canonical slice, marker and body pixel for pixel."""
    for view, wanted in canonical_pictures(nib.load(name), radiological).items():
        got = shown.get(view)
        same = got is not None and got[1].shape == wanted.shape and np.array_equal(
            marker_mask(got[1]), wanted > (HIGH + BODY) / 2)
        check(f"{what}: {view} is the canonical slice", same,
              f"shape {None if got is None else got[1].shape} vs {wanted.shape}")


cases = save_cases()
code, page, err, found = page_of(*[name for _, name in cases])
check("every orientation: one section each, in the order of the run",
      [path for path, _ in found] == [name.encode() for _, name in cases], err[:6000])
_, _, _, full = full_of(*[name for _, name in cases])
for (what, name), (_, body), (_, full_body) in zip(cases, found, full):
    check_compact(what, name, pictures(body))
    shown = pictures(full_body)
    check(f"{what}: three pictures", sorted(shown) == ["axial", "coronal", "sagittal"], sorted(shown))
    check_marker(what, shown)
    check_canonical(what, name, shown)
row_of = {path: row for path, *row in rows(page)}
for what, name in cases:
    link, _, _, thumbs = row_of.get(name.encode(), (None, None, None, {}))
    check(f"{what}: its row links to its section", link is not None and
          re.search(rb'<section class="file" id="' + link[1:].encode() + rb'" data-path="' +
                    re.escape(html.escape(name).encode()) + rb'"', page) is not None, link)
    check_thumbs(what, name, thumbs)
    # The letters of a thumbnail are those of the large picture of its plane.
    large = pictures(dict(full)[name.encode()])
    edges = ("data-left", "data-right", "data-top", "data-bottom")
    check(f"{what}: thumbnails carry their plane's letters",
          all([a.get(e) for e in edges] == [large[view][0].get(e) for e in edges]
              for view, t in thumbs.items() for a, _ in t), thumbs and
          {v: [a.get("data-left") for a, _ in t] for v, t in thumbs.items()})

# A finer image, taller than a row in every plane: its thumbnails are brought within the row at
# one scale, the plane tallest in millimetres THUMB_HEIGHT pixels high.
for codes in ("RAS", "PIR"):
    fine_shape, fine_zooms = (150, 180, 120), (0.6, 0.5, 0.7)
    fine_affine = axes_affine(codes, shape=fine_shape, zooms=fine_zooms)
    nib.save(nib.Nifti1Image(sampled(fine_affine, fine_shape).astype(np.int16), fine_affine),
             f"fine-{codes}.nii")
    _, fine_page, _, _ = page_of(f"fine-{codes}.nii")
    (_, _, _, _, fine_thumbs), = rows(fine_page)
    check_thumbs(f"fine {codes}", f"fine-{codes}.nii", fine_thumbs)
    check(f"fine {codes}: the tallest thumbnail is {THUMB_HEIGHT} px high",
          max(int(a["height"]) for t in fine_thumbs.values() for a, _ in t) == THUMB_HEIGHT,
          {v: [a["height"] for a, _ in t] for v, t in fine_thumbs.items()})

# Radiological: the same file, the subject's right now on the left of axial and coronal.
code, page, err, found = full_of("--radiological", "LPS.nii")
shown = pictures(found[0][1])
check("--radiological: axial and coronal put R on the left",
      [shown[v][0].get("data-left") for v in ("axial", "coronal", "sagittal")] == ["R", "R", "A"],
      {v: a for v, (a, _) in shown.items()})
check_marker("--radiological", shown)
check_canonical("--radiological", "LPS.nii", shown, radiological=True)

# The aspect comes from millimetres: the axial picture of 20 x 23 voxels of 4 x 3.5 mm.
_, _, _, found = page_of("RAS.nii")
attributes = pictures(found[0][1])["axial"][0]
ratio = int(attributes["width"]) / int(attributes["height"])
check("pictures are drawn in millimetres", abs(ratio - (20 * 4.0) / (23 * 3.5)) < 0.02, attributes)
check("the summary names the letters and the transform", b"RAS (sform)" in found[0][1])

# --- signed and zero voxel sizes ----------------------------------------------------------
# Readers take |pixdim| and read 0 as 1, with or without a transform: the pictures are still
# nibabel's canonical slices, under nibabel's letters.

def header_bytes(name):
    with open(name, "rb") as f:
        return bytearray(f.read())


def with_pixdim(source, name, pixdim):
    data = header_bytes(source)
    struct.pack_into("<3f", data, 80, *pixdim)
    with open(name, "wb") as f:
        f.write(data)
    if name.endswith(".hdr"):
        shutil.copy(source[:-4] + ".img", name[:-4] + ".img")
    return name


affine, data = nifti("LAS")
nib.save(with_transforms(nib.Nifti1Image(data, affine)), "no-transform.nii")  # both codes 0
nib.save(with_transforms(nib.Nifti1Image(data, affine), qform=(affine, 1)), "qform-las.nii")
flat = axes_affine("LAS", shape=(20, 23, 1))
nib.save(with_transforms(nib.Nifti1Image(sampled(flat, (20, 23, 1)).astype(np.int16), flat),
                         qform=(flat, 1)), "qform-slice.nii")
PIXDIMS = [
    # source, pixdim[1..3]
    ("analyze.hdr", (-2, 3.5, 4.5)),
    ("analyze.hdr", (4, -2.5, 4.5)),
    ("analyze.hdr", (0, 3.5, 4.5)),
    ("analyze.hdr", (-4, -3.5, 0)),
    ("no-transform.nii", (-2, 3.5, 4.5)),
    ("no-transform.nii", (4, -2.5, 4.5)),
    ("no-transform.nii", (4, 0, 0)),
    ("qform-las.nii", (-4, 3.5, 4.5)),
    ("qform-las.nii", (4, 0, 4.5)),
    ("qform-slice.nii", (4, 3.5, 0)),
]
signed = [with_pixdim(source, "pixdim-%d%s" % (i, source[source.rfind("."):]), pixdim)
          for i, (source, pixdim) in enumerate(PIXDIMS)]
code, page, err, found = full_of(*signed)
for (source, pixdim), name, (_, body) in zip(PIXDIMS, signed, found):
    what = "%s with pixdim %s" % (source, pixdim)
    letters = "".join(nib.orientations.aff2axcodes(nib.load(name).affine))
    shown = re.search(rb"<dt>orientation</dt><dd>([A-Z]{3}) ", body)
    check(f"{what}: nibabel's letters {letters}", shown and shown.group(1) == letters.encode(),
          re.findall(rb"<dt>orientation</dt><dd>[^<]*", body))
    check_canonical(what, name, pictures(body))

# --- NIfTI-2 reads as NIfTI-1 does ---------------------------------------------------------
# The summary of a NIfTI-2 file is that of the same image in NIfTI-1.

def summary_rows(body):
    return dict(re.findall(rb"<dt>([^<]*)</dt><dd>([^<]*)</dd>", body))


affine, data = nifti("LPS")
TWO = [
    # label, transforms, space and time units, TR
    ("sform, mm and s", dict(sform=(affine, 2)), ("mm", "sec"), 2.5),
    ("qform only, micron and ms", dict(qform=(affine, 1)), ("micron", "msec"), 800),
    ("no transform, no units", {}, ("unknown", "unknown"), 3),
]
pairs = []
for i, (label, transforms, units, tr) in enumerate(TWO):
    for kind in (nib.Nifti1Image, nib.Nifti2Image):
        image = with_transforms(kind(np.stack([data, data], -1), affine), **transforms)
        image.header.set_xyzt_units(*units)
        image.header["pixdim"][4] = tr
        name = "two-%d-%s.nii" % (i, kind.__name__)
        nib.save(image, name)
        pairs.append(name)
code, page, err, found = page_of(*pairs)
for n, (label, _, _, _) in enumerate(TWO):
    (one_name, (_, one)), (two_name, (_, two)) = zip(pairs[2 * n:2 * n + 2], found[2 * n:2 * n + 2])
    one_rows, two_rows = summary_rows(one), summary_rows(two)
    formats = one_rows.pop(b"format", None), two_rows.pop(b"format", None)
    check(f"NIfTI-2, {label}: the summary is NIfTI-1's", one_rows == two_rows and
          formats == (b"nifti1-single", b"nifti2"), (one_rows, two_rows, formats))
    letters = "".join(nib.orientations.aff2axcodes(nib.load(two_name).affine))
    check(f"NIfTI-2, {label}: nibabel's letters {letters}",
          two_rows.get(b"orientation", b"").startswith(letters.encode()), two_rows)

# --- every datatype and byte order ---------------------------------------------------------

RGB = np.dtype([("R", "u1"), ("G", "u1"), ("B", "u1")])
RGBA = np.dtype([("R", "u1"), ("G", "u1"), ("B", "u1"), ("A", "u1")])
TYPES = ["u1", "i1", "i2", "u2", "i4", "u4", "i8", "u8", "f4", "f8", "c8", "c16", RGB, RGBA]


def typed(values, dtype, order):
    dtype = np.dtype(dtype).newbyteorder(order) if not np.dtype(dtype).names else np.dtype(dtype)
    if dtype.names:
        out = np.zeros(values.shape, dtype)
        out["R"] = values * 250 // HIGH  # the marker red, the body dim
        return out
    if dtype.kind == "c":
        out = np.empty(values.shape, dtype)
        out.real, out.imag = values * 0.6, -values * 0.8  # a magnitude of the value
        return out
    if dtype.kind == "u" or dtype.itemsize == 1:
        return (values // 10).astype(dtype)  # within int8
    return values.astype(dtype)


affine = axes_affine("LPS")
base = sampled(affine)
names = []
for dtype in TYPES:
    for order in "<>":
        label = f"{np.dtype(dtype).str if not np.dtype(dtype).names else len(np.dtype(dtype).names)}{order}"
        name = f"type-{len(names):02d}.nii"
        header = nib.Nifti1Header(endianness=order)
        values = typed(base, dtype, order)
        header.set_data_dtype(values.dtype)
        nib.save(with_transforms(nib.Nifti1Image(values, affine, header),
                                 sform=(affine, 2)), name)
        names.append((label, name))
code, page, err, found = full_of(*[name for _, name in names])
for (label, name), (_, body) in zip(names, found):
    shown = pictures(body)
    check(f"datatype {label}: three pictures", len(shown) == 3, body[:300])
    check_marker(f"datatype {label}", shown)
rgb = pictures(found[[n for _, n in names].index("type-24.nii")][1])["axial"][1]
check("RGB is drawn in colour", rgb.ndim == 3 and rgb[..., 0].max() >= 250 and rgb[..., 1].max() == 0)

# --- grey levels ---------------------------------------------------------------------------
# Each picture's window is the 2nd to 98th percentile of its finite values, as numpy takes
# them: NaN black, the values scaled first, a complex value by its magnitude.

rng = np.random.default_rng(3)
noisy = rng.normal(100, 30, (31, 27, 9)).astype(np.float32)
noisy[noisy > 150] = np.nan
noisy[0, 0, 4] = np.inf
GREYS = [
    # name, values, scl_slope and scl_inter
    ("grey-nan.nii", noisy, None),
    ("grey-complex.nii", (rng.normal(0, 1, (20, 21, 5)) + 1j * rng.normal(0, 1, (20, 21, 5)))
     .astype(np.complex64), None),
    ("grey-scaled.nii", rng.integers(-300, 3000, (33, 18, 7)).astype(np.int16), (-0.37, 12.5)),
]
for name, values, scaling in GREYS:
    image = nib.Nifti1Image(values, axes_affine("LPS", shape=values.shape))
    if scaling:
        image.header.set_slope_inter(*scaling)
    nib.save(image, name)
_, page, _, found = full_of(*[name for name, _, _ in GREYS])
for (name, _, _), (_, body) in zip(GREYS, found):
    shown = pictures(body)
    image = nib.load(name)
    volume = np.asanyarray(image.dataobj)
    volume = np.abs(volume) if np.iscomplexobj(volume) else volume.astype(np.float64)
    shown_mm = canonical_pictures(nib.Nifti1Image(volume, image.affine))
    for view, wanted in canonical_pictures(nib.Nifti1Image(volume, image.affine), False,
                                           voxels=True).items():
        low, high = np.percentile(wanted[np.isfinite(wanted)], [2, 98])
        wanted = shown_mm[view]
        level = np.clip((np.nan_to_num(wanted, nan=low) - low) / (high - low), 0, 1)
        grey = np.where(np.isnan(wanted), 0, np.floor(level * 255 + 0.5))
        got = shown.get(view, (None, None))[1]
        check(f"{name}: {view} shows numpy's window", got is not None and got.shape == grey.shape
              and np.array_equal(got, grey),
              (None, grey.shape) if got is None or got.shape != grey.shape
              else np.abs(got - grey).max())
        caption = re.search(rb'<figcaption>%s <span class="window">grey ([^<]*)</span>'
                            % view.encode(), body)
        check(f"{name}: {view} names its window under it", caption and caption.group(1).decode()
              == "%.6g to %.6g" % (low, high), caption and caption.group(1))
    mean = json.loads(run("--stats", "--json", name)[1])[0]["stats"]["mean"]
    stats = re.search(rb'<table class="stats"><tr>(.*?)</tr><tr>(.*?)</tr>', body)
    stats = dict(zip(re.findall(rb"<th>([^<]*)</th>", stats.group(1)),
                     re.findall(rb"<td>([^<]*)</td>", stats.group(2))))
    check(f"{name}: the mean to 6 significant digits", stats.get(b"mean", b"").decode() ==
          "%.6g" % mean, (stats, mean))

# --- bad input: each keeps a clear section, none crashes --------------------------------

def patched(source, name, **fields):
    """A copy of a NIfTI-1 file with header fields overwritten (little-endian)."""
    offsets = {"dim": (40, "<8h"), "srow_x": (280, "<4f"), "sform_code": (254, "<h"),
               "qform_code": (252, "<h"), "pixdim": (76, "<8f")}
    data = header_bytes(source)
    for field, value in fields.items():
        at, form = offsets[field]
        struct.pack_into(form, data, at, *value) if isinstance(value, tuple) else \
            struct.pack_into(form, data, at, value)
    with open(name, "wb") as f:
        f.write(data)
    return name


nib.save(nib.Nifti1Image(np.arange(12, dtype=np.float32).reshape(3, 4), np.eye(4)), "flat-2d.nii")
nib.save(nib.Nifti1Image(np.full((1, 1, 1), 7, np.int16), np.eye(4)), "one-voxel.nii")
nib.save(nib.Nifti1Image(np.arange(240, dtype=np.int16).reshape(4, 5, 6, 2, 1), np.eye(4)),
         "five-d.nii")
nib.save(nib.Nifti1Image(np.full(SHAPE, 5, np.int16), np.eye(4)), "all-equal.nii")
nib.save(nib.Nifti1Image(np.full(SHAPE, np.nan, np.float32), np.eye(4)), "nan-only.nii")
full = header_bytes("RAS.nii")
with open("cut-short.nii", "wb") as f:
    f.write(full[:len(full) // 2])
shutil.copy("pair.hdr", "no-image.hdr")
with open("corrupt.nii.gz", "wb") as f:
    packed = bytearray(gzip.compress(bytes(full)))
    packed[len(packed) // 2] ^= 0xFF
    f.write(packed)
patched("RAS.nii", "singular.nii", srow_x=(0.0, 0.0, 0.0, 0.0))
patched("RAS.nii", "not-finite.nii", srow_x=(float("nan"), 0.0, 0.0, 0.0))
patched("RAS.nii", "dim0-seven.nii", dim=(7, 20, 23, 17, 1, 1, 1, 1))

BAD = [
    # name, pictures wanted, a text the section must hold
    ("flat-2d.nii", 3, b"3 \xc3\x97 4"),
    ("one-voxel.nii", 3, b"1 \xc3\x97 1 \xc3\x97 1"),
    ("five-d.nii", 3, b"4 \xc3\x97 5 \xc3\x97 6 \xc3\x97 2 \xc3\x97 1"),
    ("dim0-seven.nii", 3, b"20 \xc3\x97 23 \xc3\x97 17 \xc3\x97 1"),
    ("all-equal.nii", 3, b"data-empty"),
    ("nan-only.nii", 3, b"data-nonfinite"),
    ("singular.nii", 3, b"the pictures show the voxel axes"),
    ("not-finite.nii", 3, b"the pictures show the voxel axes"),
    ("cut-short.nii", 0, b"no pictures: the data ends early"),
    ("no-image.hdr", 0, b"no pictures: the image file no-image.img: not found"),
    ("corrupt.nii.gz", 0, b"no pictures: the file cannot be read: compressed data is corrupt"),
]
code, page, err, found = page_of(*[name for name, _, _ in BAD])
check("bad input: exit status 1, as --check's for errors", code == 1, code)
check("bad input: no crash, the page closes", page.rstrip().endswith(b"</html>"), page[-200:])
check("bad input: a section for each", [p for p, _ in found] == [n.encode() for n, _, _ in BAD],
      [p for p, _ in found])
for (name, wanted, text), (_, body) in zip(BAD, found):
    shown = pictures(body)
    check(f"{name}: {wanted} pictures", len(shown) == wanted, len(shown))
    check(f"{name}: says {text!r}", text in body, body[:600])
    if "voxel axes" in text.decode():
        check(f"{name}: pictures name no direction",
              all("data-left" not in a for a, _ in shown.values()), [a for a, _ in shown.values()])
nan_picture = pictures(found[5][1])["axial"][1]
check("NaN-only: black", nan_picture.max() == 0)
check("one voxel: 1 x 1 pictures", all(p.shape == (1, 1) for _, p in pictures(found[1][1]).values()))

code_check, _, _ = run("--check", "--data", *[name for name, _, _ in BAD])
check("the exit status is --check --data's", code == code_check, (code, code_check))

# --- the page says what --check --data says ------------------------------------------------
# Each file's section holds exactly --check --data's findings of it, or the reason on stderr
# that it could not be read; the overview's counts are the sums of its entries, and those of
# --check --data.

def section_findings(body):
    return [(severity.decode(), rule.decode() if rule else None, html.unescape(message.decode()))
            for severity, rule, message in re.findall(
                rb'<li class="(\w+)"><span class="severity \w+">\w+</span>(?:<code>([^<]*)</code>)?'
                rb'([^<]*)</li>', body)]


def check_findings(name):
    """--check --data's findings of one file, and the reasons it names on stderr, as the page
    lists them."""
    code, out, err = run("--check", "--data", "--json", name)
    found = [(f["severity"], f["rule"], f["message"]) for o in json.loads(out or b"[]")
             for f in o["findings"]]
    reasons = [line.split(": ", 2)[2] for line in err.splitlines()
               if not line.startswith("nimbo-hdr: checked ")]
    return found + [("error", None, reason) for reason in reasons]


gz = gzip.compress(bytes(header_bytes("LPS.nii")))
DAMAGED = {
    "gz-cut.nii.gz": gz[:len(gz) // 2],
    "gz-flipped.nii.gz": gz[:len(gz) // 2] + bytes([gz[len(gz) // 2] ^ 0x10]) + gz[len(gz) // 2 + 1:],
    "gz-crc-zeroed.nii.gz": gz[:-8] + b"\0\0\0\0" + gz[-4:],
}
for name, data in DAMAGED.items():
    with open(name, "wb") as f:
        f.write(data)
float128 = header_bytes("LPS.nii")
struct.pack_into("<hh", float128, 70, 1536, 128)
with open("float128.nii", "wb") as f:
    f.write(float128[:352] + bytes(16 * np.prod(SHAPE)))
os.mkfifo("fifo.nii")
UNREAD = [*DAMAGED, "float128.nii", "fifo.nii", "no-image.hdr", "not-there.nii", "hostile"]
code, page, err, found = page_of(*UNREAD)
check("every file has its section, whether or not it could be read",
      [p for p, _ in found] == [n.encode() for n in UNREAD], [p for p, _ in found])
for name, (_, body) in zip(UNREAD, found):
    check(f"{name}: the page lists --check --data's findings and reasons",
          section_findings(body) == check_findings(name), (section_findings(body),
                                                           check_findings(name)))
entries = [badge for _, _, _, badge, _ in rows(page)]
sums = {"error": 0, "warning": 0, "note": 0}
for badge in entries:
    for count, severity in re.findall(r"(\d+) (error|warning|note)s?", badge):
        sums[severity] += int(count)
top = {severity: int(count) for count, severity in
       re.findall(r'<span class="\w+">(\d+) (error|warning|note)s?</span>',
                  page.decode("utf-8", "replace").split('<p class="counts">')[1].split("</p>")[0])}
summary = run("--check", "--data", *UNREAD)[2].splitlines()[-1]
counted = re.match(r"nimbo-hdr: checked (\d+) files: (\d+) errors?, (\d+) warnings?.*?(?:; (\d+) notes?)?$",
                   summary)
check("the top counts are the sums of the rows' badges", len(entries) == len(UNREAD) and top == sums,
      (top, sums, len(entries)))
check("and those of --check --data", counted is not None and [int(n or 0) for n in counted.groups()]
      == [len(UNREAD), sums["error"], sums["warning"], sums["note"]], (summary, sums))
listed = problems(page)
ids = set(re.findall(rb'<section class="file" id="([^"]*)"', page))
check("every file in error or not read is in the problems, linked to its section",
      listed is not None and sorted(p for _, p, _, _ in listed) == sorted(n.encode() for n in UNREAD)
      and all(c in ("error", "unread") and link[1:].encode() in ids for c, _, link, _ in listed),
      listed)
code, _, _, _ = page_of("RAS.nii", "LPS.nii")
check("exit status 0 without errors", code == 0, code)


# --- the study: problems first, and images unlike the others ------------------------------
# A BIDS study of 30 runs of one task, one stored upside down, one of another voxel size and one
# with another repetition time: each is in the problems with the value most runs have; the rest
# are not. Outside BIDS, the images of one folder depth and extension are one group.

STUDY = [
    # subject, change, trait, its value, the majority's
    (4, "flipped", "orientation", "RAI", "RAS"),
    (11, "voxels", "voxel size", "3 \u00d7 3 \u00d7 3 mm", "2 \u00d7 2 \u00d7 2 mm"),
    (23, "tr", "repetition time", "2.5 sec", "2 sec"),
]
study = os.path.join(scratch, "study")
os.makedirs(study)
with open(os.path.join(study, "dataset_description.json"), "w") as f:
    json.dump({"Name": "thirty", "BIDSVersion": "1.8.0"}, f)
changes = {subject: change for subject, change, *_ in STUDY}
for subject in range(1, 31):
    change = changes.get(subject)
    zoom = 3.0 if change == "voxels" else 2.0
    affine = np.diag([zoom, zoom, zoom * (-1 if change == "flipped" else 1), 1.0])
    image = nib.Nifti1Image(np.full((8, 9, 7, 3), 100 + subject, np.int16), affine)
    image.header.set_xyzt_units("mm", "sec")
    image.header["pixdim"][4] = 2.5 if change == "tr" else 2.0
    folder = os.path.join(study, f"sub-{subject:02d}", "func")
    os.makedirs(folder)
    nib.save(image, os.path.join(folder, f"sub-{subject:02d}_task-rest_bold.nii.gz"))
code, page, err, found = page_of("-r", study)
unlike = [(path, text) for cls, path, _, text in problems(page) or [] if cls == "unlike"]
for subject, change, trait, value, majority in STUDY:
    path = os.path.join(study, f"sub-{subject:02d}", "func",
                        f"sub-{subject:02d}_task-rest_bold.nii.gz").encode()
    said = [text for p, text in unlike if p == path]
    check(f"study of 30: the {change} run is unlike the study, with the majority's value",
          said == [f"{path.decode()}: page-unlike {trait} is {value}, but 29 of the 30 images of "
                   f"BIDS suffix bold have {majority}"], (said, unlike))
check("study of 30: no other run is unlike the study", len(unlike) == len(STUDY), unlike)
check("study of 30: the problems come before the rows, in the style's order",
      b"#problems{order:-1" in page and b".row{order:-1" in page and
      page.index(b".overview{order:-2") > 0, None)
entry = re.search(rb'<li class="unlike" data-path="[^"]*"><a href="(#file-\d+)">', page)
check("study of 30: an entry links to its section",
      entry is not None and b'id="' + entry.group(1)[1:] + b'"' in page, entry)
# page-unlike is a warning: below error its entries go, the badges and counts follow the
# sections, and stderr counts what was hidden.
code, page, err, found = page_of("-r", "--severity=error", study)
hidden = re.search(r"(\d+) findings not shown \(below error\)", err)
check("study of 30, --severity=error: no run unlike the study, no warning counted, and the "
      "hidden ones counted on stderr",
      not [p for cls, p, _, _ in problems(page) or [] if cls == "unlike"] and
      b'<span class="warning">0 warnings</span>' in page and
      hidden is not None and int(hidden.group(1)) >= len(STUDY), (err, problems(page)))

outside = os.path.join(scratch, "outside")
for n, (folder, zoom) in enumerate([("a", 2.0), ("b", 2.0), ("c", 1.0), ("d", 2.0)]):
    os.makedirs(os.path.join(outside, folder))
    nib.save(nib.Nifti1Image(np.zeros((6, 6, 6), np.uint8), np.diag([zoom] * 3 + [1.0])),
             os.path.join(outside, folder, "t1.nii"))
nib.save(nib.Nifti1Image(np.zeros((6, 6, 6), np.uint8), np.eye(4)), os.path.join(outside, "t1.nii"))
code, page, err, found = page_of("-r", outside)
unlike = [(path, text) for cls, path, _, text in problems(page) or [] if cls == "unlike"]
check("outside BIDS: one folder depth and extension make a group, another depth is apart",
      [p for p, _ in unlike] == [os.path.join(outside, "c", "t1.nii").encode()]
      and "3 of the 4 images of depth " in unlike[0][1], unlike)

# --- -o DIR: an index and pages, the pictures as PNG files --------------------------------

pages_dir = os.path.join(scratch, "pages")
code, out, err = run("--html", "-o", pages_dir, "--per-page", "12", "-r", study)
made = sorted(os.listdir(pages_dir))
check("-o: nothing on standard output, exit status 0", out == b"" and code == 0, (out[:200], err))
check("-o: an index and pages of --per-page images",
      [n for n in made if n.endswith(".html")] == ["index.html", "page-1.html", "page-2.html",
                                                   "page-3.html"], made)
_, one_page, _ = run("--html", "-r", study)
_, full_page, _ = run("--html", "--sections", "-r", study)
# With -o the sections' pictures are the full ones, as --sections shows them.
in_one = {p: (row, pictures(b)) for (p, b), row in zip(sections(full_page), rows(one_page))}
thumbs_of = lambda row: {v: [px for _, px in t] for v, t in row[4].items()}  # noqa: E731
spread = {}
for n in (1, 2, 3):
    text = open(os.path.join(pages_dir, f"page-{n}.html"), "rb").read()
    check(f"-o: page {n} holds its files' rows and sections, the pictures as files beside it",
          len(rows(text, pages_dir)) == len(sections(text)) == (12 if n < 3 else 6)
          and b"data:image" not in text, len(sections(text)))
    for (path, body), row in zip(sections(text), rows(text, pages_dir)):
        spread[path] = (row, pictures(body, folder=pages_dir))
check("-o: the pages hold every file once, in the order of the run",
      list(spread) == list(in_one), (list(spread)[:3], list(in_one)[:3]))
same = all(np.array_equal(spread[p][1][v][1], in_one[p][1][v][1]) for p in in_one if p in spread
           for v in in_one[p][1])
same &= all(all(np.array_equal(a, b) for a, b in zip(thumbs_of(spread[p][0])[v], t))
            for p in in_one if p in spread for v, t in thumbs_of(in_one[p][0]).items())
check("-o: each picture file decodes to the page's own picture, thumbnails too", same)
index = open(os.path.join(pages_dir, "index.html"), "rb").read()
links = [link for _, _, link, _ in problems(index) or []]
check("-o: the index's problems link into the pages",
      links and all(re.fullmatch(r"page-[123]\.html#file-\d+", link) for link in links)
      and any(link.startswith("page-2.html") for link in links), links)
with open("a-file", "w") as f:
    f.write("x")
code, out, err = run("--html", "-o", "a-file", "RAS.nii")
check("-o onto a file that is no folder: exit status 2, the reason on stderr once",
      code == 2 and err.count("nimbo-hdr: a-file") == 1 and open("a-file").read() == "x",
      (code, err))
# A name of the page's own left in the folder as a link, or as a FIFO, is refused: the link's
# target is untouched and nothing waits for a reader.
os.makedirs("planted", exist_ok=True)
with open("target", "w") as f:
    f.write("keep")
os.symlink(os.path.abspath("target"), "planted/index.html")
os.mkfifo("planted/page-1.html")
code, out, err = run("--html", "-o", "planted", "RAS.nii")
check("-o: a planted link and FIFO are refused, the link's target is untouched",
      code != 0 and open("target").read() == "keep" and "planted/index.html" in err, (code, err))
code, out, err = run("--html", "--per-page", "3", "RAS.nii")
check("--per-page without -o is a usage error", code == 2 and "--per-page" in err, (code, err))

# --- the page as a record ------------------------------------------------------------------
# The title names the first argument, and the page the version, the date (SOURCE_DATE_EPOCH's
# when it is set, so that a page is made again byte for byte) and the command line, quoted so
# that a shell gives the arguments back.

version = subprocess.run([TOOL, "--version"], capture_output=True, text=True).stdout.split()[-1]
shutil.copy("RAS.nii", "it's a name.nii")
RECORDS = [
    # arguments, SOURCE_DATE_EPOCH, title
    (["RAS.nii"], "86400", "nimbo-hdr: RAS.nii"),
    (["--radiological", "it's a name.nii", "LPS.nii", "-r", "hostile"], "1798761600",
     "nimbo-hdr: it&#39;s a name.nii and 2 more"),
    (["-"], None, "nimbo-hdr: standard input"),
]
for arguments, epoch, title in RECORDS:
    env = dict(os.environ)
    env.pop("SOURCE_DATE_EPOCH", None)
    if epoch:
        env["SOURCE_DATE_EPOCH"] = epoch
    made = [subprocess.run([TOOL, "--html", *arguments], capture_output=True, env=env,
                           stdin=open("RAS.nii", "rb")).stdout for _ in range(2)]
    page = made[0].decode("utf-8", "surrogateescape")
    record = re.search(r'<p class="record"><span class="version">([^<]*)</span>, made '
                       r'<span class="date">([^<]*)</span> by <code class="command">([^<]*)</code>',
                       page)
    what = " ".join(arguments)
    check(f"record of {what}: the title names the first argument",
          f"<title>{title}</title>" in page, re.findall("<title>.*</title>", page))
    check(f"record of {what}: the version, in the page and its head",
          record and record.group(1) == "nimbo-hdr " + version
          and f'<meta name="generator" content="nimbo-hdr {version}">' in page,
          record and record.groups())
    wanted = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(int(epoch))) if epoch else None
    date = record and record.group(2)
    check(f"record of {what}: the date", record and (
        date == wanted if epoch else abs(time.mktime(time.strptime(date, "%Y-%m-%dT%H:%M:%SZ"))
                                         - time.mktime(time.gmtime())) < 600), date)
    check(f"record of {what}: the command line gives the arguments back",
          record and shlex.split(html.unescape(record.group(3))) == ["nimbo-hdr", "--html",
                                                                    *arguments],
          record and record.group(3))
    if epoch:
        check(f"record of {what}: made again, the same bytes", made[0] == made[1])

# --- hostile names and header texts --------------------------------------------------------

hostile_dir = os.path.join(scratch, "hostile")
os.mkdir(hostile_dir)
HOSTILE = [b'a<b>&"\'.nii', b"<img src=x onerror=alert(1)>.nii", b"\xff\xfe-latin.nii",
           b"line\nbreak\ttab.nii", b'"><script>alert(1)<\\script>.nii',
           "sub-01_T1w_\u202ezg.iin\u2066.nii".encode()]
for name in HOSTILE:
    shutil.copy("RAS.nii", os.path.join(hostile_dir.encode(), name))
text_image = nib.Nifti1Image(sampled(axes_affine("RAS")).astype(np.int16), axes_affine("RAS"))
text_image.header["descrip"] = b"</dd><script>alert(1)</script>"
text_image.header["intent_name"] = b'"><b>x'
text_image.header["aux_file"] = b"<style>*{}</style>"
nib.save(text_image, os.path.join(hostile_dir, "texts.nii"))
code, page, err, found = page_of("-r", hostile_dir)
wanted = sorted([os.path.join(hostile_dir.encode(), n) for n in HOSTILE + [b"texts.nii"]])
check("hostile names: data-path gives every name's bytes back", [p for p, _ in found] == wanted,
      [p for p, _ in found])
lowered = page.lower()
check("hostile names: no script, no injected element",
      b"<script" not in lowered and b"<img src=x" not in lowered and b"<b>" not in lowered
      and lowered.count(b"<style") == 1, re.findall(rb"<(?:script|img src|b>|style)[^>]{0,40}", lowered))
check("hostile names: every img is one of the pictures or thumbnails",
      len(re.findall(rb"<img ", page)) == len(re.findall(rb'<img class="(?:slice|thumb)" data-view=', page))
      == 12 * len(wanted))
check("hostile names: a byte that is not UTF-8 is shown escaped in the heading",
      b"<h2>" + hostile_dir.encode() + b"/\\xFF\\xFE-latin.nii</h2>" in page, err)
shown_text = re.sub(rb'data-path="[^"]*"', b"", page).decode("utf-8", "surrogateescape")
check("hostile names: no bidirectional control is shown as it is, but escaped",
      not re.search("[\u202a-\u202e\u2066-\u2069]", shown_text)
      and "sub-01_T1w_\\u202Ezg.iin\\u2066.nii</h2>" in shown_text,
      re.findall(".{20}[\u202a-\u202e\u2066-\u2069].{20}", shown_text))
check("header text is shown, escaped", b"&lt;/dd&gt;&lt;script&gt;alert(1)&lt;/script&gt;" in page)
check("no external resource", not re.search(rb"(?:src|href)=\"(?!data:image/png;base64,|#)", page)
      and b"<link" not in lowered and b"url(" not in lowered)


# --- a real browser ------------------------------------------------------------------------

def chromium_dom(page, probe, name, screenshot=None):
    """The DOM of `page` with the test's own `probe` after it, once headless Chromium loaded it
    in a window of 1000 x 800 pixels (or with `screenshot`, that window's picture written
    there); None without Chromium."""
    chromium = shutil.which("chromium")
    check("chromium is installed (scripts/install-deps.sh test)", chromium is not None)
    if chromium is None:
        return None
    with open(name, "wb") as f:
        f.write(page + probe)
    profile = tempfile.mkdtemp(prefix="nimbo-chromium-")
    command = [chromium, "--headless", "--disable-gpu", "--no-first-run",
               "--disable-background-networking", "--disable-component-update", "--disable-sync",
               f"--user-data-dir={profile}", "--window-size=1000,800",
               "--force-device-scale-factor=1", "--virtual-time-budget=10000",
               *(["--hide-scrollbars", "--screenshot=" + screenshot] if screenshot
                 else ["--dump-dom"]),
               "file://" + os.path.join(scratch, name)]
    if os.geteuid() == 0:
        command.insert(1, "--no-sandbox")
    result = subprocess.run(command, capture_output=True, timeout=180)
    shutil.rmtree(profile, ignore_errors=True)
    return result


# The probes' common start: once the page has loaded, every picture is asked for at once (the
# page defers those off the first screen), and `ready` tells, once each has loaded or failed,
# which of them decoded to a picture of their size. (The decode() of a picture whose section is
# not yet drawn waits until it is, so the probe waits for each picture's load instead.)
EVERY_PICTURE = (b"const all = [...document.images];"
                 b" const good = i => i.complete && i.naturalWidth > 0;"
                 b" const firstScreen = all.filter(good).length;"
                 b" all.forEach(i => { i.loading = 'eager'; });"
                 b" const ready = Promise.all(all.map(i => i.complete ? good(i) : new Promise("
                 b"r => { i.onload = i.onerror = () => r(good(i)); })));")


def browser_check():
    files = [name for _, name in cases] + [n for _, n in names] + [n for n, _, _ in BAD]
    _, page, _ = run("--html", *files)
    # The page as written, and after it a probe of the test's own that records, once the page
    # has loaded, how many pictures decoded, and where the problems and the first row lie.
    probe = (b"<script>addEventListener('load', () => {" + EVERY_PICTURE +
             b" const top = s => { const e = document.querySelector(s);"
             b" return e ? e.getBoundingClientRect().top : null; };"
             b" const place = [top('#problems'), top('.row'), top('section.file')];"
             b" ready.then(done => document.body.setAttribute('data-decoded',"
             b" done.filter(Boolean).length + '/' + all.length + '/' + firstScreen + '/'"
             b" + place.join(','))); });</script>")
    result = chromium_dom(page, probe, "probed.html")
    if result is None:
        return
    decoded = re.search(rb'data-decoded="(\d+)/(\d+)/(\d+)/([^"]*)"', result.stdout)
    count = len(re.findall(rb'<img class="(?:slice|thumb|run)"', page))
    check("chromium: every picture and thumbnail of the rows page decodes",
          decoded is not None and decoded.group(1) == decoded.group(2) == str(count).encode(),
          (decoded and decoded.groups(), count, result.stderr[-500:]))
    place = [float(v) if v else None for v in decoded.group(4).decode().split(",")] if decoded else []
    check("chromium: the problems, then the rows, on the first screen, the sections after them",
          len(place) == 3 and None not in place and place[0] < place[1] < 800 < place[2]
          and int(decoded.group(3)) > 0, place)

    # -o DIR: a page whose pictures are PNG files beside it.
    folder = os.path.join(scratch, "browser-pages")
    run("--html", "-o", folder, "--per-page", "10", *files)
    with open(os.path.join(folder, "page-1.html"), "rb") as f:
        first = f.read()
    probe = (b"<script>addEventListener('load', () => {" + EVERY_PICTURE +
             b" ready.then(done => document.body.setAttribute('data-decoded',"
             b" done.filter(Boolean).length + '/' + all.length)); });</script>")
    result = chromium_dom(first, probe, os.path.join("browser-pages", "probed.html"))
    decoded = re.search(rb'data-decoded="(\d+)/(\d+)"', result.stdout)
    count = len(re.findall(rb'<img class="(?:slice|thumb)"', first))
    check("chromium: -o's page finds and decodes every picture file beside it",
          decoded is not None and count > 0 and decoded.group(1) == decoded.group(2)
          == str(count).encode(), (decoded and decoded.groups(), count))


def one_voxel_lines(width, height):
    """A single slice of `width` x `height` voxels of 1 mm, with 16 bright columns and rows one
    voxel wide, so that a picture drawn smaller than a pixel a voxel loses some."""
    volume = np.zeros((width, height, 1), np.int16)
    volume[np.linspace(0, width - 1, 16).astype(int), :, 0] = 1000
    volume[:, np.linspace(0, height - 1, 16).astype(int), 0] = 1000
    return nib.Nifti1Image(volume, np.eye(4))


def layout_check():
    """In a window of 1000 pixels: overview names without break points wrap in their column,
    every picture gets a pixel a voxel or more, and what is wider than the page scrolls in its
    frame, never the page."""
    long_names = ["ANGIO_Projected_from_C_%s_%d.nii" % ("x" * 90, i) for i in range(12)]
    for name in long_names:
        shutil.copy("RAS.nii", name)
    nib.save(one_voxel_lines(512, 64), "lines-512.nii")
    nib.save(one_voxel_lines(3000, 40), "lines-3000.nii")
    _, page, _ = run("--html", "--sections", *long_names, "lines-512.nii", "lines-3000.nii")
    probe = (b"<script>addEventListener('load', () => {" + EVERY_PICTURE +
             b" ready.then(() => {"
             b" const r = e => e.getBoundingClientRect();"
             b" const facts = {"
             b"  pageWidth: document.documentElement.scrollWidth, window: innerWidth,"
             b"  overflowingEntries: [...document.querySelectorAll('.overview li')]"
             b"   .filter(li => li.scrollWidth > li.clientWidth + 1).length,"
             b"  entries: document.querySelectorAll('.overview li').length,"
             b"  pictures: [...document.images].map(i => [r(i).width, r(i).height,"
             b"   i.naturalWidth, i.naturalHeight, r(i.parentElement).right,"
             b"   i.parentElement.scrollWidth > i.parentElement.clientWidth])};"
             b" document.body.setAttribute('data-layout', JSON.stringify(facts)); }); });"
             b"</script>")
    result = chromium_dom(page, probe, "layout.html")
    if result is None:
        return
    found = re.search(rb'data-layout="([^"]*)"', result.stdout)
    check("chromium: the layout probe ran", found is not None, result.stderr[-500:])
    if found is None:
        return
    facts = json.loads(html.unescape(found.group(1).decode()))
    check("chromium: the page does not scroll sideways", facts["pageWidth"] <= facts["window"],
          (facts["pageWidth"], facts["window"]))
    check("chromium: long names wrap within their entries",
          facts["entries"] == len(long_names) + 2 and facts["overflowingEntries"] == 0, facts)
    small = [p for p in facts["pictures"] if p[0] < p[2] or p[1] < p[3]]
    check("chromium: every picture is shown at a pixel a voxel or more", not small, small)
    outside = [p for p in facts["pictures"] if p[4] > facts["window"]]
    check("chromium: every picture's frame lies within the page", not outside, outside)
    scrolling = [p[5] for p in facts["pictures"] if p[2] == 3000]
    check("chromium: the slice wider than the page scrolls within its frame",
          scrolling and all(scrolling), facts["pictures"][-3:])

    # On the screen itself: a row of the axial picture of 512 voxels crosses all 16 lines. The
    # test's own style leaves that picture alone to be seen, the page's layout as it is.
    _, page, _ = run("--html", "--sections", "lines-512.nii")
    shot = os.path.join(scratch, "lines.png")
    alone = (b"<style>*{color:transparent!important;background:#000!important;"
             b"border-color:#000!important}.pictures figure:not(:first-child){visibility:hidden}"
             b"</style>")
    chromium_dom(page, alone, "lines.html", screenshot=shot)
    bright = decode_png(open(shot, "rb").read()).min(axis=-1) > 200
    runs = (bright[:, 1:] & ~bright[:, :-1]).sum(axis=1) + bright[:, 0]
    check("chromium: every one-voxel line of a 512-voxel slice reaches the screen",
          runs.max() == 16, runs.max())


if "--browser" in sys.argv[2:]:
    browser_check()
    layout_check()

shutil.rmtree(scratch, ignore_errors=True)
sys.exit(check.summary())

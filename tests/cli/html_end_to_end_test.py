"""nimbo-hdr --html: a phantom defined in world space, with a marker toward left, anterior and
superior, stored under many orientations, datatypes and byte orders; in every picture the marker
lies toward the edges that the picture names, and the picture is nibabel's as_closest_canonical
slice pixel for pixel. Bad inputs keep their section and a clear message; hostile names and
header texts cannot inject markup. With --browser, headless Chromium loads a page and every
picture decodes.
Usage: html_end_to_end_test.py NIMBO_HDR [--browser]"""

import glob
import gzip
import html
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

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


def pictures(body):
    """{view: (attributes, pixels as a 2-D or 3-D array)} of a section."""
    found = {}
    for match in re.finditer(rb'<img class="slice" ([^>]*)>', body):
        attributes = dict(re.findall(rb'([a-z-]+)="([^"]*)"', match.group(1)))
        attributes = {k.decode(): v.decode() for k, v in attributes.items()}
        src = attributes.pop("src")
        prefix = "data:image/png;base64,"
        assert src.startswith(prefix), src[:40]
        import base64
        found[attributes["data-view"]] = (attributes, decode_png(base64.b64decode(src[len(prefix):])))
    return found


def expected_slices(volume, radiological=False):
    """The three pictures of a canonical (RAS) volume, as the page lays them out."""
    nx, ny, nz = volume.shape[:3]
    axial = volume[:, ::-1, nz // 2].T
    coronal = volume[:, ny // 2, ::-1].T
    sagittal = volume[nx // 2, ::-1, ::-1].T
    if radiological:
        axial, coronal = axial[:, ::-1], coronal[:, ::-1]
    return {"axial": axial, "coronal": coronal, "sagittal": sagittal}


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
    canonical = nib.as_closest_canonical(nib.load(name))
    volume = np.asanyarray(canonical.dataobj)
    volume = volume[..., 0] if volume.ndim == 4 else volume
    for view, wanted in expected_slices(volume, radiological).items():
        got = shown.get(view)
        same = got is not None and got[1].shape == wanted.shape and np.array_equal(
            marker_mask(got[1]), wanted > (HIGH + BODY) / 2)
        check(f"{what}: {view} is the canonical slice", same,
              f"shape {None if got is None else got[1].shape} vs {wanted.shape}")


cases = save_cases()
code, page, err, found = page_of(*[name for _, name in cases])
check("every orientation: one section each, in the order of the run",
      [path for path, _ in found] == [name.encode() for _, name in cases], err[:6000])
for (what, name), (_, body) in zip(cases, found):
    shown = pictures(body)
    check(f"{what}: three pictures", sorted(shown) == ["axial", "coronal", "sagittal"], sorted(shown))
    check_marker(what, shown)
    check_canonical(what, name, shown)

# Radiological: the same file, the subject's right now on the left of axial and coronal.
code, page, err, found = page_of("--radiological", "LPS.nii")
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
code, page, err, found = page_of(*[name for _, name in names])
for (label, name), (_, body) in zip(names, found):
    shown = pictures(body)
    check(f"datatype {label}: three pictures", len(shown) == 3, body[:300])
    check_marker(f"datatype {label}", shown)
rgb = pictures(found[[n for _, n in names].index("type-24.nii")][1])["axial"][1]
check("RGB is drawn in colour", rgb.ndim == 3 and rgb[..., 0].max() >= 250 and rgb[..., 1].max() == 0)

# --- bad input: each keeps a clear section, none crashes --------------------------------

def header_bytes(name):
    with open(name, "rb") as f:
        return bytearray(f.read())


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
code, _, _, _ = page_of("RAS.nii", "LPS.nii")
check("exit status 0 without errors", code == 0, code)

# --- hostile names and header texts --------------------------------------------------------

hostile_dir = os.path.join(scratch, "hostile")
os.mkdir(hostile_dir)
HOSTILE = [b'a<b>&"\'.nii', b"<img src=x onerror=alert(1)>.nii", b"\xff\xfe-latin.nii",
           b"line\nbreak\ttab.nii", b'"><script>alert(1)<\\script>.nii']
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
check("hostile names: every img is one of the pictures",
      len(re.findall(rb"<img ", page)) == len(re.findall(rb'<img class="slice" data-view=', page)) == 18)
check("hostile names: a byte that is not UTF-8 is shown escaped in the heading",
      b"<h2>" + hostile_dir.encode() + b"/\\xFF\\xFE-latin.nii</h2>" in page, err)
check("header text is shown, escaped", b"&lt;/dd&gt;&lt;script&gt;alert(1)&lt;/script&gt;" in page)
check("no external resource", not re.search(rb"(?:src|href)=\"(?!data:image/png;base64,|#)", page)
      and b"<link" not in lowered and b"url(" not in lowered)


# --- a real browser ------------------------------------------------------------------------

def browser_check():
    chromium = shutil.which("chromium")
    check("chromium is installed (scripts/install-deps.sh quick)", chromium is not None)
    if chromium is None:
        return
    files = [name for _, name in cases] + [n for _, n in names] + [n for n, _, _ in BAD]
    _, page, _ = run("--html", *files)
    # The page as written, and after it a probe of the test's own that records, once the page
    # has loaded, how many pictures decoded.
    probe = (b"<script>addEventListener('load', () => { const all = [...document.images];"
             b" const good = all.filter(i => i.complete && i.naturalWidth > 0);"
             b" document.body.setAttribute('data-decoded', good.length + '/' + all.length); });"
             b"</script>")
    with open("probed.html", "wb") as f:
        f.write(page + probe)
    profile = tempfile.mkdtemp(prefix="nimbo-chromium-")
    command = [chromium, "--headless", "--disable-gpu", "--no-first-run",
               "--disable-background-networking", "--disable-component-update", "--disable-sync",
               f"--user-data-dir={profile}", "--virtual-time-budget=10000", "--dump-dom",
               "file://" + os.path.join(scratch, "probed.html")]
    if os.geteuid() == 0:
        command.insert(1, "--no-sandbox")
    result = subprocess.run(command, capture_output=True, timeout=180)
    shutil.rmtree(profile, ignore_errors=True)
    decoded = re.search(rb'data-decoded="(\d+)/(\d+)"', result.stdout)
    # The slices, and a 4-D run's pictures of its temporal mean and std.
    count = len(re.findall(rb'<img class="(?:slice|run)"', page))
    check("chromium: every picture decodes",
          decoded is not None and decoded.group(1) == decoded.group(2) == str(count).encode(),
          (decoded and decoded.groups(), count, result.stderr[-500:]))


if "--browser" in sys.argv[2:]:
    browser_check()

shutil.rmtree(scratch, ignore_errors=True)
sys.exit(check.summary())

"""nimbo-hdr --stats against nibabel's own reading of the same files: images of every datatype
nibabel writes, in both byte orders, as pairs and single files, plain and gzip, with and without
a scale, with NaNs and infinities where the type has them. Minimum, maximum and the counts must
equal numpy's exactly, the mean within 1e-9 relative. A truncated and a corrupt image give one
diagnostic each while the other files go on; the output forms agree.
Usage: stats_end_to_end_test.py NIMBO_HDR"""

import gzip
import json
import os
import resource
import struct
import subprocess
import sys
import tempfile

import numpy as np
import nibabel as nib

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
from checks import Checks  # noqa: E402
from unprivileged import NOBODY, runnable_copy  # noqa: E402
import sample_header  # noqa: E402

check = Checks()
SHAPE = (5, 6, 7)
RGB = np.dtype([("R", "u1"), ("G", "u1"), ("B", "u1")])
RGBA = np.dtype([("R", "u1"), ("G", "u1"), ("B", "u1"), ("A", "u1")])
NIFTI_TYPES = ["u1", "i1", "i2", "u2", "i4", "u4", "i8", "u8", "f4", "f8", "c8", "c16", RGB, RGBA]
ANALYZE_TYPES = ["u1", "i2", "i4", "f4", "f8", "c8"]
# A scale chosen so that scaled values are not integers and the intercept matters.
SLOPE, INTER = 2.5, -3.25


def sample(dtype, rng):
    """Values across the type's range, both extremes among them, the mean well away from 0."""
    dtype = np.dtype(dtype)
    n = int(np.prod(SHAPE))
    if dtype.names:
        return rng.integers(0, 256, (n, len(dtype.names)), dtype=np.uint8).view(dtype).reshape(SHAPE)
    if dtype.kind in "iu":
        info = np.iinfo(dtype)
        values = rng.integers(max(info.min, 0) + info.max // 4, info.max, n, dtype=dtype,
                              endpoint=True)
        values[:3] = [info.min, info.max, 0]
        return values.reshape(SHAPE)
    part = dtype.type(0).real.dtype
    values = rng.normal(100, 40, n).astype(part)
    values[:5] = [0, -0.0, np.nan, np.inf, -np.inf]
    values[5] = np.finfo(part).max
    values[6] = -np.finfo(part).max / 2
    if dtype.kind == "c":
        imag = rng.normal(-5, 3, n).astype(part)
        imag[7:9] = [np.nan, np.inf]
        both = np.empty(n, dtype)
        both.real, both.imag = values, imag
        values = both
    return values.reshape(SHAPE)


def patch_scale(path, order, slope, inter):
    """Writes scl_slope and scl_inter (funused1 and funused2) into a saved header."""
    opener = gzip.open if path.endswith(".gz") else open
    with opener(path, "rb") as f:
        data = bytearray(f.read())
    struct.pack_into(order + "2f", data, 112, slope, inter)
    with opener(path, "wb") as f:
        f.write(bytes(data))


def expected(path):
    """The statistics as numpy gives them on nibabel's reading of `path`."""
    image = nib.load(path)
    raw = np.asanyarray(image.dataobj.get_unscaled())
    slope, inter = image.dataobj.slope, image.dataobj.inter
    if raw.dtype.names:
        raw = np.concatenate([raw[channel].ravel() for channel in raw.dtype.names])
        values = raw
    elif raw.dtype.kind == "c":
        raw = np.concatenate([raw.real.ravel(), raw.imag.ravel()])
        values = raw
    else:
        values = image.get_fdata() if (slope, inter) != (1, 0) else np.asanyarray(image.dataobj)
    raw, values = raw.ravel(), values.ravel()
    finite = values[np.isfinite(values)] if values.dtype.kind in "fc" else values
    raw_finite = raw[np.isfinite(raw)] if raw.dtype.kind in "fc" else raw
    none = len(finite) == 0
    # Integers exactly: a 64-bit one is not rounded to a double.
    exact = lambda v, kind: int(v) if kind in "iu" else float(v)  # noqa: E731
    return {
        "voxels": int(np.prod(image.shape)),
        "min": None if none else exact(finite.min(), finite.dtype.kind),
        "max": None if none else exact(finite.max(), finite.dtype.kind),
        "mean": None if none else float(finite.astype(np.float64).mean()),
        "nan": int(np.isnan(values).sum()) if values.dtype.kind == "f" else 0,
        "inf": int(np.isinf(values).sum()) if values.dtype.kind == "f" else 0,
        "zero": int((values == 0).sum()),
        "raw_min": exact(raw_finite.min(), raw.dtype.kind) if len(raw_finite) else None,
        "raw_max": exact(raw_finite.max(), raw.dtype.kind) if len(raw_finite) else None,
    }


def statistics(stats):
    """The statistics of a "stats" object without its quality measures (qc.*), which
    quality_end_to_end_test.py judges."""
    return None if stats is None else {k: v for k, v in stats.items() if not k.startswith("qc.")}


def column(key):
    """The --table column of a key of the "stats" object."""
    return key if key.startswith("qc.") else "stats." + key


# Only the statistics: the plain files of many segments are then read by several threads.
STATS_ONLY = ("--fields", "stats.*")


def agrees(got, want):
    got = statistics(got)
    if got is None or set(got) != set(want):
        return False
    for key, value in want.items():
        if key == "mean" and value is not None and got[key] is not None:
            if abs(got[key] - value) > 1e-9 * abs(value):
                return False
        elif got[key] != value:
            return False
    return True


def write_images(folder, rng):
    """Every combination, by path; the scaled ones only for types that readers scale."""
    paths = []
    affine = np.eye(4)
    for order in "<>":
        for dtype in NIFTI_TYPES:
            data = sample(dtype, rng)
            scalable = not np.dtype(dtype).names and np.dtype(dtype).kind != "c"
            for ext, make in [(".nii", nib.Nifti1Image), (".nii.gz", nib.Nifti1Image),
                              (".hdr", nib.Nifti1Pair), (".hdr.gz", nib.Nifti1Pair)]:
                for scaled in [False, True] if scalable else [False]:
                    header = nib.Nifti1Header(endianness=order)
                    header.set_data_dtype(data.dtype)
                    name = f"{np.dtype(dtype).str.strip('|<>')}{len(paths)}{ext}"
                    if np.dtype(dtype).names:
                        name = f"rgb{len(np.dtype(dtype).names)}_{len(paths)}{ext}"
                    path = os.path.join(folder, ("big" if order == ">" else "little") + name)
                    nib.save(make(data, affine, header), path)
                    if scaled:
                        patch_scale(path, order, SLOPE, INTER)
                    paths.append(path)
        for dtype in ANALYZE_TYPES:
            data = sample(dtype, rng)
            for make, scaled in [(nib.AnalyzeImage, False), (nib.Spm99AnalyzeImage, True)]:
                header = make.header_class(endianness=order)
                header.set_data_dtype(data.dtype)
                path = os.path.join(folder, f"analyze{'big' if order == '>' else ''}{len(paths)}.hdr")
                nib.save(make(data, affine, header), path)
                if scaled and np.dtype(dtype).kind != "c":
                    patch_scale(path, order, SLOPE, 0)
                paths.append(path)
    return paths


def write_bits(folder, order, rng):
    """An Analyze binary image, which nibabel does not write: 1 bit a voxel, the first voxel in
    the lowest bit of the first byte. Returns the path and the voxels."""
    dims = (3, 5, 7, 1)  # 105 voxels: the last byte holds only one of them
    h = bytearray(348)
    struct.pack_into(order + "i", h, 0, 348)
    struct.pack_into(order + "8h", h, 40, 3, *dims, 0, 0, 0)
    struct.pack_into(order + "2h", h, 70, 1, 1)
    struct.pack_into(order + "8f", h, 76, 1, 1, 1, 1, 0, 0, 0, 0)
    bits = rng.integers(0, 2, 105).astype(np.uint8)
    packed = bytearray(np.packbits(bits, bitorder="little").tobytes())
    packed[-1] |= 0xF0  # past the last voxel: never counted
    path = os.path.join(folder, f"bits{order == '>'}.hdr")
    with open(path, "wb") as f:
        f.write(h)
    with open(path[:-4] + ".img", "wb") as f:
        f.write(packed)
    return path, bits


def main(tool):
    def run(*args):
        return subprocess.run([tool, *args], capture_output=True, timeout=300)

    rng = np.random.default_rng(24)
    with tempfile.TemporaryDirectory() as d:
        paths = write_images(d, rng)
        r = run("--stats", "--json", *paths)
        check("every image: exit 0, nothing on stderr", r.returncode == 0 and r.stderr == b"",
              (r.returncode, r.stderr[:500]))
        objects = json.loads(r.stdout)
        wrong = []
        for path, got in zip(paths, objects):
            want = expected(path)
            if not agrees(got["stats"], want):
                wrong.append((os.path.basename(path), got["stats"], want))
        check(f"{len(paths)} images agree with numpy on nibabel's reading", not wrong,
              wrong[:4])

        for order in "<>":
            path, bits = write_bits(d, order, rng)
            got = json.loads(run("--stats", "--json", path).stdout)[0]["stats"]
            ones = int(bits.sum())
            check(f"binary voxels, byte order {order}: no quality measure of bits",
                  all(v is None for k, v in got.items() if k.startswith("qc.")), got)
            check(f"binary voxels, byte order {order}", statistics(got) == {
                "voxels": 105, "min": 0, "max": 1, "mean": ones / 105, "nan": 0, "inf": 0,
                "zero": 105 - ones, "raw_min": 0, "raw_max": 1}, got)

        # All NaN: no value gives a minimum, a maximum or a mean.
        nans = os.path.join(d, "nans.nii")
        nib.save(nib.Nifti1Image(np.full(SHAPE, np.nan, np.float32), np.eye(4)), nans)
        got = json.loads(run("--stats", "--json", nans).stdout)[0]["stats"]
        check("only NaN: null extremes and mean", statistics(got) == {
            "voxels": 210, "min": None, "max": None, "mean": None, "nan": 210, "inf": 0,
            "zero": 0, "raw_min": None, "raw_max": None}, got)

        # The forms agree, and --fields picks statistics.
        one = paths[0]
        js = json.loads(run("--stats", "--json", one).stdout)[0]["stats"]
        lines = run("--stats", "--json-lines", one).stdout.decode().splitlines()
        check("--json-lines carries the same object", json.loads(lines[0])["stats"] == js, lines)
        table = run("--stats", "--table", one).stdout.decode().splitlines()
        row = dict(zip(table[0].split("\t"), table[1].split("\t")))
        check("--table columns carry the same values",
              all((float(row[column(k)]) if row[column(k)] else None) == v
                  for k, v in js.items()), row)
        text = run("--stats", one).stdout.decode().split("\n")
        block = text[text.index("stats.voxels\t210") - 1:-1]
        check("the text report ends with a block of the statistics", block[0] == "" and
              [line.split("\t")[0] for line in block[1:]] == [column(k) for k in js], block)
        picked = run("--stats", "--table", "--fields", "stats.min,stats.nan", one)
        check("--fields picks statistics", picked.stdout.decode().splitlines()[0] ==
              "path\tstatus\tlayout\tformat\tcompressed\tstats.min\tstats.nan", picked.stdout)
        plain = run("--table", one)
        check("without --stats no column is added and no voxel is read",
              "stats" not in plain.stdout.decode(), plain.stdout[:200])

        # Data that ends early, and data that is corrupt: one line each, the others go on.
        big = np.arange(40 * 40 * 40, dtype=np.float32).reshape(40, 40, 40)
        short = os.path.join(d, "short.nii.gz")
        nib.save(nib.Nifti1Image(big, np.eye(4)), short)
        with open(short, "rb") as f:
            whole = f.read()
        with open(short, "wb") as f:
            f.write(whole[: len(whole) // 2])
        corrupt = os.path.join(d, "corrupt.hdr.gz")
        nib.save(nib.Nifti1Pair(big, np.eye(4)), corrupt)
        image = corrupt[:-7] + ".img.gz"
        with open(image, "rb") as f:
            data = bytearray(f.read())
        for i in range(len(data) // 2, len(data) // 2 + 64):
            data[i] ^= 0x5A
        with open(image, "wb") as f:
            f.write(bytes(data))
        raw = os.path.join(d, "cut.hdr")
        nib.save(nib.AnalyzeImage(big.astype(np.int16), np.eye(4)), raw)
        os.truncate(raw[:-4] + ".img", 1000)
        r = run("--stats", "--json", short, paths[0], corrupt, raw, paths[1])
        errors = r.stderr.decode().splitlines()
        check("faulty data: one line each on stderr", errors == [
            f"nimbo-hdr: {short}: the voxels cannot be read: compressed data ends early",
            f"nimbo-hdr: {corrupt}: the image file corrupt.img.gz: the voxels cannot be read: "
            "compressed data is corrupt",
            f"nimbo-hdr: {raw}: the image file cut.img: the data ends early: 1000 bytes of the "
            "128000 that the header describes"], errors)
        objects = json.loads(r.stdout)
        check("faulty data: exit 1, null stats for them, the others read",
              r.returncode == 1 and [o["stats"] is None for o in objects] ==
              [True, False, True, True, False], (r.returncode, [o["stats"] for o in objects]))
        check_large_images(d, run, rng, tool)
        check_data_rules(d, run)
        check_exact_figures(d, run)
        check_spm2_scaling(d, run)
        check_counts_past_int64(d, run)
        check_range_beyond_int32(d, run)
        check_nifti2_data(d, run)
    return check.summary()


def single_file(folder, name, dim, datatype, bitpix, voxels, funused=(0.0, 0.0, 0.0)):
    """A little-endian .nii of the given voxel bytes, written field by field."""
    path = os.path.join(folder, name)
    h = sample_header.header("<", dim=dim, datatype=datatype, bitpix=bitpix, vox_offset=352.0,
                             funused=funused, magic=b"n+1\0")
    with open(path, "wb") as f:
        f.write(h + bytes(4) + voxels)
    return path


def check_exact_figures(d, run):
    """64-bit integers as stored, to the last digit, in every output form; the mean of finite
    values finite, also where their sum passes the largest double, and the same for a file read
    by several threads and its gzip copy read in order."""
    exact = os.path.join(d, "exact")
    os.makedirs(exact)
    cases = [  # name, datatype, bitpix, values, struct format, scale, figures expected
        ("i64.nii", 1024, 64, [2**53 + 1, -2**63], "q", (0.0, 0.0),
         {"min": -2**63, "max": 2**53 + 1, "raw_min": -2**63, "raw_max": 2**53 + 1}),
        ("u64.nii", 1280, 64, [2**64 - 1, 3], "Q", (0.0, 0.0),
         {"min": 3, "max": 2**64 - 1, "raw_min": 3, "raw_max": 2**64 - 1}),
        ("u64scaled.nii", 1280, 64, [2**64 - 1, 3], "Q", (2.0, 0.0),
         {"min": 6.0, "max": 2.0**65, "raw_min": 3, "raw_max": 2**64 - 1}),
        ("f64.nii", 64, 64, [1.5e308, 1.5e308], "d", (0.0, 0.0),
         {"min": 1.5e308, "max": 1.5e308, "mean": 1.5e308}),
        # Scaled as a whole, and value by value where one goes past the largest double.
        ("f64scaled.nii", 64, 64, [1e308, 1.2e308], "d", (1.25, 0.0),
         {"min": 1.25e308, "max": 1.5e308, "mean": 1.375e308}),
        ("f64pervalue.nii", 64, 64, [1.2e308, 1e308, 1.6e308], "d", (1.25, 0.0),
         {"min": 1.25e308, "max": 1.5e308, "mean": 1.375e308, "inf": 1}),
    ]
    for name, datatype, bitpix, values, fmt, (slope, inter), want in cases:
        voxels = struct.pack(f"<{len(values)}{fmt}", *values)
        path = single_file(exact, name, (1, len(values)), datatype, bitpix, voxels,
                           (slope, inter, 0.0))
        got = json.loads(run("--stats", "--json", path).stdout)[0]["stats"]
        close = lambda a, b: (a == b if isinstance(b, int) else  # noqa: E731
                              a is not None and abs(a - b) <= 1e-12 * abs(b))
        check(f"{name}: figures as stored and finite", got is not None and
              all(close(got[k], v) for k, v in want.items()), (got, want))
    u64 = os.path.join(exact, "u64.nii")
    text = run("--stats", u64).stdout.decode().splitlines()
    table = run("--stats", "--table", "--fields", "stats.raw_max,stats.max", u64).stdout.decode()
    check("a uint64's largest value exactly in the text and the table",
          "stats.raw_max\t18446744073709551615" in text and
          "stats.max\t18446744073709551615" in text and
          table.splitlines()[1].endswith("\t18446744073709551615\t18446744073709551615"),
          (text[-9:], table))

    # Doubles near the largest over several segments: a plain file, read by several threads at
    # once, and its gzip copy, read in order, give the same finite mean.
    rng = np.random.default_rng(5)
    values = rng.uniform(1e307, 1.7e308, 3_000_000)
    plain = os.path.join(exact, "nearlargest.nii")
    nib.save(nib.Nifti1Image(values.reshape(300, 100, 100), np.eye(4)), plain)
    packed = plain + ".gz"
    with open(plain, "rb") as f, gzip.open(packed, "wb", compresslevel=1) as g:
        g.write(f.read())
    got = [o["stats"] for o in
           json.loads(run("--stats", "--json", *STATS_ONLY, plain, packed).stdout)]
    want = float((values / 2.0**64).mean()) * 2.0**64
    check("doubles near the largest over several segments: a finite mean, plain as gzip",
          got[0]["mean"] is not None and abs(got[0]["mean"] - want) <= 1e-9 * want and
          got[0] == got[1], (got, want))


def check_spm2_scaling(d, run):
    """An Analyze header scaled as nibabel reads it (SPM2's rules): funused2 added to a slope
    that is set, and without one the scale that maps glmax..glmin onto cal_max..cal_min."""
    spm = os.path.join(d, "spm2")
    os.makedirs(spm)
    cases = [  # funused1, funused2, glmax, glmin, cal_max, cal_min
        (2.0, 100.0, 0, 0, 0.0, 0.0),
        (2.0, float("nan"), 0, 0, 0.0, 0.0),
        (2.0, float("inf"), 0, 0, 0.0, 0.0),
        (0.0, 7.0, 100, 0, 10.0, 0.0),
        (float("inf"), 3.0, 23, 0, 46.0, 0.0),
        (float("nan"), 0.0, 20, 10, 5.0, 2.5),
        (0.0, 5.0, 0, 0, 10.0, 0.0),
        (0.0, 0.0, 30, 30, 10.0, 0.0),
        (-0.5, 0.25, 0, 0, 0.0, 0.0),
    ]
    for i, (f1, f2, glmax, glmin, cal_max, cal_min) in enumerate(cases):
        path = os.path.join(spm, f"s{i}.hdr")
        h = bytearray(sample_header.header("<", dim=(3, 2, 3, 4), datatype=2, bitpix=8,
                                           funused=(f1, f2, 0.0)))
        struct.pack_into("<2f2i", h, 124, cal_max, cal_min, glmax, glmin)
        with open(path, "wb") as f:
            f.write(bytes(h))
        with open(path[:-4] + ".img", "wb") as f:
            f.write(bytes(range(24)))
        got = json.loads(run("--stats", "--json", path).stdout)[0]["stats"]
        want = expected(path)
        check(f"Analyze scale {cases[i]}: as nibabel reads it", agrees(got, want), (got, want))


def check_counts_past_int64(d, run):
    """A voxel count or byte count past the largest int64 is refused in the size check's words,
    with an exit status of 1, whatever a wrapped product would have made of it."""
    big = os.path.join(d, "past")
    os.makedirs(big)
    cases = [  # dims, datatype, bitpix
        ((7, 7621, 5821, 1669, 853, 673, 31, 14), 2, 8),
        ((5, 16384, 16384, 16384, 16384, 256), 2, 8),
        # Bytes that an int64 holds, bits that it does not: the size check counts bits.
        ((4, 32767, 32767, 32767, 32767), 64, 64),
    ]
    for dim, datatype, bitpix in cases:
        path = single_file(big, f"d{len(dim)}_{datatype}.nii", dim, datatype, bitpix, bytes(418))
        r = run("--stats", "--json", path)
        sizes = "x".join(str(n) for n in dim[1:])
        message = (f"the header describes more than {2**63 - 1} (vox_offset 352 + {sizes} "
                   f"voxels of {bitpix} bits)")
        check(f"dims {sizes}: refused", r.returncode == 1 and
              r.stderr.decode() == f"nimbo-hdr: {path}: {message}\n" and
              json.loads(r.stdout)[0]["stats"] is None, (r.returncode, r.stderr, r.stdout[-200:]))
        size_rule = run("--check", path).stdout.decode()
        check(f"dims {sizes}: the size check's own words", message in size_rule, size_rule)


def check_range_beyond_int32(d, run):
    """glmax and glmin beyond their int32: --check --data reports it, --fix --data refuses
    rather than clamps, and a bound that fits is still repaired."""
    folder = os.path.join(d, "int32")
    os.makedirs(folder)
    cases = [  # name, glmax, glmin, values, findings on glmax and glmin
        ("clamped.hdr", 2**31 - 1, -5, [3e9, -5.0], (True, False)),
        ("both.hdr", 1000, -7, [3e9, -4e9], (True, True)),
        ("low.hdr", 1000, -7, [10.0, -4e9], (False, True)),
    ]
    for name, glmax, glmin, values, beyond in cases:
        path = os.path.join(folder, name)
        h = bytearray(sample_header.header("<", dim=(1, len(values)), datatype=16, bitpix=32))
        struct.pack_into("<2i", h, 140, glmax, glmin)
        with open(path, "wb") as f:
            f.write(bytes(h))
        with open(path[:-4] + ".img", "wb") as f:
            f.write(struct.pack(f"<{len(values)}f", *values))
        found = [line for line in run("--check", "--data", path).stdout.decode().splitlines()
                 if ": data-range: " in line]
        reported = [any(f"data-range: {field} is" in line and "beyond int32" in line
                        for line in found) for field in ("glmax", "glmin")]
        check(f"{name}: --check --data names each bound beyond int32",
              reported == list(beyond), found)
        before = open(path, "rb").read()
        r = run("--fix", "--data", path)
        lines = r.stdout.decode().splitlines()
        refused = [f"{path}: not fixed: data-range: {field} is" in "\n".join(lines)
                   for field in ("glmax", "glmin")]
        after = open(path, "rb").read()
        kept = [after[o:o + 4] == before[o:o + 4] for o in (140, 144)]
        check(f"{name}: --fix --data refuses each bound beyond int32 and keeps it",
              refused == list(beyond) and all(kept[i] for i in range(2) if beyond[i]) and
              all(line.endswith("beyond int32, which " + line.split(": not fixed: data-range: ")[1]
                                .split(" ")[0] + " cannot hold") for line in lines
                  if ": not fixed: data-range: " in line), lines)


def check_nifti2_data(d, run):
    """--check --data of a NIfTI-2 image says its voxels are not read, counted as no error."""
    path = os.path.join(d, "two.nii")
    nib.save(nib.Nifti2Image(np.arange(24, dtype=np.int16).reshape(2, 3, 4), np.eye(4)), path)
    r = run("--check", "--data", path)
    check("NIfTI-2 under --check --data: said plainly, no error", r.returncode == 0 and
          r.stderr.decode().splitlines()[0] == f"nimbo-hdr: {path}: the voxels of a NIfTI-2 "
          "image are not read, so no data rule judges them" and
          " 0 errors" in r.stderr.decode(), (r.returncode, r.stderr))


def check_large_images(d, run, rng, tool):
    """Images of many megabytes, whose plain files are gathered by several threads at once and
    whose gzip copies in order: the same statistics to the last bit of the mean, and numpy's."""
    # Doubles, whose sum is rounded at every step: a merge out of order changes its last bits.
    values = rng.normal(-20, 300, (256, 256, 50))
    flat = values.reshape(-1)
    for at, value in [(5, np.nan), (1_000_001, np.inf), (3_200_000, -np.inf), (2_000_000, -0.0),
                      (len(flat) - 1, np.nan)]:
        flat[at] = value
    for order in "<>":
        header = nib.Nifti1Header(endianness=order)
        header.set_data_dtype(np.float64)
        plain = os.path.join(d, f"large{'big' if order == '>' else 'little'}.nii")
        nib.save(nib.Nifti1Image(values, np.eye(4), header), plain)
        packed = plain + ".gz"
        with open(plain, "rb") as f, gzip.open(packed, "wb", compresslevel=1) as g:
            g.write(f.read())
        got = [o["stats"] for o in
               json.loads(run("--stats", "--json", *STATS_ONLY, plain, packed).stdout)]
        check(f"a large float64 image, byte order {order}: as numpy, plain as gzip",
              agrees(got[0], expected(plain)) and got[0] == got[1], got)
        # The quality measures read a plain file in order, on one thread: the same figures.
        ordered = json.loads(run("--stats", "--json", plain).stdout)[0]["stats"]
        check(f"a large float64 image, byte order {order}: read in order for its quality "
              "measures, the same statistics", statistics(ordered) == got[0], ordered)
    # With no thread to be had, the calling thread reads every segment alone: the same figures.
    if NOBODY is not None:
        alone = subprocess.run(
            [runnable_copy(tool, d), "-j", "1", "--stats", "--json", *STATS_ONLY, plain],
            user=NOBODY,
            preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_NPROC, (1, 1)),
            capture_output=True, timeout=300, env={**os.environ, "ASAN_OPTIONS": "detect_leaks=0"})
        check("a large image read without helper threads: the same statistics",
              alone.returncode == 0 and json.loads(alone.stdout)[0]["stats"] == got[0],
              (alone.returncode, alone.stderr[:300]))
    # Bits over more than one segment, the last byte holding one voxel and bits set past it.
    count = 7001 * 10001
    bits = rng.integers(0, 2, count).astype(np.uint8)
    packed = bytearray(np.packbits(bits, bitorder="little").tobytes())
    packed[-1] |= 0xFE
    h = bytearray(348)
    struct.pack_into("<i", h, 0, 348)
    struct.pack_into("<8h", h, 40, 2, 7001, 10001, 0, 0, 0, 0, 0)
    struct.pack_into("<2h", h, 70, 1, 1)
    path = os.path.join(d, "largebits.hdr")
    with open(path, "wb") as f:
        f.write(h)
    with open(path[:-4] + ".img", "wb") as f:
        f.write(packed)
    got = json.loads(run("--stats", "--json", path).stdout)[0]["stats"]
    ones = int(bits.sum())
    check("a large binary image", got is not None and got["voxels"] == count and
          got["zero"] == count - ones and got["mean"] == ones / count, got)
    # A large plain file cut short: where its data ends, as for a small one.
    cut = os.path.join(d, "largelittle.nii")
    os.truncate(cut, 20_000_000)
    r = run("--stats", cut)
    check("a large image cut short: one line", r.stderr.decode() ==
          f"nimbo-hdr: {cut}: the data ends early: 20000000 bytes of the 26214752 that the header "
          "describes\n", r.stderr)


def check_data_rules(d, run):
    """--check --data: nibabel's good images raise nothing; each data rule planted once fires
    alone; --fix --data repairs glmax and glmin and nothing else."""
    good = os.path.join(d, "good")
    os.makedirs(good)
    data = np.arange(4 * 5 * 6, dtype=np.float32).reshape(4, 5, 6) * 1.5 - 7
    nib.save(nib.Nifti1Image(data, np.eye(4)), os.path.join(good, "float.nii.gz"))
    nib.save(nib.Nifti1Pair(data.astype(np.int16), np.eye(4)), os.path.join(good, "pair.hdr"))
    nib.save(nib.AnalyzeImage(data.astype(np.uint8), np.eye(4)), os.path.join(good, "a.hdr"))
    spm = nib.Spm99AnalyzeImage(data, np.eye(4))
    spm.set_data_dtype(np.int16)  # nibabel writes a scale factor
    nib.save(spm, os.path.join(good, "spm.hdr"))
    r = run("--check", "--data", "-r", good)
    check("nibabel's good images: no data finding", r.returncode == 0 and
          ": data-" not in r.stdout.decode(), (r.returncode, r.stdout, r.stderr))

    planted = os.path.join(d, "planted")
    os.makedirs(planted)

    def patched(name, image, values):
        path = os.path.join(planted, name)
        nib.save(image, path)
        with open(path, "r+b") as f:
            for offset, fmt, value in values:
                f.seek(offset)
                f.write(struct.pack("<" + fmt, value))
        return path

    affine = np.eye(4)
    ints = data.astype(np.int16)
    cases = [
        ("data-empty", patched("empty.nii", nib.Nifti1Image(np.full((3, 4, 5), 7, np.int16),
                                                          affine), [])),
        ("data-nonfinite", patched("nan.nii", nib.Nifti1Image(
            np.where(data > 100, np.nan, data).astype(np.float32), affine), [])),
        ("data-range", patched("range.hdr", nib.AnalyzeImage(ints, affine),
                               [(140, "i", 1000), (144, "i", -7)])),
        ("data-window", patched("window.hdr", nib.AnalyzeImage(ints, affine),
                                [(124, "f", 1000.0), (128, "f", 500.0)])),
        ("data-scale", patched("scale.nii", nib.Nifti1Image(ints, affine),
                               [(112, "f", 1e37), (116, "f", 0.0)])),
    ]
    for rule, path in cases:
        r = run("--check", "--data", path)
        rules = [line.split(": ")[2] for line in r.stdout.decode().splitlines()]
        data_rules = [x for x in rules if x.startswith("data-")]
        check(f"{rule} planted: found, and no other data rule", data_rules and
              set(data_rules) == {rule}, r.stdout)
        plain = run("--check", path)
        check(f"{rule}: not without --data", ": data-" not in plain.stdout.decode(), plain.stdout)

    # A compressed single file is inflated once under --data, by the read of its voxels: the
    # header rules must judge the same content size as --check does without --data, from the
    # gzip trailer or, where that disagrees with the header, the whole read. Data corrupt behind
    # a trailer that agrees is the one file that only --data can see.
    sized = os.path.join(d, "sized")
    os.makedirs(sized)
    single = bytes(nib.Nifti1Image(ints, affine).to_bytes())
    whole = gzip.compress(single)
    member = gzip.compress(bytes(64))
    broken = bytearray(whole)
    for i in range(len(broken) // 2, len(broken) // 2 + 16):
        broken[i] ^= 0x5A
    unknown = bytearray(single)
    struct.pack_into("<h", unknown, 70, 0)
    for name, content in [("exact", whole), ("longer", whole + member),
                          ("two_members", gzip.compress(single[:400]) +
                           gzip.compress(single[400:])),
                          ("cut", whole[: len(whole) - 30]), ("corrupt", bytes(broken)),
                          ("unknown_type", gzip.compress(bytes(unknown)))]:
        with open(os.path.join(sized, name + ".nii.gz"), "wb") as f:
            f.write(content)
    corrupt = os.path.join(sized, "corrupt.nii.gz")
    for form in [[], ["--json"]]:
        plain = run("--check", *form, "-r", sized)
        data = run("--check", "--data", *form, "-r", sized)
        if form:
            strip = lambda out, keep=lambda o: True: [
                {**o, "findings": [x for x in o["findings"] if not x["rule"].startswith("data-")]}
                for o in json.loads(out) if keep(o)]
            judged = strip(plain.stdout, lambda o: o["path"] != corrupt)
        else:
            strip = lambda out, keep=lambda x: True: [
                x for x in out.decode().splitlines() if ": data-" not in x and keep(x)]
            judged = strip(plain.stdout, lambda x: not x.startswith(corrupt + ":"))
        check(f"--check --data {form}: the header findings of --check, sizes included",
              strip(data.stdout) == judged and
              "656 bytes once decompressed" in plain.stdout.decode(),
              (plain.stdout, data.stdout))
        check(f"--check {form}: corrupt data behind a trailer that agrees is for --data to see",
              (corrupt in plain.stdout.decode()) == bool(form) and
              corrupt not in data.stdout.decode() and
              f"{corrupt}: compressed data is corrupt" in data.stderr.decode() and
              "corrupt" not in plain.stderr.decode(),
              (plain.stdout, plain.stderr, data.stderr))

    path = cases[2][1]
    r = run("--fix", "--data", path)
    check("--fix --data sets glmax and glmin to the raw range", r.stdout.decode().splitlines() ==
          [f"{path}: dim.glmax: 1000 -> 171", f"{path}: dim.glmin: -7 -> -7"] or
          r.stdout.decode().splitlines() == [f"{path}: dim.glmax: 1000 -> 171"], r.stdout)
    r = run("--check", "--data", path)
    check("after --fix --data, data-range is gone", ": data-range:" not in r.stdout.decode(),
          r.stdout)
    path = cases[3][1]
    r = run("--fix", "--data", path)
    left = run("--check", "--data", path)
    check("--fix --data leaves the other data rules, and lists no note as not fixed",
          r.returncode == 0 and r.stdout == b"" and
          r.stderr == b"nimbo-hdr: fix: 0 fields changed in 0 files, 0 findings left\n" and
          ": note: data-window: " in left.stdout.decode(), (r.stdout, r.stderr, left.stdout))


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))

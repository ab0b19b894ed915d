"""nimbo-hdr info and ls against nibabel on real files: nibabel's own test data, dipy's, and
dcm2niix conversions of pydicom's test DICOMs. For every file that nibabel loads: the dimensions
(its shape), the voxel sizes in millimetres and the repetition time in seconds (its zooms, by
the header's units), the datatype, the scaling, the transform codes and their orientation
letters (aff2axcodes of get_sform and get_qform), and the extensions' count and codes.
ls shows the same facts on one line per file, and --table the same as --json.
Usage: info_test.py NIMBO_HDR"""

import glob
import json
import math
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
from checks import Checks  # noqa: E402
from files import numpy_and_nibabel  # noqa: E402

check = Checks()
NIBABEL_DATA = "/usr/lib/python3/dist-packages/nibabel/tests/data"
DIPY_DATA = "/usr/lib/python3/dist-packages/dipy/data/files"
MILLIMETRES = {"meter": 1000, "mm": 1, "micron": 0.001}
SECONDS = {"sec": 1, "msec": 0.001, "usec": 1e-6}
# NIfTI's names of the datatypes whose numpy names nibabel gives the same.
PLAIN_TYPES = {"uint8", "int8", "int16", "uint16", "int32", "uint32", "int64", "uint64",
               "float32", "float64", "complex64", "complex128"}


def run(tool, *args):
    return subprocess.run([tool, *args], capture_output=True, timeout=300)


def headers_of(nib, paths):
    """(path, nibabel header) of each path that nibabel loads as NIfTI or Analyze."""
    loaded = []
    for path in paths:
        try:
            image = nib.load(path)
        except Exception:  # noqa: BLE001 - a file nibabel cannot read has nothing to compare
            continue
        if isinstance(image.header, nib.analyze.AnalyzeHeader):
            loaded.append((path, image))
    return loaded


def close(a, b):
    return (a is None and b is None) or (a is not None and b is not None and
                                         math.isclose(a, b, rel_tol=1e-6, abs_tol=1e-9))


def codes_and_letters(nib, header, which):
    """(code, letters or None) of the sform or the qform, as readers take them."""
    getter = header.get_sform if which == "sform" else header.get_qform
    affine, code = getter(coded=True)
    code = int(header[f"{which}_code"])
    if affine is None or not 1 <= code <= 4:
        return code, None
    return code, "".join(nib.orientations.aff2axcodes(affine))


def expected(nib, image):
    """What info must say of a file, from nibabel alone."""
    header = image.header
    shape = [int(n) for n in header.get_data_shape()]
    zooms = [float(z) for z in header.get_zooms()]
    nifti = isinstance(header, nib.Nifti1Header)
    space, time = header.get_xyzt_units() if nifti else (None, None)
    space = None if space == "unknown" else space
    time = None if time == "unknown" else time
    size = [z * MILLIMETRES.get(space, 1) for z in zooms[:3]]
    tr = None
    if len(shape) >= 4 and shape[3] > 1:
        tr = zooms[3] * SECONDS[time] if time in SECONDS else None
    want = {"dim": shape, "voxel_size": size, "repetition_time": tr}
    if nifti:
        want["sform"] = codes_and_letters(nib, header, "sform")
        want["qform"] = codes_and_letters(nib, header, "qform")
        # A loaded image's header has its scaling moved onto the voxels' proxy.
        slope, inter = float(image.dataobj.slope), float(image.dataobj.inter)
        if not (slope == 1 and inter == 0):
            want["scaling"] = (slope, inter)
        else:
            want["scaling"] = None
        want["units"] = {"space": space, "time": time}
    dtype = header.get_data_dtype()
    if dtype.names is None and dtype.name in PLAIN_TYPES:
        want["datatype"] = dtype.name
    return want


def compare(nib, path, image, got):
    want = expected(nib, image)
    header = image.header
    name = os.path.basename(path)
    check(f"{name}: dim is nibabel's shape", got["dim"] == want["dim"], (got["dim"], want["dim"]))
    check(f"{name}: voxel size in mm", len(got["voxel_size"]) == len(want["voxel_size"]) and
          all(close(a, b) for a, b in zip(got["voxel_size"], want["voxel_size"])),
          (got["voxel_size"], want["voxel_size"]))
    if want["repetition_time"] is not None or got["repetition_time"] is not None:
        check(f"{name}: repetition time in seconds",
              close(got["repetition_time"], want["repetition_time"]),
              (got["repetition_time"], want["repetition_time"]))
    if "datatype" in want:
        check(f"{name}: datatype", got["datatype"] == want["datatype"],
              (got["datatype"], want["datatype"]))
    if "sform" not in want:
        check(f"{name}: an Analyze header has no transforms",
              got["sform"] is None and got["qform"] is None)
        return
    for which in ("sform", "qform"):
        code, letters = want[which]
        check(f"{name}: {which} code and letters",
              got[which] == {"code": code, "orientation": letters}, (got[which], want[which]))
    scaling = got["scaling"]
    check(f"{name}: scaling", (scaling is None and want["scaling"] is None) or (
        scaling is not None and want["scaling"] is not None and
        close(scaling["slope"], want["scaling"][0]) and
        close(scaling["intercept"], want["scaling"][1])), (scaling, want["scaling"]))
    check(f"{name}: units", got["units"] == want["units"], (got["units"], want["units"]))
    codes = [int(getattr(e, "code", None) or e.get_code()) for e in header.extensions]
    check(f"{name}: the extensions' count and codes, in file order",
          got["extensions"] == len(codes) and got["extension_codes"] == codes,
          (got["extensions"], got["extension_codes"], codes))


def converted(scratch):
    """dcm2niix's conversions of pydicom's test MR slices, or none without them."""
    dcm2niix = shutil.which("dcm2niix")
    try:
        import pydicom.data
        slices = os.path.join(os.path.dirname(pydicom.data.__file__), "test_files")
    except ImportError:
        slices = None
    if dcm2niix is None or slices is None:
        print("skip dcm2niix's conversions: needs dcm2niix and python3-pydicom")
        return []
    made = []
    for compress, name in (("y", "MR_small.dcm"), ("n", "MR_small_bigendian.dcm")):
        folder = os.path.join(scratch, name)
        os.makedirs(os.path.join(folder, "in"))
        shutil.copy(os.path.join(slices, name), os.path.join(folder, "in"))
        subprocess.run([dcm2niix, "-z", compress, "-f", "converted", "-o", folder,
                        os.path.join(folder, "in")], capture_output=True, timeout=120, check=True)
        made += glob.glob(os.path.join(folder, "converted*.nii*"))
    return made


def test_ls_and_table(tool, paths, objects):
    """ls: one line per file holding its facts, ending in its path; --table: --json's values."""
    r = run(tool, "ls", *paths)
    lines = r.stdout.decode().splitlines()
    check("ls: one line per file, in order", len(lines) == len(paths) and
          all(line.endswith(path) for line, path in zip(lines, paths)), r.stderr)
    check("ls: the second column starts at one place on every line",
          all(line[16] == " " and line[17] != " " for line in lines), lines[:3])
    for line, got in zip(lines, objects):
        dims = "x".join(str(n) for n in got["dim"])
        check(f"ls {os.path.basename(got['path'])}: format and dimensions",
              line.startswith(got["format"]) and f" {dims} " in line, line)
    table = run(tool, "info", "--table", *paths).stdout.decode().splitlines()
    names = table[0].split("\t")
    for row, got in zip(table[1:], objects):
        cells = dict(zip(names, row.split("\t")))
        check(f"--table {os.path.basename(got['path'])}: as --json",
              cells["path"] == got["path"] and cells["dim"] == " ".join(map(str, got["dim"])) and
              cells["sform_orientation"] == ((got["sform"] or {}).get("orientation") or ""),
              (cells, got))


def main(tool):
    modules = numpy_and_nibabel("info against nibabel")
    if modules is None:
        return check.summary()
    _, nib = modules
    with tempfile.TemporaryDirectory() as scratch:
        paths = sorted(glob.glob(os.path.join(NIBABEL_DATA, "*.nii*")) +
                       glob.glob(os.path.join(NIBABEL_DATA, "*.hdr*")))
        if os.path.isdir(DIPY_DATA):
            paths += sorted(glob.glob(os.path.join(DIPY_DATA, "*.nii*")))
        else:
            print("skip dipy's data: python3-dipy is not installed")
        paths += converted(scratch)
        loaded = headers_of(nib, paths)
        ours = [path for path, _ in loaded]
        r = run(tool, "info", "--json", *ours)
        objects = json.loads(r.stdout)
        check("info --json: an object per file, in order",
              [o["path"] for o in objects] == ours, r.stderr)
        for (path, image), got in zip(loaded, objects):
            if got["status"] != "OK":
                check(f"{os.path.basename(path)} loads", False, got)
                continue
            compare(nib, path, image, got)
        lines = run(tool, "info", "--json-lines", *ours).stdout.decode().splitlines()
        check("info --json-lines: --json's objects", [json.loads(x) for x in lines] == objects)
        test_ls_and_table(tool, ours, objects)
        block = run(tool, "info", ours[0])
        check("info: a block that starts with the path", block.returncode == 0 and
              block.stdout.decode().startswith(f"path:            {ours[0]}\n"), block.stdout)
        missing = run(tool, "info", os.path.join(scratch, "missing.nii"), ours[0])
        check("info: a missing file is named, the others shown, exit 1",
              missing.returncode == 1 and b"missing.nii: No such file" in missing.stderr and
              missing.stdout.startswith(b"path:"), missing.stderr)
    return check.summary()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))

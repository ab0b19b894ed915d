"""nimbo-hdr --check as a script would use it: good pairs written by nibabel (Analyze, SPM99 with
a scale factor and an origin, a NIfTI-1 pair) give no error or warning, planted defects give
their rule, and the exit statuses, the summary line and the JSON hold.
Usage: check_end_to_end_test.py NIMBO_HDR"""

import json
import os
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
from checks import Checks  # noqa: E402
from files import numpy_and_nibabel  # noqa: E402

check = Checks()
FLOAT32 = 16


def header(order="<", dims=(3, 4, 5, 6), datatype=FLOAT32, bitpix=32, pixdim=(1, 2, 2, 3)):
    h = bytearray(348)
    struct.pack_into(order + "i", h, 0, 348)
    struct.pack_into(order + "8h", h, 40, *(list(dims) + [0] * (8 - len(dims))))
    struct.pack_into(order + "2h", h, 70, datatype, bitpix)
    struct.pack_into(order + "8f", h, 76, *(list(pixdim) + [0] * (8 - len(pixdim))))
    return h


def write_nibabel_pairs(folder):
    """Good pairs as nibabel writes them; the names written, or None without nibabel."""
    modules = numpy_and_nibabel("nibabel pairs")
    if modules is None:
        return None
    np, nib = modules
    data = np.arange(4 * 5 * 6, dtype=np.float32).reshape(4, 5, 6) * 3.3
    affine = np.array([[2, 0, 0, -6], [0, 2, 0, -8], [0, 0, 3, -9], [0, 0, 0, 1]], float)
    names = []

    def save(image, name):
        image.to_filename(os.path.join(folder, name))
        names.append(name)

    save(nib.AnalyzeImage(data.astype(np.int16), affine), "analyze.hdr")
    big = nib.AnalyzeHeader(endianness=">")
    big.set_data_dtype(np.uint8)
    save(nib.AnalyzeImage(data.astype(np.uint8), affine, header=big), "big.HDR")
    spm = nib.Spm99AnalyzeImage(data, affine)
    spm.set_data_dtype(np.int16)  # float data in int16 voxels: nibabel writes a scale factor
    spm.header.set_origin_from_affine(affine)
    save(spm, "spm99.hdr")
    pair = nib.Nifti1Pair(data, affine)
    pair.set_qform(affine, code=1)
    save(pair, "pair.hdr")
    return names


def not_regular_files(tool, d, good_header):
    """A FIFO, a folder and a link to /dev/zero as a header's image file, and a FIFO and
    /dev/zero given as FILE: each named by its kind, never opened (a FIFO would block the read
    for ever), and a status of 1 always with its reason on stderr."""
    def run(*args):
        try:
            return subprocess.run([tool, *args], capture_output=True, timeout=20)
        except subprocess.TimeoutExpired:
            return None

    folder = os.path.join(d, "kinds")
    os.makedirs(folder)
    kinds = {"fifo": "a FIFO", "folder": "a folder", "zero": "a character device"}
    headers = {}
    for name in kinds:
        headers[name] = os.path.join(folder, name + ".hdr")
        with open(headers[name], "wb") as f:
            f.write(good_header)
    os.mkfifo(os.path.join(folder, "fifo.img"))
    os.mkdir(os.path.join(folder, "folder.img"))
    os.symlink("/dev/zero", os.path.join(folder, "zero.img"))
    r = run("--check", *headers.values())
    check("an image file that is no regular file: img-missing names its kind",
          r is not None and r.stdout.decode().splitlines() == [
              f"{headers[name]}: warning: img-missing: the image file {name}.img is not a "
              f"regular file ({kind}), so it holds no voxels to read"
              for name, kind in kinds.items()], r and (r.stdout, r.stderr))
    for mode in (["--check", "--data"], ["--stats"]):
        r = run(*mode, *headers.values())
        check(f"{' '.join(mode)}: the voxels of such an image file are not read, and why",
              r is not None and r.returncode == 1 and all(
                  f"nimbo-hdr: {headers[name]}: the image file {name}.img: not a regular file "
                  f"({kind})" in r.stderr.decode() for name, kind in kinds.items()),
              r and r.stderr)
    fifo = os.path.join(folder, "pipe.hdr")
    os.mkfifo(fifo)
    zero = os.path.join(folder, "dev-zero.hdr")
    os.symlink("/dev/zero", zero)
    for mode in ([], ["--table"], ["--json"], ["--nifti"], ["--check"], ["--fix"]):
        r = run(*mode, fifo, zero)
        err = r.stderr.decode() if r else ""
        check(f"a FIFO and /dev/zero as FILE {' '.join(mode) or '(default)'}: exit 1, each "
              "named with its kind", r is not None and r.returncode == 1 and
              f"nimbo-hdr: {fifo}: " in err and "not a regular file (a FIFO)" in err and
              f"nimbo-hdr: {zero}: " in err and "not a regular file (a character device)" in err,
              err)


def main(tool):
    def run(*args, **kwargs):
        return subprocess.run([tool, *args], capture_output=True, timeout=60, **kwargs)

    def lines(result):
        return result.stdout.decode().splitlines()

    with tempfile.TemporaryDirectory() as d:
        def write(name, data):
            path = os.path.join(d, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
            return path

        good_dir = os.path.join(d, "good")
        os.makedirs(good_dir)
        names = write_nibabel_pairs(good_dir)
        if names is not None:
            r = run("--check", "-r", good_dir)
            out = r.stdout.decode()
            check("nibabel pairs: exit 0", r.returncode == 0, (r.returncode, out, r.stderr))
            check("nibabel pairs: no error or warning", ": error: " not in out and
                  ": warning: " not in out, out)
            check("nibabel pairs: SPM scale, SPM origin and NIfTI-1 pair told as notes",
                  all(f"{good_dir}/{name}: note: {rule}: " in out for name, rule in
                      [("spm99.hdr", "spm-scale"), ("spm99.hdr", "spm-origin"),
                       ("pair.hdr", "nifti-pair")]), out)
            check("nibabel pairs: summary", r.stderr.decode() ==
                  f"nimbo-hdr: checked {len(names)} files: 0 errors, 0 warnings; 3 notes\n",
                  r.stderr)

        good = write("ok.hdr", header())
        write("ok.img", bytes(4 * 5 * 6 * 4))
        r = run("--check", good)
        check("a good hand-made pair prints nothing", r.returncode == 0 and r.stdout == b"" and
              r.stderr == b"nimbo-hdr: checked 1 file: 0 errors, 0 warnings\n", (r.stdout, r.stderr))

        bitpix = write("bitpix.hdr", header(">", bitpix=16))
        write("bitpix.IMG", bytes(4 * 5 * 6 * 4))
        short = write("short.hdr", header())
        write("short.img", bytes(10))
        r = run("--check", bitpix, short, good)
        check("defects: exit 1", r.returncode == 1, r.returncode)
        check("defects: one line each, compiler style", lines(r) == [
            f"{bitpix}: error: bitpix: bitpix is 16, but datatype 16 (Float-32) takes 32 bits "
            "per voxel",
            f"{short}: error: img-size: the image file short.img has 10 bytes, but the header "
            "describes 480 (vox_offset 0 + 4x5x6 voxels of 32 bits)"], lines(r))
        check("defects: summary", r.stderr ==
              b"nimbo-hdr: checked 3 files: 2 errors, 0 warnings in 2 files\n", r.stderr)

        lonely = write("lonely.hdr", header())
        r = run("--check", lonely)
        check("a warning alone: exit 0", r.returncode == 0 and lines(r) == [
            f"{lonely}: warning: img-missing: no image file beside the header: looked for "
            "lonely.img, then for its name with .img in any case"], (r.returncode, lines(r)))

        odd = write("tab\there.hdr", header(dims=(3, 4, 5, 0)))
        r = run("--check", odd)
        check("a path is escaped as a table cell, and so is a name in a message", lines(r) == [
            f"{d}/tab\\there.hdr: error: dim: dim[3] is 0; with dim[0] = 3, dim[1] to dim[3] "
            "must be at least 1",
            f"{d}/tab\\there.hdr: warning: img-missing: no image file beside the header: looked "
            "for tab\\there.img, then for its name with .img in any case"], lines(r))

        missing = os.path.join(d, "missing.hdr")
        r = run("--check", good, missing)
        check("an unreadable file is an error", r.returncode == 1 and r.stderr.decode() ==
              f"nimbo-hdr: {missing}: No such file or directory\n"
              "nimbo-hdr: checked 2 files: 1 error, 0 warnings in 1 file\n", r.stderr)

        with open(good, "rb") as stdin:
            r = run("--check", "-", stdin=stdin)
        check("standard input: no image file is looked for", r.returncode == 0 and
              r.stdout == b"", (r.stdout, r.stderr))

        r = run("--check", "--json", "--crlf", bitpix, good, missing)
        try:
            data = json.loads(r.stdout.decode())
        except ValueError as error:
            data = None
            check("JSON parses", False, error)
        if data is not None:
            check("JSON: one object per read file", [o["path"] for o in data] == [bitpix, good],
                  data)
            check("JSON: findings with severity, rule, field and message",
                  data[0]["findings"] == [{
                      "severity": "error", "rule": "bitpix", "field": "dim.bitpix",
                      "message": "bitpix is 16, but datatype 16 (Float-32) takes 32 bits per "
                                 "voxel"}] and data[0]["layout"] == "BigEndian" and
                  data[0]["status"] == "OK", data[0])
            check("JSON: a file without findings has an empty list", data[1]["findings"] == [],
                  data[1])
            check("JSON: --crlf ends its lines", r.stdout.count(b"\r\n") == r.stdout.count(b"\n"))
            check("JSON: exit 1", r.returncode == 1)

        r = run("--check", "--json", lonely)
        check("JSON: field null when a finding names none",
              json.loads(r.stdout)[0]["findings"][0]["field"] is None, r.stdout)

        r = run("--check", "--table", good)
        check("--check with --table: usage error, exit 2", r.returncode == 2 and
              b"--check and --table exclude each other" in r.stderr, r.stderr)

        not_regular_files(tool, d, header())

        with open("/dev/full", "wb") as full:
            r = subprocess.run([tool, "--check", bitpix], stdout=full, stderr=subprocess.PIPE,
                               timeout=60)
        check("a failed write: exit 2, no summary", r.returncode == 2 and r.stderr ==
              b"nimbo-hdr: write error: No space left on device\n", r.stderr)

    return check.summary()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))

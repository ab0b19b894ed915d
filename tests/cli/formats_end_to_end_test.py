"""nimbo-hdr over the files users hold: NIfTI-1 single files and pairs, gzip-compressed ones,
as written by nibabel; corrupt and truncated gzip data; NIfTI-2; names from find -print0;
JSON Lines made in shards by GNU parallel. Usage: formats_end_to_end_test.py NIMBO_HDR"""

import gzip
import json
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
from checks import Checks  # noqa: E402
import sample_header  # noqa: E402
from unprivileged import NOBODY, runnable_copy  # noqa: E402
from files import numpy_and_nibabel, write  # noqa: E402

check = Checks()


def write_nibabel_corpus(folder):
    """Real files of every kind, or None without nibabel: name -> (format, compressed)."""
    modules = numpy_and_nibabel("nibabel corpus")
    if modules is None:
        return None
    np, nib = modules
    data = np.arange(4 * 5 * 6, dtype=np.float32).reshape(4, 5, 6) * 3.3
    affine = np.array([[2, 0, 0, -6], [0, 2, 0, -8], [0, 0, 3, -9], [0, 0, 0, 1]], float)
    expected = {}

    def save(image, name, fmt):
        image.to_filename(os.path.join(folder, name))
        expected[name] = (fmt, name.endswith(".gz"))

    single = nib.Nifti1Image(data, affine)
    single.set_qform(affine, code=1)
    save(single, "single.nii", "nifti1-single")
    save(single, "single.nii.gz", "nifti1-single")
    big = nib.Nifti1Image(data.astype(">i2"), affine)
    big.set_sform(affine, code=2)
    save(big, "big.nii.gz", "nifti1-single")
    pair = nib.Nifti1Pair(data, affine)
    pair.set_qform(affine, code=1)
    save(pair, "pair.hdr.gz", "nifti1-pair")
    save(nib.AnalyzeImage(data.astype(np.int16), affine), "analyze.hdr.gz", "analyze")
    extended = nib.Nifti1Image(data, affine)
    extended.header.extensions.append(nib.nifti1.Nifti1Extension("comment", b"made by a test"))
    save(extended, "extended.nii", "nifti1-single")
    return expected


def nibabel_corpus(run, d):
    folder = os.path.join(d, "corpus")
    os.makedirs(folder)
    expected = write_nibabel_corpus(folder)
    if expected is None:
        return
    r = run("--table", "-r", folder)
    rows = {os.path.basename(line.split("\t")[0]): line.split("\t")[1:5]
            for line in r.stdout.decode().splitlines()[1:]}
    check("nibabel's files: -r finds each, loaded OK with its format and compression",
          r.returncode == 0 and rows == {
              name: ["OK", rows.get(name, ["", "?"])[1], fmt, "true" if gz else "false"]
              for name, (fmt, gz) in expected.items()}, (rows, r.stderr))
    r = run("--check", "-r", folder)
    out = r.stdout.decode()
    check("nibabel's files: --check finds no error or warning", r.returncode == 0 and
          ": error: " not in out and ": warning: " not in out, (out, r.stderr))
    with open(os.path.join(folder, "pair.hdr.gz"), "rb") as stdin:
        r = subprocess.run([run.tool, "--json", "-"], stdin=stdin, capture_output=True)
    obj = json.loads(r.stdout)[0]
    check("standard input in gzip", obj["status"] == "OK" and obj["compressed"] is True and
          obj["format"] == "nifti1-pair", obj["status"])


def faults(run, d):
    good = write(os.path.join(d, "faults", "good.hdr"), sample_header.header("<"))
    whole = gzip.compress(sample_header.header(">"))
    truncated = write(os.path.join(d, "faults", "cut.hdr.gz"), whole[:40])
    corrupt = bytearray(whole)
    corrupt[20] ^= 0xFF
    corrupt = write(os.path.join(d, "faults", "bad.hdr.gz"), bytes(corrupt))
    nifti2 = bytearray(540)
    nifti2[0:4] = (540).to_bytes(4, "big")
    nifti2 = write(os.path.join(d, "faults", "two.nii"), bytes(nifti2) + bytes(64))
    for mode in ([], ["--table"], ["--json"], ["--check"]):
        r = run(*mode, truncated, corrupt, good, nifti2)
        err = r.stderr.decode()
        check(f"gzip faults {' '.join(mode)}: one line each, the others go on",
              f"{truncated}: compressed data ends early\n" in err and
              f"{corrupt}: compressed data is corrupt\n" in err and r.returncode == 1 and
              os.path.basename(good).encode() in r.stdout, (r.stdout[-300:], err))
    r = run("--table", nifti2)
    check("NIfTI-2: named, status Error, pointing to --nifti", r.returncode == 1 and
          "\tError\t" in r.stdout.decode() and
          "a NIfTI-2 header, which --nifti reads" in r.stderr.decode(), r.stderr)
    r = run(nifti2)
    check("NIfTI-2 (default): shown under NIfTI-2's names", r.returncode == 0 and
          r.stdout.startswith(b"NIfTI-2 header info\n") and b"\nsizeof_hdr\t" not in r.stdout
          and b"\tsizeof_hdr\t0\tint32\t540\t" in r.stdout, r.stdout[:300] + r.stderr)
    for mode in (["--analyze"], ["--json"]):
        r = run(*mode, nifti2)
        check(f"NIfTI-2 {' '.join(mode)}: the same pointer to --nifti",
              r.returncode == 1 and r.stderr.decode() == f"nimbo-hdr: {nifti2}: a NIfTI-2 "
              "header, which --nifti reads (under NIfTI-2's names)\n", r.stderr)
    r = subprocess.run(f"exec {run.tool} --table - < /dev/zero", shell=True, capture_output=True,
                       timeout=30)
    check("an endless standard input is read no further than the header needs",
          r.returncode == 1 and r.stdout.decode().splitlines()[1].startswith("-\tError"),
          r.stdout[:200])
    single = write(os.path.join(d, "faults", "s.nii"), sample_header.header(
        "<", vox_offset=352.0, magic=b"n+1\0") + bytes(4) + bytes(64))
    for mode in (["--check"], ["--check", "--json"], ["--json"], ["--table"], []):
        r = subprocess.run(f"cat {single} /dev/zero | exec {run.tool} {' '.join(mode)} -",
                           shell=True, capture_output=True, timeout=30)
        check(f"a single file then endless bytes on standard input, {' '.join(mode)}: ends",
              r.returncode == 0 and r.stdout, (r.returncode, r.stderr[-300:]))
    r = subprocess.run(f"cat {single} /dev/zero | exec {run.tool} --check -", shell=True,
                       capture_output=True, timeout=30)
    check("--check - says that the size beyond the header was not measured",
          "note: size: the file has at least 353 bytes; the rest was not read" in
          r.stdout.decode(), r.stdout)
    r = subprocess.run([run.tool, "--json", "-", single], stdin=open(single, "rb"),
                       capture_output=True, timeout=30)
    sizes = [f["file_size"] for f in json.loads(r.stdout)]
    check("JSON gives file_size only where it is exact", sizes == [None, 416], sizes)


def listing_refused(run, d):
    """A folder that nobody may list: the image file could not be looked for."""
    if NOBODY is None:
        return
    tool = runnable_copy(run.tool, d)
    folder = os.path.join(d, "x711")
    header = write(os.path.join(folder, "a.hdr"), sample_header.header("<"))
    write(os.path.join(folder, "a.IMG"), bytes(64 * 64 * 32 * 4))
    os.chmod(folder, 0o711)
    r = subprocess.run([tool, "--check", header], capture_output=True, user=NOBODY)
    check("--check in a folder that cannot be listed: says why the image was not looked for",
          "img-missing: the image file could not be looked for" in r.stdout.decode() and
          "Permission denied" in r.stdout.decode(), (r.stdout, r.stderr))
    os.chmod(folder, 0o755)


def names_from_find(run, d):
    folder = os.path.join(d, "names")
    for name in ("a.hdr", "two\nlines.hdr", "--table.hdr", "sub/c.nii"):
        write(os.path.join(folder, name), sample_header.header("<"))
    found = subprocess.run(["find", folder, "-type", "f", "-print0"], capture_output=True,
                           check=True).stdout
    r = subprocess.run([run.tool, "--files0-from=-", "--table"], input=found, capture_output=True)
    direct = run("--table", "--", *[n.decode() for n in found.split(b"\0") if n])
    check("--files0-from=-: every name, none taken as an option, as if given one by one",
          r.returncode == 0 and r.stdout == direct.stdout and
          r.stdout.count(b"\n") == 5, (r.stdout[-400:], r.stderr))
    listfile = write(os.path.join(d, "list0"), found + b"\0")
    r = run("--files0-from", listfile, "--table")
    check("--files0-from FILE: an empty name is named and the others go on",
          r.returncode == 1 and b"invalid zero-length file name" in r.stderr and
          r.stdout == direct.stdout, r.stderr)
    r = run("--files0-from", listfile, os.path.join(folder, "a.hdr"))
    check("--files0-from with a FILE operand: usage error", r.returncode == 2, r.stderr)
    a = os.path.join(folder, "a.hdr").encode()
    for jobs in ("1", "4"):
        r = subprocess.run(f"exec {run.tool} -j {jobs} --files0-from=- --table 2>&1",
                           shell=True, input=a + b"\0\0" + a + b"\0", capture_output=True)
        lines = r.stdout.splitlines()
        check(f"--files0-from -j {jobs}: an empty name is named at its place in the output",
              len(lines) == 4 and lines[1].startswith(a) and b"zero-length" in lines[2] and
              lines[3].startswith(a), lines)


def shards(run, d):
    """A study split by folder over four shards, as across machines: the parts concatenate to
    what one run writes."""
    study = os.path.join(d, "study")
    for s in range(4):
        for i in range(25):
            write(os.path.join(study, f"sub-{s:02d}", f"scan{i:02d}.hdr"),
                  sample_header.header("<>"[i % 2], descrip=f"{s}-{i}".encode()))
    whole = run("--json-lines", "-r", study).stdout
    check("--json-lines: one object per line", all(
        json.loads(line)["status"] == "OK" for line in whole.decode().splitlines()) and
        whole.count(b"\n") == 100)
    if shutil.which("parallel") is None:
        print("skip GNU parallel: not installed")
        return
    parts = os.path.join(d, "parts")
    os.makedirs(parts)
    subs = sorted(os.listdir(study))
    subprocess.run(["parallel", "--will-cite", "-j", "4",
                    f"{run.tool} --json-lines -r {{}} > {parts}/{{/}}.jsonl", ":::",
                    *[os.path.join(study, s) for s in subs]], check=True, timeout=120)
    joined = b"".join(open(os.path.join(parts, s + ".jsonl"), "rb").read() for s in subs)
    check("GNU parallel over four shards: the parts concatenate to one run's output",
          joined == whole, (len(joined), len(whole)))


def main(tool):
    def run(*args):
        return subprocess.run([tool, *args], capture_output=True, timeout=120)
    run.tool = os.path.abspath(tool)
    with tempfile.TemporaryDirectory() as d:
        for case in (nibabel_corpus, faults, listing_refused, names_from_find, shards):
            case(run, d)
    return check.summary()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))

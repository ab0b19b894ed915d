"""Each stored byte read at most once: check --data, page and fix --data of a .nii.gz, a plain
.nii, and .hdr/.img pairs plain and compressed, counted with strace (bytes that read and pread64
returned, per file), at one job and at several; and check without --data, which reads a
compressed single file's header and its gzip trailer, not its voxels.
Usage: read_once_test.py NIMBO_HDR"""

import gzip
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
from checks import Checks  # noqa: E402

check = Checks()
# LeakSanitizer's check at exit needs a thread of its own and cannot run under strace; the page's
# date is fixed, so that two runs give the same bytes.
NO_LEAK_CHECK = {**os.environ, "ASAN_OPTIONS": "detect_leaks=0", "SOURCE_DATE_EPOCH": "0"}
SHAPE = (24, 24, 16)


def header(magic, vox_offset):
    """An int16 NIfTI-1 header of SHAPE, 2 mm voxels, with an sform."""
    h = bytearray(348)
    struct.pack_into("<i", h, 0, 348)
    struct.pack_into("<8h", h, 40, 3, *SHAPE, 1, 1, 1, 1)
    struct.pack_into("<2h", h, 70, 4, 16)
    struct.pack_into("<8f", h, 76, 1, 2, 2, 2, 0, 0, 0, 0)
    struct.pack_into("<f", h, 108, vox_offset)
    h[123] = 2 | 8
    struct.pack_into("<2h", h, 252, 0, 1)
    for row in range(3):
        struct.pack_into("<4f", h, 280 + 16 * row, *[2.0 if col == row else 0.0 for col in range(3)], 0)
    h[344:348] = magic
    return bytes(h)


def voxels():
    """Values that do not compress to nothing, so that the compressed files span many reads."""
    rng = random.Random(35)
    count = SHAPE[0] * SHAPE[1] * SHAPE[2]
    return struct.pack(f"<{count}h", *(rng.randrange(0, 3000) for _ in range(count)))


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def fixtures(folder):
    """The files of each case, by the operand that names them."""
    single = header(b"n+1\0", 352) + b"\0" * 4 + voxels()
    pair = header(b"ni1\0", 0)
    write(os.path.join(folder, "single.nii"), single)
    write(os.path.join(folder, "single.nii.gz"), gzip.compress(single, mtime=0))
    write(os.path.join(folder, "pair.hdr"), pair)
    write(os.path.join(folder, "pair.img"), voxels())
    write(os.path.join(folder, "zpair.hdr.gz"), gzip.compress(pair, mtime=0))
    write(os.path.join(folder, "zpair.img.gz"), gzip.compress(voxels(), mtime=0))
    return {"single.nii": ["single.nii"], "single.nii.gz": ["single.nii.gz"],
            "pair.hdr": ["pair.hdr", "pair.img"], "zpair.hdr.gz": ["zpair.hdr.gz", "zpair.img.gz"]}


def bytes_read(tool, args, folder, scratch):
    """The run's output, and how many bytes each file of `folder` gave to read and pread64."""
    trace = os.path.join(scratch, "trace")
    for name in os.listdir(scratch):
        if name.startswith("trace."):
            os.remove(os.path.join(scratch, name))
    out = subprocess.run(["strace", "-ff", "-qq", "-y", "-e", "trace=read,pread64", "-o", trace,
                          tool, *args], capture_output=True, timeout=120, env=NO_LEAK_CHECK,
                         cwd=folder)
    counts = {}
    call = re.compile(r"^(?:read|pread64)\(\d+<([^>]+)>.*\)\s+= (\d+)$")
    for name in os.listdir(scratch):
        if not name.startswith("trace."):
            continue
        with open(os.path.join(scratch, name), encoding="utf-8", errors="replace") as f:
            for line in f:
                found = call.match(line.rstrip())
                if found and os.path.dirname(found.group(1)) == os.path.realpath(folder):
                    base = os.path.basename(found.group(1))
                    counts[base] = counts.get(base, 0) + int(found.group(2))
    return out, counts


def main():
    tool = os.path.abspath(sys.argv[1])
    if shutil.which("strace") is None:
        print("SKIP: strace is not installed")
        return 0
    scratch = tempfile.mkdtemp(prefix="nimbo-read-once-")
    try:
        folder = os.path.join(scratch, "files")
        os.mkdir(folder)
        cases = fixtures(folder)
        sizes = {name: os.path.getsize(os.path.join(folder, name)) for name in os.listdir(folder)}
        commands = (["check", "--data"], ["page"], ["fix", "--data", "--dry-run"])
        for operand, files in cases.items():
            for command in commands:
                for jobs in ("1", "4"):
                    args = [command[0], "-j", jobs, *command[1:], operand]
                    plain = subprocess.run([tool, *args], capture_output=True, timeout=120,
                                           cwd=folder, env=NO_LEAK_CHECK)
                    out, counts = bytes_read(tool, args, folder, scratch)
                    label = " ".join(args)
                    check(f"{label}: the output as without strace, and a success",
                          (out.stdout, out.stderr, out.returncode) ==
                          (plain.stdout, plain.stderr, plain.returncode) and
                          out.returncode == 0, out.stderr)
                    # --fix reads the file it locked again before it rewrites it, so that the
                    # edit is made from what it replaces: the header file, under the lock.
                    once = files[1:] if command[0] == "fix" else files
                    check(f"{label}: every byte of {', '.join(once)} read once",
                          all(counts.get(name, 0) == sizes[name] for name in once),
                          {name: (counts.get(name, 0), sizes[name]) for name in files})
        # Without --data a compressed single file costs its header and its gzip trailer.
        out, counts = bytes_read(tool, ["check", "single.nii.gz"], folder, scratch)
        check("check without --data reads the header and the trailer of a .nii.gz alone",
              out.returncode == 0 and counts.get("single.nii.gz", 0) <= 4096 + 8 <
              sizes["single.nii.gz"], (counts, out.stderr))
    finally:
        shutil.rmtree(scratch)
    return check.summary()


if __name__ == "__main__":
    sys.exit(main())
